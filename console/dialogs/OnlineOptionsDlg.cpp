/*
 * Edits the connection settings (user name, password, server and port) held in a CConsoleSettings
 * passed by reference. accept first runs TakeValues, which checks the port and only then copies
 * all four fields into the settings. It then asks for confirmation when the password is empty, and
 * for a local server it checks through LocalEngine that the engine runs and that the account
 * exists. Any failed step keeps the dialog open.
 */
#include "console/dialogs/OnlineOptionsDlg.h"

#include "console/ConsoleTexts.h"
#include "console/Controls.h"
#include "console/LocalEngine.h"
#include "console/MessageBox.h"
#include "console/session/ConsoleSettings.h"
#include "foundation/RegistryStore.h"
#include "ui_OnlineOptionsDlg.h"

namespace {
constexpr int kMaxPort = 65535;
}

COnlineOptionsDlg::COnlineOptionsDlg(CConsoleSettings& settings, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::COnlineOptionsDlg>()), m_settings(settings) {
    m_ui->setupUi(this);
    connect(m_ui->okButton, &QPushButton::clicked, this, &COnlineOptionsDlg::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &COnlineOptionsDlg::reject);
    SetEditText(m_ui->userEdit, ToDisplay(settings.userName));
    SetEditText(m_ui->passwordEdit, ToDisplay(settings.password));
    SetEditText(m_ui->serverEdit, ToDisplay(settings.server));
    SetEditText(m_ui->portEdit, QString::number(settings.port));
    m_ui->passwordEdit->setFocus();
}

COnlineOptionsDlg::~COnlineOptionsDlg() = default;

bool COnlineOptionsDlg::TakeValues() {
    bool numeric = false;
    // trimmed lets surrounding spaces pass, and toInt clears numeric for empty or non-digit text;
    // for example "80 " gives 80, while "8o" fails.
    int port = m_ui->portEdit->text().trimmed().toInt(&numeric);
    // Zero is refused as well as anything above 65535.
    if (!numeric || port < 1 || port > kMaxPort) {
        ConsoleMessageBox(this, ConsoleTexts::kBadPort, {}, MB::kIconExclamation);
        m_ui->portEdit->setFocus();
        m_ui->portEdit->selectAll();
        return false;
    }
    // Nothing is written until the port is valid, but the later checks in accept can still keep
    // the dialog open after these fields are written.
    m_settings.userName = FromDisplay(m_ui->userEdit->text());
    m_settings.password = FromDisplay(m_ui->passwordEdit->text());
    m_settings.server = FromDisplay(m_ui->serverEdit->text());
    m_settings.port = port;
    return true;
}

bool COnlineOptionsDlg::CheckLocalEngine() {
    if (!LocalEngine::IsRunning()) {
        ConsoleMessageBox(this, ConsoleTexts::kEngineNotRunning, {}, MB::kIconExclamation);
        return false;
    }
    std::string storedName;
    switch (LocalEngine::FindAccount(m_settings.userName, storedName)) {
    case LocalEngine::Account::Missing:
        ConsoleMessageBox(this, ConsoleTexts::kNoSuchAccount, {}, MB::kIconExclamation);
        m_ui->userEdit->setFocus();
        return false;
    case LocalEngine::Account::Found:
        // When the stored account name differs from the typed one only in a way RegNamesEqual
        // accepts, the settings and the field take the stored spelling.
        if (storedName != m_settings.userName && RegNamesEqual(storedName, m_settings.userName)) {
            m_settings.userName = storedName;
            SetEditText(m_ui->userEdit, ToDisplay(storedName));
        }
        return true;
    // An account list that cannot be read does not block OK.
    case LocalEngine::Account::Unreadable:
        return true;
    }
    return true;
}

void COnlineOptionsDlg::accept() {
    if (!TakeValues())
        return;
    // An empty password needs an explicit OK; any other answer returns without closing.
    if (m_settings.password.empty() &&
        ConsoleMessageBox(this, ConsoleTexts::kNoPassword, {}, MB::kOkCancel | MB::kIconQuestion) != IDOK)
        return;
    if (IsLocalServer(m_settings.server) && !CheckLocalEngine())
        return;
    QDialog::accept();
}
