/*
 * Edits or creates one location entry, a filter pattern paired with a user name. The constructor
 * reads the entry's current values under the locations lock and fills the user combo with the
 * sorted names of every CUser in the user database. accept refuses a pattern already held by a
 * different entry and writes the values back. Online, it then queues an add or modify operation to
 * the session; offline, it adds a new location straight into the local array.
 */
#include "console/dialogs/LocationDlg.h"

#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/Controls.h"
#include "console/MessageBox.h"
#include "console/WardenhallView.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Location.h"
#include "engine/access/LocationArray.h"
#include "engine/access/User.h"
#include "foundation/ScopedLock.h"
#include "ui_LocationDlg.h"

#include <QStringList>

// With a null location the dialog starts empty, and accept builds a new entry instead of changing
// one.
CLocationDlg::CLocationDlg(CRef<CLocation> location, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CLocationDlg>()), m_location(std::move(location)) {
    m_ui->setupUi(this);
    setWindowIcon(ConsoleImages::Image(0));
    connect(m_ui->okButton, &QPushButton::clicked, this, &CLocationDlg::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CLocationDlg::reject);
    if (m_location) {
        // Read under the same lock that accept takes before it writes.
        CScopedLock lock(theConfiguration.GetLocations());
        m_pattern = m_location->GetFilter();
        m_userName = m_location->GetUsername();
    }
    QStringList names;
    {
        CGroupMemberDatabase& database = theConfiguration.GetUserDatabase();
        CScopedLock lock(database);
        // Only CUser entries are listed; any other member of the database is skipped.
        for (const auto& [name, entry] : database)
            if (auto* user = dynamic_cast<CUser*>(entry))
                names.append(ToDisplay(user->GetName()));
    }
    names.sort();
    m_ui->userCombo->addItems(names);
    SetEditText(m_ui->patternEdit, ToDisplay(m_pattern));
    // A stored name that matches no listed user is still shown as editable text instead of being
    // dropped.
    int at = m_ui->userCombo->findText(ToDisplay(m_userName), Qt::MatchExactly);
    if (at >= 0)
        m_ui->userCombo->setCurrentIndex(at);
    else
        SetEditText(m_ui->userCombo, ToDisplay(m_userName));
}

CLocationDlg::~CLocationDlg() = default;

void CLocationDlg::accept() {
    std::string pattern = FromDisplay(m_ui->patternEdit->text());
    std::string userName = FromDisplay(m_ui->userCombo->currentText());
    IConsoleSession& session = ConsoleSession();
    CLocationArray& locations = theConfiguration.GetLocations();
    std::string oldPattern;
    {
        CScopedLock lock(locations);
        // Finding the dialog's own entry is allowed, so saving an unchanged pattern is not a
        // duplicate.
        CLocation* same = locations.FindLocation(pattern);
        if (same != nullptr && same != m_location.Get()) {
            ConsoleMessageBox(this, ConsoleTexts::kLocationExists);
            return;
        }
        if (m_location) {
            // The old pattern is taken before Set so that the modify message can name the entry
            // being replaced.
            oldPattern = m_location->GetFilter();
            m_location->Set(pattern, userName);
        }
    }
    m_pattern = pattern;
    m_userName = userName;
    bool online = session.IsOnline();
    if (m_location) {
        if (online)
            session.QueueMessage(RCPOperations::kModifyLocation, oldPattern, pattern, {});
    } else if (online) {
        // Online, the new location goes only into the queued request; the local array is not
        // touched here.
        session.QueueRequest(RCPOperations::kAddLocation, pattern,
                             CRef<CObject>::Adopt(new CLocation(pattern, userName)));
    } else {
        auto* location = new CLocation(pattern, userName);
        // A location that AddLocation refuses is still owned here, hence the delete.
        if (!locations.AddLocation(location))
            delete location;
    }
    // Only offline changes post PostShowCopy; online ones go through the session queue.
    if (!online)
        CWardenhallView::PostShowCopy();
    QDialog::accept();
}
