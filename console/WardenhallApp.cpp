/*
 * Drives the console application object. InitInstance starts sockets, loads settings, applies the
 * command line, builds the document and main frame, and queues Go On-line. Run drives the event
 * loop; ExitInstance ends the session, saves the settings and tears everything down. One session
 * pointer, guarded by m_sessionMutex, is shared between the GUI thread's commands and session
 * threads that queue requests or forget themselves as they end. The on-line flag is atomic, and
 * setting it off the GUI thread queues the title update there.
 */
#include "console/WardenhallApp.h"

#include "console/ActivityView.h"
#include "console/AlertPresenter.h"
#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleTexts.h"
#include "console/MainFrame.h"
#include "console/MessageBox.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallDoc.h"
#include "console/WardenhallView.h"
#include "console/dialogs/AboutDlg.h"
#include "console/dialogs/CacheSheet.h"
#include "console/dialogs/ChangePasswordDlg.h"
#include "console/dialogs/DefaultPolicyDlg.h"
#include "console/dialogs/DialerSheet.h"
#include "console/dialogs/OnlineOptionsDlg.h"
#include "console/dialogs/ServiceSheet.h"
#include "console/dialogs/UserSheet.h"
#include "console/session/SessionTexts.h"
#include "console/session/WardenhallSession.h"
#include "foundation/Format.h"
#include "platform/kernel/Paths.h"
#include "platform/net/SocketStartup.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cstdio>

CWardenhallApp theApp;

namespace {

// How long exit waits for a session to end before it goes on without it.
constexpr DWORD kSessionEndWaitMs = 15000;

// False before the QApplication exists, so SetOnline then neither shows nor queues anything.
bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

}  // namespace

CWardenhallApp::CWardenhallApp() = default;

CWardenhallApp::~CWardenhallApp() = default;

bool CWardenhallApp::ApplyArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    QCommandLineOption server("server", "The engine's host name or address.", "HOST");
    QCommandLineOption port("port", "The engine's remote-control port.", "N");
    QCommandLineOption user("user", "The user name to log on with.", "NAME");
    parser.addOptions({server, port, user});
    // A stray positional argument parses without error, so the empty error text makes the usage
    // line say "unexpected argument".
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Wardenhall: %s\nusage: Wardenhall [--server HOST] [--port N] [--user NAME]\n",
                     qPrintable(parser.errorText().isEmpty() ? QStringLiteral("unexpected argument")
                                                             : parser.errorText()));
        return false;
    }
    if (parser.isSet(port)) {
        bool numeric = false;
        int value = parser.value(port).toInt(&numeric);
        // "--port x" fails the conversion, and "--port 0" or "--port 70000" fail the range check;
        // each ends the program.
        if (!numeric || value < 1 || value > 65535) {
            std::fprintf(stderr, "Wardenhall: --port needs a number from 1 to 65535\n");
            return false;
        }
        m_settings.port = value;
    }
    if (parser.isSet(server))
        m_settings.server = FromDisplay(parser.value(server));
    if (parser.isSet(user))
        m_settings.userName = FromDisplay(parser.value(user));
    return true;
}

bool CWardenhallApp::InitInstance(const QStringList& arguments) {
    if (!SocketStartup()) {
        ConsoleMessageBox(nullptr, ConsoleTexts::kSocketsFailed);
        return false;
    }
    // Reset to defaults before loading, so a value the saved settings lack is the default rather
    // than one left from an earlier call.
    m_settings = CConsoleSettings();
    LoadSettings();
    if (!ApplyArguments(arguments))
        return false;
    // No successful log-on yet, so the queued Go On-line opens the On-line Options dialog first.
    m_online = false;
    m_lastLogonSucceeded = 0;
    m_configurationChanged = 0;

    QApplication::setApplicationDisplayName(QString());
    ConsoleImages::LoadImageList(nullptr);
    CAlertPresenter::Install();
    // Creates the dispatcher now, before any session can post to it.
    CViewDispatcher::Instance(*this);
    InstallConfigurationDialogs();
    m_document = std::make_unique<CWardenhallDoc>();
    m_document->OnNewDocument();
    m_mainFrame = std::make_unique<CMainFrame>();
    // Alert threads get an owner only once the frame exists.
    m_alertOwner = m_mainFrame.get();
    m_activityView = m_mainFrame->ActivityPane();
    m_configurationView = m_mainFrame->ConfigurationPane();
    ShowOnlineState();
    m_mainFrame->show();

    // Go On-line as soon as the loop runs.
    QMetaObject::invokeMethod(
        m_mainFrame.get(), [this] { OnGoOnline(); }, Qt::QueuedConnection);
    return true;
}

void CWardenhallApp::InstallConfigurationDialogs() {
    CConfigurationDialogs dialogs;
    AddUserDatabaseDialogs(dialogs);
    AddServiceDialogs(dialogs);
    AddPolicyDialogs(dialogs);
    AddDialerDialogs(dialogs);
    AddCacheSheet(dialogs);
    CWardenhallView::SetDialogs(std::move(dialogs));
}

int CWardenhallApp::ExitInstance() {
    std::shared_ptr<CEvent> ended;
    {
        // Only the ended event is taken under the lock. Waiting outside it lets the ending session
        // call ForgetSession, which takes the same mutex.
        std::lock_guard lock(m_sessionMutex);
        if (m_session) {
            ended = m_session->EndedEvent();
            m_session->Terminate(0);
        }
    }
    // At most 15 seconds; after that, exit goes on without the session.
    if (ended)
        ended->Wait(kSessionEndWaitMs);
    SaveSettings();
    m_activityView = nullptr;
    m_configurationView = nullptr;
    // The alert owner is a plain pointer, so it is cleared before the frame it points to is
    // deleted.
    m_alertOwner = nullptr;
    m_mainFrame.reset();
    m_document.reset();
    CAlertPresenter::Uninstall();
    return 0;
}

int CWardenhallApp::Run(const QStringList& arguments) {
    if (!InitInstance(arguments))
        return 1;
    QApplication::exec();
    return ExitInstance();
}

void CWardenhallApp::SetOnline(bool online) {
    m_online = online;
    // The flag is stored at once. A queued call from another thread therefore shows whatever value
    // holds when it runs, not necessarily this one.
    if (OnGuiThread())
        ShowOnlineState();
    else if (qApp)
        QMetaObject::invokeMethod(
            qApp, [this] { ShowOnlineState(); }, Qt::QueuedConnection);
}

void CWardenhallApp::ShowOnlineState() {
    if (!m_mainFrame)
        return;
    bool online = m_online.load();
    std::string title = online ? FormatText(ConsoleTexts::kTitleOnline, m_settings.server.c_str())
                               : std::string(ConsoleTexts::kTitleOffline);
    m_mainFrame->setWindowTitle(ToDisplay(title));
    m_mainFrame->EnableCommands(online);
}

void CWardenhallApp::Alert(int mode, unsigned flags, const std::string& title, const std::string& text,
                           const std::string& address, std::function<void()> dismissed) {
    // The owner is null before the frame exists and after exit.
    auto* alert = new CAlertThread(mode, m_alertOwner.load(), flags, title, text, address);
    alert->dismissed = std::move(dismissed);
    alert->Start();
}

void CWardenhallApp::ChangePassword(const std::string& notice) {
    if (!qApp)
        return;
    // Queued even when called on the GUI thread, so the dialog never opens inside the caller's
    // stack.
    QMetaObject::invokeMethod(
        qApp,
        [this, notice] {
            if (m_passwordDialog) {
                m_passwordDialog->SetNotice(notice);
                return;
            }
            // As the main window's command, which is disabled off-line.
            QAction* command = m_mainFrame ? m_mainFrame->Action(ConsoleIds::kChangePassword) : nullptr;
            // When the command is disabled, or there is no frame, the notice is shown in a
            // stop-icon message box instead of the dialog.
            if (command != nullptr && command->isEnabled())
                RunChangePassword(notice);
            else
                Alert(CAlertThread::kMessageBox, MB::kIconStop, SessionTexts::kAuthenticationTitle, notice);
        },
        Qt::QueuedConnection);
}

IViewDispatcher& CWardenhallApp::Views() { return CViewDispatcher::Instance(*this); }

void CWardenhallApp::QueueMessage(WORD op, const std::string& arg1, const std::string& arg2,
                                  const std::string& arg3) {
    std::lock_guard lock(m_sessionMutex);
    if (m_session)
        m_session->QueueMessage(op, arg1, arg2, arg3);
}

void CWardenhallApp::QueueRequest(WORD op, const std::string& arg1, CRef<CObject> object) {
    std::lock_guard lock(m_sessionMutex);
    if (m_session)
        m_session->QueueRequest(op, arg1, std::move(object));
}

bool CWardenhallApp::ForgetSession(IWardenhallSession* session) {
    std::lock_guard lock(m_sessionMutex);
    // Only the current session is forgotten. A session that Go On-line has already replaced gets
    // false and leaves the new one in place.
    if (session == nullptr || m_session != session)
        return false;
    m_session = nullptr;
    return true;
}

bool CWardenhallApp::HasSession() const {
    std::lock_guard lock(m_sessionMutex);
    return m_session != nullptr;
}

void CWardenhallApp::OnGoOnline() {
    {
        std::lock_guard lock(m_sessionMutex);
        // On-line: end the session. Its own end forgets it, puts the console off-line and empties
        // the views.
        if (IsOnline()) {
            if (m_session)
                m_session->Terminate(0);
            return;
        }
        // A session still ending is told to end.
        if (m_session)
            m_session->Terminate(0);
    }
    // After a failed log-on, or none, the user confirms the options first; any answer but Accept
    // leaves the console off-line.
    if (!m_lastLogonSucceeded) {
        COnlineOptionsDlg dialog(m_settings, m_mainFrame.get());
        if (ExecChildDialog(dialog) != QDialog::Accepted)
            return;
    }
    IWardenhallSession* session =
        m_sessionFactory ? m_sessionFactory(*this) : new CWardenhallSession(*this);
    if (session == nullptr)
        return;
    std::lock_guard lock(m_sessionMutex);
    // The new session replaces any one still ending; that one's later ForgetSession returns false.
    // A factory that returns null leaves no session at all.
    m_session = session;
    // A session that fails to start is not kept, so HasSession is false and the next Go On-line
    // starts over.
    if (!session->Start())
        m_session = nullptr;
}

bool CWardenhallApp::ConfirmUnsavedDropped(const char* question) {
    // Any answer but No lets the caller go on.
    return !m_configurationChanged || ConsoleMessageBox(m_mainFrame.get(), question, ConsoleTexts::kConfigurationChanged,
                                                        MB::kIconStop | MB::kYesNo) != IDNO;
}

void CWardenhallApp::OnGoOffline() {
    if (!IsOnline() || !ConfirmUnsavedDropped(ConsoleTexts::kOfflineUnsaved))
        return;
    {
        std::lock_guard lock(m_sessionMutex);
        if (m_session)
            m_session->Terminate(0);
    }
    // Cleared at once, without waiting for the session to end, since the user agreed to drop the
    // changes.
    m_configurationChanged = 0;
}

void CWardenhallApp::OnSaveChanges() {
    if (IsOnline())
        ConsoleSession().QueueMessage(ConsoleRequests::kCommitConfiguration, {}, {}, {});
}

void CWardenhallApp::OnChangePassword() { RunChangePassword({}); }

void CWardenhallApp::RunChangePassword(const std::string& notice) {
    CChangePasswordDlg dialog(m_mainFrame.get());
    dialog.SetNotice(notice);
    m_passwordDialog = &dialog;
    // m_passwordDialog points at this stack dialog only while it runs, so ChangePassword hands new
    // notices to it meanwhile.
    const int result = ExecChildDialog(dialog);
    m_passwordDialog = nullptr;
    if (result != QDialog::Accepted)
        return;
    if (IsOnline())
        ConsoleSession().QueueMessage(ConsoleRequests::kChangePassword, m_settings.userName, dialog.OldPassword(),
                                      dialog.NewPassword());
    // Kept even off-line, where nothing is sent; the next log-on's settings carry it.
    m_settings.password = dialog.NewPassword();
}

void CWardenhallApp::OnOnlineOptions() {
    COnlineOptionsDlg dialog(m_settings, m_mainFrame.get());
    ExecChildDialog(dialog);
}

void CWardenhallApp::OnShutdownEngine() {
    if (!IsOnline() || !ConfirmUnsavedDropped(ConsoleTexts::kShutdownUnsaved))
        return;
    // Cleared before the shutdown request is queued, since the user chose to drop the changes.
    m_configurationChanged = 0;
    ConsoleSession().QueueMessage(ConsoleRequests::kShutdown, {}, {}, {});
}

void CWardenhallApp::OnAppAbout() {
    CAboutDlg dialog(m_mainFrame.get());
    ExecChildDialog(dialog);
}

void CWardenhallApp::OnAppExit() {
    if (m_mainFrame)
        m_mainFrame->close();
}

bool CWardenhallApp::ConfirmExit() { return !IsOnline() || ConfirmUnsavedDropped(ConsoleTexts::kExitUnsaved); }

void CWardenhallApp::WinHelp() {
    // The help file is looked for beside the program. A missing file, or a failure to open it,
    // shows the path in an exclamation box.
    std::string page = ProgramDirectory() + "/" + ConsoleTexts::kHelpFile;
    QString path = QString::fromLocal8Bit(page.c_str());
    if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ConsoleMessageBox(m_mainFrame.get(), FormatText(ConsoleTexts::kHelpNotOpened, page.c_str()), {},
                          MB::kIconExclamation);
}
