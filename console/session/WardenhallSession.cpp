/*
 * Runs the console's connection to the engine on a thread of its own. InitInstance connects and
 * logs on. OnRead reads each unsolicited message and applies it through CConsoleNotifications, and
 * ProcessOutgoingMessage carries out each queued request as a transaction: status, payload frames,
 * final status. During a transaction reading from notices is switched off, and ReceiveStatus
 * applies any messages that arrive between statuses. The socket handle is kept under m_handleMutex
 * so that EndSession, from any thread, can shut the connection down and wake a blocked read.
 * m_ending marks a session told to end: it drops requests and silences alerts, and ExitInstance
 * empties the views and the copy only when the host still holds this session.
 */
#include "console/session/WardenhallSession.h"

#include "console/session/ConsoleConfiguration.h"
#include "console/session/MessageBoxStyles.h"
#include "console/session/SessionTexts.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Right.h"
#include "engine/framework/Service.h"
#include "foundation/ArchiveException.h"
#include "foundation/Format.h"
#include "foundation/LinkFormat.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketException.h"
#include "platform/framework/Exception.h"
#include "platform/net/Sockets.h"
#include "remote/RCPFormat.h"
#include "remote/RCPFraming.h"
#include "remote/RCPOperations.h"

using namespace RCPFormat;
using namespace RCPOperations;
using namespace ViewTargets;

namespace {

// The row of a code, or one that says nothing.
const Operation& RowOf(WORD code) {
    // A default-constructed row, returned for codes that Find does not know.
    static constexpr Operation kNone{};
    const Operation* row = Find(code);
    return row != nullptr ? *row : kNone;
}

// The statuses form one contiguous range from accepted to internal error; every other code is a
// message.
bool IsStatus(WORD op) { return op >= kStatusAccepted && op <= kStatusInternalError; }

}  // namespace

// Each frame that follows a message comes from the session's channel, read with the kShortPayload
// limit.
std::vector<BYTE> CWardenhallSession::CChannelFrames::ReceiveImage() { return m_channel.Receive(kShortPayload); }

// Uses the global theConfiguration as the copy; the second constructor takes any engine object.
CWardenhallSession::CWardenhallSession(IWardenhallHost& host)
    : CWardenhallSession(host, theConfiguration) {}

// The lambda lets m_notifications queue the log-on's follow-up requests with empty strings through
// this session's queue.
CWardenhallSession::CWardenhallSession(IWardenhallHost& host, CNorvaneEngine& configuration)
    : m_host(host), m_configuration(configuration), m_settings(host.LogonSettings()),
      m_frames(GetChannel()),
      m_notifications(configuration, host, m_frames, [this](WORD op) { QueueMessage(op, {}, {}, {}); }) {
    // Reading stays off until InitInstance has connected, so earlier socket notices are ignored by
    // OnRead.
    SetReadingEnabled(false);
}

CWardenhallSession::~CWardenhallSession() = default;

// --- Any thread --------------------------------------------------------------------------------

bool CWardenhallSession::Start() {
    // With auto-delete set, the ending thread deletes the object. If no thread is made, the flag
    // is reset and Release gives up the creator's reference, so the session is gone as Start
    // promises.
    m_bAutoDelete = true;  // the thread gives up the creator's reference as it ends
    if (CreateThread())
        return true;
    m_bAutoDelete = false;
    Release();
    return false;
}

void CWardenhallSession::Terminate(int exitCode) {
    // Set before the base Terminate, so a read woken by the shutdown is treated as ending rather
    // than reported as an error.
    m_ending = true;
    CSession::Terminate(exitCode);
}

void CWardenhallSession::EndSession(int code) {
    {
        // Reads the handle PublishHandle last stored; -1 means no socket. Shutting down both
        // directions wakes a blocked read or send, and WM_QUIT then ends the message loop with
        // `code`.
        std::lock_guard lock(m_handleMutex);
        if (m_handle >= 0)
            NetShutdownBoth(m_handle);
    }
    PostThreadMessage(WM_QUIT, static_cast<std::uintptr_t>(code), 0);
}

void CWardenhallSession::QueueMessage(WORD op, const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3) {
    CRemoteControlSession::QueueMessage(op, arg1, arg2, arg3);
}

void CWardenhallSession::QueueRequest(WORD op, const std::string& arg1, CRef<CObject> object) {
    auto message = std::make_unique<CNVRCPMessage>(op, arg1);
    // The object travels on the message's Target reference and stays alive until the request is
    // carried out or dropped.
    message->Target = std::move(object);
    QueueOutgoing(std::move(message));
}

void CWardenhallSession::UpdateViews(int target, UINT code, CRef<CObject> object) {
    // Posted, never sent, so the session thread does not wait for the GUI thread.
    m_host.Views().Post(CViewNotice{target, code, std::move(object)});
}

void CWardenhallSession::PublishHandle(int handle) {
    std::lock_guard lock(m_handleMutex);
    m_handle = handle;
}

// --- Log-on and end ----------------------------------------------------------------------------

bool CWardenhallSession::InitInstance() {
    try {
        m_clientSocket.Create();
        // Published before the blocking Connect so that a Terminate during the connect can shut it
        // down.
        PublishHandle(m_clientSocket.GetHandle());
        m_clientSocket.SetLinkCredentials(LinkFormat::kLinkConsole, true, m_settings.userName,
                                          m_settings.password);
        if (IsEnding())
            return false;
        m_clientSocket.Connect(m_settings.server, static_cast<UINT>(m_settings.port));
        m_clientSocket.SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        m_clientSocket.StartAsyncSelect();
    } catch (X1SocketException* e) {
        const int code = e->GetErrorCode();
        const std::string text = e->GetErrorText();
        e->Delete();
        FailLogon(code, text);
        return false;
    } catch (...) {
        DropCurrentException();
        FailLogon(0, {});
        return false;
    }
    // Checked again after connecting: a session told to end meanwhile leaves the on-line flag to
    // its successor.
    if (IsEnding())
        return false;
    m_host.SetOnline(true);
    m_host.SetLastLogonSucceeded(true);
    SetReadingEnabled(true);
    return true;
}

void CWardenhallSession::FailLogon(int code, const std::string& text) {
    // A session told to end (a newer Go On-line, exit) leaves the console to its successor.
    if (!IsEnding()) {
        m_host.SetLastLogonSucceeded(false);
        m_host.SetOnline(false);
        // The generic text carries the socket's error. The protocol text replaces it for
        // kLogonProtocolError, and the fixed text of any kLogonFailures row with the same code
        // replaces both; the last matching row wins.
        std::string shown = FormatText(SessionTexts::kLogonFailedOther, text.c_str());
        if (code == SessionTexts::kLogonProtocolError)
            shown = FormatText(SessionTexts::kLogonFailedProtocol, text.c_str());
        for (const SessionTexts::LogonFailure& row : SessionTexts::kLogonFailures)
            if (row.code == code)
                shown = row.text;
        Alert(MB::kIconStop, SessionTexts::kLogonFailedTitle, shown);
    }
    // Runs in every case, so a failed log-on always ends the thread with code 1.
    Terminate(1);
}

int CWardenhallSession::ExitInstance() {
    // Marked first so that OnClose and any later request do nothing; ClearQueue drops requests
    // still queued.
    m_ending = true;
    ClearQueue();
    // Only the session the host still holds closes its sockets and clears both views and the copy.
    // A session that was replaced leaves them to its successor.
    if (m_host.ForgetSession(this)) {
        CloseSockets();
        m_host.SetOnline(false);
        UpdateViews(kActivity, ViewCodes::kSessionEnded, {});
        UpdateViews(kConfigurationView, ViewCodes::kSessionEnded, {});
        EmptyConfiguration(m_configuration);
    }
    return 0;
}

void CWardenhallSession::CloseSockets() {
    // Withdrawn before closing, so EndSession never shuts down a handle that is being closed.
    PublishHandle(-1);
    CTCPSession::CloseSockets();
}

// --- Messages of the engine --------------------------------------------------------------------

void CWardenhallSession::OnThreadMessage(const ThreadMessage& msg) {
    // OnClose's alert posts this once its box is dismissed, with wParam 1 as the exit code.
    if (msg.message == SessionTexts::kTerminateMessage)
        Terminate(static_cast<int>(msg.wParam));
    else
        CRemoteControlSession::OnThreadMessage(msg);
}

void CWardenhallSession::OnRead(X1Socket& socket) {
    // Notices from other sockets, during a transaction, or after the session was told to end are
    // ignored.
    if (&socket != &m_clientSocket || !IsReadingEnabled() || IsEnding())
        return;
    try {
        // With fewer than kSmallestFrame bytes available it returns with notices still selected
        // and waits for more.
        if (m_clientSocket.GetBytesAvailable() < SessionTexts::kSmallestFrame)
            return;
        // Notices are stopped while the message and its objects are read, and SelectNotices
        // selects them again afterwards.
        m_clientSocket.StopAsyncSelect();
        CNVRCPMessage message;
        ReceiveObject(message);
        HandleMessage(message);
    } catch (CArchiveException* e) {
        e->Delete();  // a malformed message, read whole: the next one is in step
    } catch (...) {
        DropCurrentException();
        Terminate(1);
        return;
    }
    SelectNotices();
}

void CWardenhallSession::OnClose(X1Socket& socket) {
    // The exchange lets only the first close act, and none once the session was told to end.
    if (&socket != &m_clientSocket || m_ending.exchange(true))
        return;
    SetReadingEnabled(false);
    const DWORD thread = ThreadId();
    // The alert does not wait. The session ends only after the user dismisses the box and the
    // callback posts kTerminateMessage to this thread.
    m_host.Alert(AlertMode::kMessageBox, MB::kOk, {}, SessionTexts::kSessionTerminated, {},
                 [thread] { ::PostThreadMessage(thread, SessionTexts::kTerminateMessage, 1, 0); });
}

void CWardenhallSession::ProcessIncomingMessage(CNVRCPMessage& message) { m_notifications.Process(message); }

// Only archive exceptions are absorbed here; socket exceptions pass to OnRead or
// ProcessOutgoingMessage, which end the session.
void CWardenhallSession::HandleMessage(CNVRCPMessage& message) {
    try {
        ProcessIncomingMessage(message);
    } catch (CArchiveException* e) {
        e->Delete();  // its objects were read whole: the stream is in step
    }
}

void CWardenhallSession::SelectNotices() {
    try {
        m_clientSocket.SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        m_clientSocket.StartAsyncSelect();
    } catch (...) {
        DropCurrentException();  // the connection is gone: its close ends the session
    }
}

// --- Transactions ------------------------------------------------------------------------------

void CWardenhallSession::ProcessOutgoingMessage(CNVRCPMessage& request) {
    if (IsEnding())
        return;  // dropped, with the object it holds
    std::vector<std::vector<BYTE>> payload;
    // False when the named or given object is absent or cannot be framed; the request is then not
    // sent at all.
    if (!PreparePayload(request, payload))
        return;
    // Reading is off so that OnRead cannot take the transaction's statuses; messages arriving
    // meanwhile are applied by ReceiveStatus.
    SetReadingEnabled(false);
    try {
        GetChannel().Send(RCPFraming::Encode(request, false));
        CNVRCPMessage reply;
        ReceiveStatus(reply);
        if (reply.Op == kStatusDenied) {
            // A list of the log-on refused shows nothing: a user without the right sees an
            // empty branch.
            if (RowOf(request.Op).logOn == 0)
                Alert(MB::kIconStop, SessionTexts::kAuthenticationTitle, SessionTexts::kAccessDenied);
        } else if (reply.Op == kStatusInternalError) {
            Alert(MB::kIconStop, SessionTexts::kServerErrorTitle, SessionTexts::kServerError);
        } else if (reply.Op == kStatusAccepted) {
            // The payload frames go out only after status accepted. A denial or internal error
            // ends the transaction with nothing more sent.
            CarryOut(request, payload);
            ReceiveStatus(reply);
            if (reply.Op == kStatusCompleted && RowOf(request.Op).console == ConsoleUse::kBranch)
                UpdateViews(kConfigurationView, request.Op, {});
            else if (reply.Op == kStatusInternalError)
                Alert(MB::kIconStop, SessionTexts::kServerErrorTitle, SessionTexts::kServerError);
        }
    } catch (X1SocketException* e) {
        const std::string text = e->GetErrorText();
        e->Delete();
        // The shutdown of an ending session also raises this error, so the alert is shown only
        // when the session was not told to end.
        if (!IsEnding())
            Alert(MB::kIconStop, SessionTexts::kInternalErrorTitle,
                  FormatText(SessionTexts::kInternalErrorSocket, text.c_str()));
        Terminate(1);
    } catch (...) {
        DropCurrentException();
        if (!IsEnding())
            Alert(MB::kIconStop, SessionTexts::kInternalErrorTitle, SessionTexts::kInternalError);
        Terminate(1);
    }
    // Reached after every outcome, including Terminate, so reading and notices never stay off.
    SetReadingEnabled(true);
    SelectNotices();
}

void CWardenhallSession::ReceiveStatus(CNVRCPMessage& reply) {
    // For example, a message 71 that arrives before status 1 is applied, and the loop then reads
    // on until a status comes.
    for (;;) {
        ReceiveObject(reply);
        if (IsStatus(reply.Op))
            return;
        HandleMessage(reply);
    }
}

bool CWardenhallSession::PreparePayload(const CNVRCPMessage& request,
                                        std::vector<std::vector<BYTE>>& frames) {
    // The object the request sends, framed now: found by reference under its container's
    // lock, it goes out after status 1 whatever happens to it meanwhile.
    auto add = [&frames](CObject* object, bool tagged) {
        if (object == nullptr)
            return false;
        // tagged is true only for kNewService.
        frames.push_back(RCPFraming::Encode(*object, tagged));
        return true;
    };
    try {
        const Payload payload = RowOf(request.Op).request;
        switch (payload) {
        case Payload::kNewUser:
        case Payload::kNewGroup:
        case Payload::kNewLocation: return add(request.Target.Get(), false);
        case Payload::kNewService: return add(request.Target.Get(), true);
        case Payload::kUserDatabase:
        case Payload::kNamedUser:
        case Payload::kNamedGroup: {
            CGroupMemberDatabase& users = m_configuration.GetUserDatabase();
            CScopedLock lock(users);
            if (payload == Payload::kUserDatabase)
                return add(&users, false);
            // A name the database does not hold gives nullptr, so add returns false and the
            // request is dropped.
            return add(users.FindUser(request.Arg1, payload == Payload::kNamedGroup ? TRUE : FALSE),
                       false);
        }
        case Payload::kServiceManager:
        case Payload::kNamedService: {
            CServiceManager& services = m_configuration.GetServiceManager();
            CScopedLock lock(services);
            return add(payload == Payload::kServiceManager ? static_cast<CObject*>(&services)
                                                           : services.FindService(request.Arg1),
                       false);
        }
        case Payload::kRights:
            // Kinds 0 to kRightKindCount-1 in order. A kind for which GetRight returns null adds
            // no frame, and the result is true regardless.
            for (DWORD kind = 0; kind < kRightKindCount; ++kind)
                add(m_configuration.GetRight(kind), false);
            return true;
        case Payload::kLocationArray:
        case Payload::kNamedLocation: {
            CLocationArray& locations = m_configuration.GetLocations();
            CScopedLock lock(locations);
            if (payload == Payload::kLocationArray)
                return add(&locations, false);
            // With Arg1 "a" and Arg2 "b" the location "b" is sent; with equal names, Arg1.
            const std::string& name = request.Arg1 != request.Arg2 ? request.Arg2 : request.Arg1;
            return add(locations.FindLocation(name), false);
        }
        case Payload::kDialer: return add(&m_configuration.GetDialer(), false);
        case Payload::kCache: return add(&m_configuration.GetCache(), false);
        case Payload::kNothing:
        case Payload::kRightsToConsole:
        case Payload::kDialerToConsole:
        // These send nothing now; the ToConsole kinds read their objects in CarryOut once the
        // request is accepted.
        case Payload::kCacheToConsole: return true;
        }
        return true;
    } catch (X1SocketException* e) {
        // Too long for one frame: the request is not sent, the stream stays as it was.
        const std::string text = e->GetErrorText();
        e->Delete();
        Alert(MB::kIconStop, SessionTexts::kInternalErrorTitle,
              FormatText(SessionTexts::kInternalErrorSocket, text.c_str()));
    } catch (...) {
        DropCurrentException();
        Alert(MB::kIconStop, SessionTexts::kInternalErrorTitle, SessionTexts::kInternalError);
    }
    return false;
}

void CWardenhallSession::CarryOut(const CNVRCPMessage& request, const std::vector<std::vector<BYTE>>& frames) {
    // Frames go out in the order PreparePayload made them; then any ToConsole payload is read back
    // through m_notifications.
    for (const std::vector<BYTE>& frame : frames)
        GetChannel().Send(frame);
    const Operation& row = RowOf(request.Op);
    switch (row.request) {
    case Payload::kRightsToConsole: m_notifications.ReceiveRights(); break;
    case Payload::kDialerToConsole: m_notifications.ReceiveDialer(); break;
    case Payload::kCacheToConsole: m_notifications.ReceiveCache(); break;
    default: break;
    }
    switch (request.Op) {
    case kCommitConfiguration: m_host.SetConfigurationChanged(false); break;
    case kRetrieveServices: {
        CServiceManager& services = m_configuration.GetServiceManager();
        CScopedLock lock(services);
        // Emptied under the manager's lock after acceptance, while the final status is still
        // awaited; the messages 32 that ReceiveStatus applies then refill it.
        services.DeleteElements();  // the services come again as messages 32
        break;
    }
    case kRetrieveActivity: m_configuration.GetMachineMap().DeleteAll(); break;  // then 71 and 74
    default: break;
    }
    // A commit has cleared the flag above; any request whose row is marked kUnsaved sets it again.
    if (row.console == ConsoleUse::kUnsaved)
        m_host.SetConfigurationChanged(true);
}

void CWardenhallSession::Alert(unsigned flags, const char* title, const std::string& text) {
    // Always a plain message box, with no address and no dismissal callback.
    m_host.Alert(AlertMode::kMessageBox, flags, title, text);
}
