/*
 * Builds the dialer property sheet with three pages bound to one dialer object: Phonebook lists
 * profiles and edits them through the profile sheet, Local sites edits a sorted list of site
 * names, and Settings edits logging and the status check interval. Phonebook additions and
 * removals change the dialer at once under the profile map's lock. The other two pages hold their
 * edits in controls and fields until Store. The sheet runs the stores under that same lock and
 * queues a dialer modification request when on-line. Dialer notifications refill the Phonebook and
 * Local sites pages; state notifications update one profile's status cell.
 */
#include "console/dialogs/DialerSheet.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/Controls.h"
#include "console/MessageBox.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallApp.h"
#include "console/WardenhallView.h"
#include "console/dialogs/EditProfileSheet.h"
#include "console/dialogs/PolicyKit.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/session/ConsoleConfiguration.h"
#include "dialer/Dialer.h"
#include "engine/NorvaneEngine.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "remote/RCPOperations.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using UserDialogKit::MakeListBox;
using UserDialogKit::Numbered;

namespace {

// Control ids that tag each widget through Numbered; FindControl looks them up by this number.
constexpr int kProfileList = 1204, kRemoveProfile = 1013, kAddProfile = 1015, kReset = 1016, kDial = 1017;
constexpr int kSiteList = 1227, kSiteEdit = 1228, kAddSite = 1098, kRemoveSite = 1229;
constexpr int kNoLogging = 1243, kLogEvents = 1247, kLogDialing = 1246, kLogDebug = 1176, kInterval = 1245;
// Column 0 holds the profile name and icon.
constexpr int kDescriptionColumn = 1, kStatusColumn = 2;

// A Phonebook row: it holds its profile, so the profile outlives the dialer's reference.
class CProfileRow : public QTreeWidgetItem {
public:
    // A distinct item type lets ProfileOf tell profile rows from any other item before its
    // static_cast.
    static constexpr int kType = QTreeWidgetItem::UserType + 7;
    CProfileRow(QTreeWidget* list, CDialerProfile& profile)
        : QTreeWidgetItem(list, kType), profile(CRef<CDialerProfile>(&profile)) {}
    CRef<CDialerProfile> profile;
};

QPushButton* Button(const char* text, int id) { return Numbered(new QPushButton(text), id); }

// The configuration's dialer, used by the sheet constructor that takes only a parent.
CDialer& ConsoleDialer() { return theConfiguration.GetDialer(); }

}  // namespace

// --- Phonebook ------------------------------------------------------------------------------------

CDialerPhonebookPage::CDialerPhonebookPage(CDialer& dialer)
    : CTabPage(ConsoleIds::kDialerPhonebookPage),
      m_dialer(dialer),
      m_list(UserDialogKit::MakeList(kProfileList, {{"Profile", 100}, {"Description", 170}, {"Status", 110}})) {
    setWindowTitle("Phonebook");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Phonebook entries"));
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    auto* remove = Button("R&emove", kRemoveProfile);
    auto* add = Button("&Add", kAddProfile);
    auto* reset = Button("&Reset", kReset);
    auto* dial = Button("&Dial", kDial);
    for (QPushButton* button : {remove, add, reset, dial})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(reset, &QPushButton::clicked, this, [this] { OnDialOrReset(RCPOperations::kArgOff); });
    connect(dial, &QPushButton::clicked, this, [this] { OnDialOrReset(RCPOperations::kArgOn); });
    // A double-click opens the edit sheet on the clicked row.
    UserDialogKit::OnDoubleClick(m_list, [this](QTreeWidgetItem* row) { OnEdit(row); });
}

BOOL CDialerPhonebookPage::OnInitDialog() {
    // The list is filled before the base class initialisation runs.
    Refill();
    return CTabPage::OnInitDialog();
}

// Null for a null row or a row of another type, so callers can pass SelectedRow's result
// unchecked.
CDialerProfile* CDialerPhonebookPage::ProfileOf(const QTreeWidgetItem* row) {
    if (row == nullptr || row->type() != CProfileRow::kType)
        return nullptr;
    return static_cast<const CProfileRow*>(row)->profile.Get();
}

// A linear search by object identity: a row matches only its own profile, even if another profile
// carries the same name.
QTreeWidgetItem* CDialerPhonebookPage::RowOf(const CDialerProfile* profile) const {
    if (profile == nullptr)
        return nullptr;
    for (int index = 0; index < m_list->topLevelItemCount(); ++index) {
        QTreeWidgetItem* row = m_list->topLevelItem(index);
        if (ProfileOf(row) == profile)
            return row;
    }
    return nullptr;
}

// Rebuilds one row per map entry in the map's iteration order, under the map's lock; the
// static_cast takes every object in the map to be a CDialerProfile.
void CDialerPhonebookPage::Refill() {
    m_list->clear();
    CLockableMap& profiles = m_dialer.GetProfileMap();
    CScopedLock lock(profiles);
    for (const auto& [name, object] : profiles)
        AddRow(*static_cast<CDialerProfile*>(object));
}

QTreeWidgetItem* CDialerPhonebookPage::AddRow(CDialerProfile& profile) {
    auto* row = new CProfileRow(m_list, profile);
    row->setText(0, ToDisplay(profile.GetName()));
    row->setIcon(0, ConsoleImages::Image(ConsoleIds::kDialerImage));
    ShowColumns(row);
    return row;
}

// `row` must be a profile row, because ProfileOf's result is used without a null check.
void CDialerPhonebookPage::ShowColumns(QTreeWidgetItem* row) {
    CDialerProfile* profile = ProfileOf(row);
    row->setText(kDescriptionColumn, ToDisplay(profile->GetDescriptionText()));
    row->setText(kStatusColumn, ToDisplay(profile->GetStatusText()));
}

// Does nothing for a null profile or one with no row, e.g. after a refill dropped it.
void CDialerPhonebookPage::ShowStatus(const CDialerProfile* profile) {
    if (QTreeWidgetItem* row = RowOf(profile))
        row->setText(kStatusColumn, ToDisplay(ProfileOf(row)->GetStatusText()));
}

// The sheet runs with no existing profile; only an accepted sheet that yields a new one changes
// anything.
void CDialerPhonebookPage::OnAdd() {
    CEditProfileSheet sheet(nullptr, m_dialer, this);
    if (ExecChildDialog(sheet) != QDialog::Accepted)
        return;
    CRef<CDialerProfile> profile = sheet.TakeNewObject();
    if (!profile)
        return;
    // The lock covers both the addition to the dialer and building the row from the added profile.
    CScopedLock lock(m_dialer.GetProfileMap());
    // The reference is bound before Detach, so the new row can be built from the same object the
    // dialer now holds.
    CDialerProfile& added = *profile;
    m_dialer.AddProfile(profile.Detach());
    m_list->setCurrentItem(AddRow(added));
}

void CDialerPhonebookPage::OnRemove() {
    QTreeWidgetItem* row = UserDialogKit::SelectedRow(m_list);
    CDialerProfile* profile = ProfileOf(row);
    if (profile == nullptr)
        return;
    {
        // Only the row's own profile goes: another one kept under the name stays.
        CLockableMap& profiles = m_dialer.GetProfileMap();
        CScopedLock lock(profiles);
        if (m_dialer.FindProfile(profile->GetName()).Get() == profile)
            m_dialer.RemoveProfile(profile->GetName());
    }
    // The row is deleted whether or not the dialer's entry was removed.
    delete row;
}

void CDialerPhonebookPage::OnEdit(QTreeWidgetItem* clicked) {
    // This local reference keeps the profile alive while the sheet runs, even if a refill deletes
    // its row.
    const CRef<CDialerProfile> profile(ProfileOf(clicked));
    if (!profile)
        return;
    CEditProfileSheet sheet(profile.Get(), m_dialer, this);
    if (ExecChildDialog(sheet) != QDialog::Accepted)
        return;
    // A 62 notice may have refilled the list meanwhile: the row is found again by its profile.
    if (QTreeWidgetItem* row = RowOf(profile.Get())) {
        CScopedLock lock(m_dialer.GetProfileMap());
        ShowColumns(row);
    }
}

// Dial sends the on argument and Reset the off argument, with the profile's name; nothing is sent
// without a selection or while off-line.
void CDialerPhonebookPage::OnDialOrReset(const char* action) {
    CDialerProfile* profile = ProfileOf(UserDialogKit::SelectedRow(m_list));
    IConsoleSession& session = ConsoleSession();
    if (profile == nullptr || !session.IsOnline())
        return;
    session.QueueMessage(RCPOperations::kDialHangUp, profile->GetName(), action, {});
}

// --- Local sites ----------------------------------------------------------------------------------

CDialerLocalSitesPage::CDialerLocalSitesPage(CDialer& dialer)
    : CTabPage(ConsoleIds::kDialerLocalSitesPage),
      m_dialer(dialer),
      m_list(MakeListBox(kSiteList)),
      m_edit(Numbered(new QLineEdit, kSiteEdit)) {
    setWindowTitle("Local sites");
    auto* group = new QGroupBox;
    auto* text = new QLabel(ConsoleTexts::kLocalSitesGroup);
    text->setWordWrap(true);
    auto* grid = new QGridLayout(group);
    grid->addWidget(text, 0, 0, 1, 2);
    grid->addWidget(m_list, 1, 0, 1, 2);
    grid->addWidget(m_edit, 2, 0, 1, 2);
    auto* add = Button("&Add", kAddSite);
    auto* remove = Button("R&emove", kRemoveSite);
    grid->addWidget(add, 3, 0);
    grid->addWidget(remove, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
}

BOOL CDialerLocalSitesPage::OnInitDialog() {
    Reload();
    return CTabPage::OnInitDialog();
}

// InsertSorted keeps the list sorted whatever order the dialer returns.
void CDialerLocalSitesPage::Reload() {
    m_list->clear();
    for (const std::string& site : m_dialer.GetLocalSites())
        InsertSorted(m_list, ToDisplay(site));
}

// Empty text is ignored silently; a site CDialer rejects only beeps, and the edit keeps its text.
void CDialerLocalSitesPage::OnAdd() {
    const std::string site = FromDisplay(m_edit->text());
    if (site.empty())
        return;
    if (!CDialer::IsUsableLocalSite(site)) {
        ConsoleBeep();
        return;
    }
    // Letter case as the store folds it: two sites it cannot keep apart make the engine
    // refuse the whole dialer.
    const std::vector<std::string> sites = Sites();
    // A match selects the existing row and beeps instead of adding a second entry.
    for (std::size_t row = 0; row < sites.size(); ++row) {
        if (RegFoldName(sites[row]) == RegFoldName(site)) {
            m_list->setCurrentRow(static_cast<int>(row));
            ConsoleBeep();
            return;
        }
    }
    // The new site is selected where InsertSorted placed it.
    m_list->setCurrentRow(InsertSorted(m_list, ToDisplay(site)));
}

void CDialerLocalSitesPage::OnRemove() {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected item goes. The unique_ptr owns the taken item and deletes it at
    // scope end, after its text is moved into the edit box for re-entry.
    std::unique_ptr<QListWidgetItem> taken(m_list->takeItem(m_list->row(selected.front())));
    SetEditText(m_edit, taken->text());
}

// Returns the sites in list order, converted back from display text.
std::vector<std::string> CDialerLocalSitesPage::Sites() const {
    std::vector<std::string> sites;
    for (int row = 0; row < m_list->count(); ++row)
        sites.push_back(FromDisplay(m_list->item(row)->text()));
    return sites;
}

// Replaces the dialer's whole list with the page's rows.
void CDialerLocalSitesPage::Store() { m_dialer.SetLocalSites(Sites()); }

// --- Settings -------------------------------------------------------------------------------------

CDialerSettingsPage::CDialerSettingsPage(CDialer& dialer)
    : CTabPage(ConsoleIds::kDialerSettingsPage), m_dialer(dialer) {
    setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(this);
    auto* radios = new QButtonGroup(this);
    auto* noLogging = Numbered(new QRadioButton("No logging"), kNoLogging);
    auto* logEvents = Numbered(new QRadioButton("Log these events"), kLogEvents);
    auto* events = new QGroupBox;
    auto* boxes = new QVBoxLayout(events);
    boxes->addWidget(Numbered(new QCheckBox("Dialing / hanging up"), kLogDialing));
    boxes->addWidget(Numbered(new QCheckBox("Debug"), kLogDebug));
    for (QRadioButton* radio : {noLogging, logEvents}) {
        radios->addButton(radio);
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    }
    layout->addWidget(noLogging);
    layout->addWidget(logEvents);
    layout->addWidget(events);
    auto* interval = new QHBoxLayout;
    interval->addWidget(new QLabel("Online status check update interval (sec)"));
    auto* edit = Numbered(new QLineEdit, kInterval);
    edit->setMaximumWidth(60);
    interval->addWidget(edit);
    interval->addStretch();
    layout->addLayout(interval);
    layout->addStretch();
}

BOOL CDialerSettingsPage::OnInitDialog() {
    // The fields are loaded before CTabPage::OnInitDialog runs; UpdateControls runs only if that
    // call succeeds.
    m_interval = m_dialer.GetTimerInterval();
    m_logging = m_dialer.GetLoggingEnabled() ? 1 : 0;
    const DWORD options = m_dialer.GetLogOptions();
    // Each check box follows its own bit of the log options.
    m_logDialing = (options & kDialingBit) != 0;
    m_logDebug = (options & kDebugBit) != 0;
    if (!CTabPage::OnInitDialog())
        return FALSE;
    UpdateControls();
    return TRUE;
}

void CDialerSettingsPage::DoDataExchange(CDataExchange& dx) {
    DDX_Radio(dx, {kNoLogging, kLogEvents}, m_logging);
    DDX_Check(dx, kLogDialing, m_logDialing);
    DDX_Check(dx, kLogDebug, m_logDebug);
    // The interval exchange also takes kMinInterval and kMaxInterval as its bounds.
    DDX_UInt(dx, kInterval, m_interval, kMinInterval, kMaxInterval);
}

// Reads the live radio: the event boxes are enabled unless No logging is checked, and also when
// that radio cannot be found.
void CDialerSettingsPage::UpdateControls() {
    auto* noLogging = qobject_cast<QAbstractButton*>(FindControl(this, kNoLogging));
    const bool enabled = noLogging == nullptr || !noLogging->isChecked();
    for (int id : {kLogDialing, kLogDebug})
        if (QWidget* box = FindControl(this, id))
            box->setEnabled(enabled);
}

// Apply moves the controls into the fields, so Store writes what was on screen; its result is
// UpdateData's.
BOOL CDialerSettingsPage::Apply() { return UpdateData(TRUE); }

void CDialerSettingsPage::Store() {
    m_dialer.SetTimerInterval(m_interval);
    // Logging is on only for index 1, Log these events; the two event bits are stored from the
    // boxes even while logging is off.
    m_dialer.SetLoggingEnabled(m_logging == 1 ? 1 : 0);
    m_dialer.SetLogOptions((m_logDebug ? kDebugBit : 0) | (m_logDialing ? kDialingBit : 0));
}

// --- The sheet ------------------------------------------------------------------------------------

CDialerSheet::CDialerSheet(QWidget* parent) : CDialerSheet(ConsoleDialer(), parent) {}

// All three pages work on the same dialer, which the sheet also keeps for its lock.
CDialerSheet::CDialerSheet(CDialer& dialer, QWidget* parent)
    : CRecordedSheetDlg(ConsoleIds::kDialerSheet, theApp.m_dialerSheetWindow, theApp.m_dialerSheetRegistered, parent,
                        true),
      m_phonebookPage(dialer),
      m_localSitesPage(dialer),
      m_settingsPage(dialer),
      m_dialer(dialer) {}

void CDialerSheet::OnInitDialog() {
    setWindowIcon(ConsoleImages::Image(ConsoleIds::kDialerImage));
    for (CTabPage* page : std::initializer_list<CTabPage*>{&m_phonebookPage, &m_localSitesPage, &m_settingsPage})
        TabSheet().AddPage(page);
    // Phonebook, the first page added, opens first; the window is recorded after its title is set.
    TabSheet().SetActivePage(0);
    setWindowTitle(ConsoleTexts::kDialerSheetCaption);
    Record();
}

// Only view-update events are handled here and each one counts as handled; any other event goes to
// the base class.
bool CDialerSheet::event(QEvent* event) {
    if (event->type() != CViewUpdateEvent::Type())
        return CRecordedSheetDlg::event(event);
    auto* update = static_cast<CViewUpdateEvent*>(event);
    switch (update->Code()) {
    case RCPOperations::kNotifyDialer:
        m_phonebookPage.Refill();
        m_localSitesPage.Reload();
        break;
    case RCPOperations::kNotifyDialerState:
        // The dynamic_cast yields null when the update's object is not a profile, and ShowStatus
        // ignores null.
        m_phonebookPage.ShowStatus(dynamic_cast<const CDialerProfile*>(update->Object().Get()));
        break;
    default: break;
    }
    return true;
}

// Holds the profile map's lock for the whole of `storeAll`, the same lock the Phonebook page
// takes.
void CDialerSheet::StoreUnderLock(const std::function<void()>& storeAll) {
    CScopedLock lock(m_dialer.GetProfileMap());
    storeAll();
}

// After Apply, while on-line, queues the dialer modification request; off-line nothing is sent.
void CDialerSheet::OnApplied() {
    IConsoleSession& session = ConsoleSession();
    if (session.IsOnline())
        session.QueueMessage(RCPOperations::kModifyDialer, {}, {}, {});
}

// Runs the sheet modally on the console's dialer and returns ExecChildDialog's result.
int EditDialerProperties(QWidget* parent) {
    CDialerSheet sheet(parent);
    return ExecChildDialog(sheet);
}

void AddDialerDialogs(CConfigurationDialogs& dialogs) {
    // The configuration tree's opener; the dialog's result is dropped.
    dialogs.dialerSheet = [](QWidget* parent) { EditDialerProperties(parent); };
}
