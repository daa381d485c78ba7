/*
 * Runs one remote-console connection on its own thread: after the link handshake and log-on it
 * answers console requests and pushes notices to the console. A read notice leads HandleRequest to
 * receive a message, check it through the dispatcher, send status replies before and after
 * processing, then log and publish the result. Outgoing notices go into m_queue with a posted
 * thread message; OnQueuedMessage, also run by the queue timer, pops one message per call, turns
 * it into frames and reposts while more remain. A full queue or a channel out of step ends the
 * session through EndIfBroken.
 */
#include "remote/RemoteControlSession.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessStore.h"
#include "engine/access/Right.h"
#include "engine/access/User.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Machine.h"
#include "engine/framework/Service.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Format.h"
#include "foundation/LinkFormat.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketException.h"
#include "platform/framework/Exception.h"
#include "platform/kernel/Clock.h"
#include "remote/RCPFormat.h"
#include "remote/RCPOperations.h"
#include "remote/RequestDispatcher.h"

#include <algorithm>
#include <iterator>
#include <utility>

using namespace RCPFormat;
using namespace RCPOperations;

IMPLEMENT_SERIAL(CRemoteControlSession, CTCPSession, 1)

namespace {

// The failure in flight was a library exception (freed here) or another.
bool DropFailure() {
    // The bare rethrow needs an exception in flight, so this may only be called inside a catch
    // block; a CException pointer is freed and reported as true, any other kind is swallowed and
    // reported as false.
    try {
        throw;
    } catch (CException* e) {
        e->Delete();
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

CRemoteControlSession::CRemoteControlSession() : m_channel(m_clientSocket) {
    // The description holds the log-on text until LogRequestResult replaces it after a request.
    SetDescription(kLoginDescription);
}

CRemoteControlSession::CRemoteControlSession(int acceptedHandle)
    : CTCPSession(acceptedHandle), m_channel(m_clientSocket) {
    SetDescription(kLoginDescription);
}

CRemoteControlSession::~CRemoteControlSession() = default;

// --- Start-up and log-on ---------------------------------------------------------------------

CLinkUserLookup CRemoteControlSession::UserLookup() { return LinkUserLookup(false); }

void CRemoteControlSession::BeforeAdmission() {
    // The socket is set up as a console link with two empty strings, then the server side of the
    // handshake runs with LinkUserLookup(false) and the engine's log-on throttle.
    m_clientSocket.SetLinkCredentials(LinkFormat::kLinkConsole, false, "", "");
    m_clientSocket.ServerHandshake(UserLookup(), &EngineLogOnThrottle());
}

void CRemoteControlSession::AfterAdmission() {
    // The user named by the finished handshake is logged on to the machine at the authenticated
    // level.
    LogOnToMachine(m_clientSocket.GetLinkUserName(), FrameworkFormat::kLevelAuthenticated);
}

void CRemoteControlSession::StartProtocol() {
    // Termination can arrive between admission and here, and again inside Initialize on a refused
    // log-on; both checks keep a terminated session from starting async reads.
    if (GetTerminateCount() != 0)
        return;  // its machine went meanwhile
    // The queue timer drains the queue through OnQueueTimer as well as through posted thread
    // messages.
    m_queueTimer = SetTimer(kQueueTimerMs);
    // The log-on's answer is queued before the first read notice can be: it is the first
    // message the console gets, whatever the console sends meanwhile.
    Initialize();
    if (GetTerminateCount() != 0)
        return;
    m_clientSocket.SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    m_clientSocket.StartAsyncSelect();
}

CTCPSession::InitErrorTexts CRemoteControlSession::GetInitErrorTexts() const {
    return {kInitSocketException, kInitUnknownException};
}

// A refused access check queues an alert, pauses the thread, logs and terminates. Otherwise the
// account decides whether the first notice is must-change-password or logged-on, and an unknown
// account also ends the session.
void CRemoteControlSession::Initialize() {
    const std::string userName = GetUserName();
    if (!IsAccessGranted(FALSE)) {
        QueueMessage(kNotifyAlert, kAccessDeniedTitle, kAccessDeniedText, "");
        Sleep(kRefusalPauseMs);
        WriteServiceLog(LogFormat::kLogFailedAuthorisation, kCannotLogIn, userName.c_str());
        Terminate(kExitLogOnRefused);
        return;
    }
    const bool known = WithUserAccount(userName, [this](CUser& user) {
        if (user.GetUserMustChangePassword()) {
            // Set before queuing: the kLogOnAnswer case in MakeOutgoingFrames frames this notice
            // only while the flag is set, and clears it.
            m_mustChangeQueued = true;
            QueueMessage(kNotifyMustChangePassword, "", "", "");
        } else {
            QueueMessage(kNotifyLoggedOn, "", "", "");
        }
    });
    if (!known) {
        WriteServiceLog(LogFormat::kLogFailedAuthorisation, "%s", kNoSuchUser);
        Terminate(kExitLogOnRefused);
        return;
    }
    WriteAudit(LogFormat::kAuditLogOn, "%s", "");
}

// --- Thread messages -------------------------------------------------------------------------

void CRemoteControlSession::OnThreadMessage(const ThreadMessage& msg) {
    // The timer branch also needs m_queueTimer non-zero, so once OnEnd zeroes it a timer message
    // with wParam zero is not taken for the queue timer; anything else goes to the base class.
    if (msg.message == kQueuedMessage)
        OnQueuedMessage();
    else if (msg.message == WM_TIMER && msg.wParam == m_queueTimer && m_queueTimer != 0)
        OnQueueTimer();
    else
        CTCPSession::OnThreadMessage(msg);
}

void CRemoteControlSession::OnRead(X1Socket& socket) {
    // Only the client socket is handled.
    if (&socket != &m_clientSocket)
        return;
    try {
        // The idle timer is reset on every read notice, even when reading is disabled or no bytes
        // are waiting.
        ResetIdleTimer();
        if (!IsReadingEnabled() || m_clientSocket.GetBytesAvailable() <= 0)
            return;
    } catch (X1SocketException* e) {
        WriteServiceLog(LogFormat::kLogError, kReadSocketException, e->GetErrorText().c_str());
        e->Delete();
        Terminate(FrameworkFormat::kExitError);
        return;
    } catch (...) {
        DropCurrentException();
        WriteServiceLog(LogFormat::kLogError, "%s", kReadUnknownException);
        Terminate(FrameworkFormat::kExitError);
        return;
    }
    // Failures inside HandleRequest are handled there; EndIfBroken then checks the queue and the
    // channel.
    HandleRequest();
    EndIfBroken();
}

// Replies follow a status sequence: denied alone, or accepted and then completed after processing.
// The completed flag records that the completion reply went out, so a failure during the later
// logging sends no second error reply.
void CRemoteControlSession::HandleRequest() {
    CNVRCPMessage message;
    bool completed = false;
    try {
        ReceiveObject(message);
        std::string text;
        DescribeRequest(message, text);
        // A denied request is audited and logged but not processed, and the session stays open.
        if (!CheckPermission(message)) {
            SendReply(kStatusDenied);
            WriteAudit(LogFormat::kAuditFailedAuthorisation, "%s", text.c_str());
            WriteServiceLog(LogFormat::kLogFailedAuthorisation, "%s", text.c_str());
            return;
        }
        SendReply(kStatusAccepted);
        ProcessIncomingMessage(message);
        SendReply(kStatusCompleted);
        completed = true;
        LogRequestResult(message);
        WriteAudit(LogFormat::kAuditText, "%s", text.c_str());
        WriteServiceLog(LogFormat::kLogRequest, "%s", "");
        // Consoles get this session's new description, which LogRequestResult has just set.
        ReportStatus(GetDescription());
        // The console has its status 3: only now may the engine go, this session with it.
        if (std::exchange(m_shutDownRequested, false))
            CNorvaneEngine::Instance().ShutDown(TRUE);
        return;
    } catch (...) {
        DropCurrentException();
    }
    // A status 3 already sent stands: the console has its answer.
    if (!completed)
        SendReply(kStatusInternalError, kInternalServerError);
    // The failure is logged whether or not an error reply was sent.
    WriteServiceLog(LogFormat::kLogError, "%s", kRequestFailed);
}

void CRemoteControlSession::OnClose(X1Socket& socket) {
    if (&socket != &m_clientSocket)
        return;
    // The console is unregistered and the machine's log-on state drops back to assumed before the
    // session ends normally; a machine already gone is skipped.
    CNorvaneEngine::Instance().UnregisterConsole(this);
    if (CRef<CMachine> machine = GetMachine())
        machine->SetLogonState(FrameworkFormat::kLevelAssumed);
    Terminate(FrameworkFormat::kExitNormal);
}

void CRemoteControlSession::OnEnd() {
    // Each step in the try may throw; the queue is cleared outside it, so queued messages are
    // dropped even when unregistering or auditing fails.
    try {
        if (m_queueTimer != 0) {
            KillTimer(m_queueTimer);
            // Zeroing the id keeps OnThreadMessage from matching a later timer message to the
            // killed timer.
            m_queueTimer = 0;
        }
        CNorvaneEngine::Instance().UnregisterConsole(this);
        WriteAudit(LogFormat::kAuditLogOff, "%s", "");
    } catch (...) {
        DropCurrentException();
    }
    m_queue.Clear();
}

void CRemoteControlSession::CloseSockets() {
    try {
        // A failed graceful close is swallowed so the base class still closes its sockets.
        m_clientSocket.CloseGracefully();
    } catch (...) {
        DropCurrentException();
    }
    CTCPSession::CloseSockets();
}

void CRemoteControlSession::EndIfBroken() {
    // A session already terminating is not terminated again.
    if (GetTerminateCount() != 0)
        return;
    // Overflow is checked first, so when both conditions hold only the overflow reason is logged.
    const char* why = m_queueOverflow           ? kQueueOverflow
                      : m_channel.IsOutOfStep() ? kStreamOutOfStep
                                                : nullptr;
    if (why == nullptr)
        return;
    WriteServiceLog(LogFormat::kLogError, "%s", why);
    Terminate(FrameworkFormat::kExitError);
}

// --- Outgoing queue --------------------------------------------------------------------------

void CRemoteControlSession::QueueMessage(WORD op, const std::string& arg1,
                                         const std::string& arg2, const std::string& arg3) {
    QueueOutgoing(std::make_unique<CNVRCPMessage>(op, arg1, arg2, arg3));
}

void CRemoteControlSession::QueueOutgoing(std::unique_ptr<CNVRCPMessage> message) {
    // A failed Push sets m_queueOverflow, and the next EndIfBroken ends the session; the thread
    // message is still posted.
    if (!m_queue.Push(std::move(message)))
        m_queueOverflow = true;
    ::PostThreadMessageOnce(ThreadId(), kQueuedMessage, 0, 0);
}

void CRemoteControlSession::OnQueuedMessage() {
    try {
        // One message is sent per call; another notice is posted only while the queue is not
        // empty, so the drain runs one message per posted notice.
        if (std::unique_ptr<CNVRCPMessage> message = m_queue.Pop()) {
            ProcessOutgoingMessage(*message);
            if (!m_queue.IsEmpty())
                ::PostThreadMessageOnce(ThreadId(), kQueuedMessage, 0, 0);
        }
    } catch (...) {
        DropCurrentException();
    }
    EndIfBroken();
}

void CRemoteControlSession::OnQueueTimer() { OnQueuedMessage(); }

void CRemoteControlSession::ProcessOutgoingMessage(CNVRCPMessage& message) {
    try {
        std::unique_ptr<CNVRCPMessage> followUp;
        // The follow-up is queued only after every frame went out; a failed frame skips the rest
        // and the follow-up, and SendFrame has already logged it.
        const Frames frames = MakeOutgoingFrames(message, followUp);
        for (const std::vector<BYTE>& frame : frames) {
            if (!SendFrame(frame))
                return;
        }
        if (followUp)
            QueueMessage(followUp->Op, followUp->Arg1, followUp->Arg2, followUp->Arg3);
    } catch (...) {
        DropCurrentException();
        WriteServiceLog(LogFormat::kLogError, "%s", kOutgoingUnknownException);
        Terminate(FrameworkFormat::kExitError);
    }
}

CRemoteControlSession::Frames CRemoteControlSession::MakeOutgoingFrames(
    CNVRCPMessage& message, std::unique_ptr<CNVRCPMessage>& followUp) {
    // The operation table row decides the notice; an op with no row sends nothing. Objects are
    // framed under the lock of their collection, and the frames are sent later, after the lock is
    // released.
    CNorvaneEngine& engine = CNorvaneEngine::Instance();
    Frames frames;
    auto add = [&frames](CObject& object, bool tagged) {
        frames.push_back(RCPFraming::Encode(object, tagged));
    };
    // The message and the object it announces, or nothing when the object is gone.
    auto addWith = [&](CObject* object, bool tagged) {
        if (object == nullptr)
            return;
        add(message, false);
        add(*object, tagged);
    };
    const Operation* row = Find(message.Op);
    const Notice notice = row != nullptr ? row->notification : Notice::kNotSent;
    switch (notice) {
    case Notice::kNotSent: break;
    case Notice::kAlone: add(message, false); break;
    case Notice::kLogsOn:
        // The session is marked logged on when this notice is framed, before it is sent.
        m_loggedOn = true;
        add(message, false);
        break;
    case Notice::kLogOnAnswer:
        // exchange clears the flag, so one flag set by Initialize lets exactly one such notice
        // through and later ones are dropped.
        if (m_mustChangeQueued.exchange(false))
            add(message, false);
        break;
    case Notice::kWithUser:
    case Notice::kWithGroup: {
        CScopedLock lock(engine.GetUserDatabase());
        // Users and groups share one lookup; the second argument picks which kind FindUser looks
        // for.
        const BOOL group = notice == Notice::kWithGroup ? TRUE : FALSE;
        addWith(engine.FindUser(message.Arg1, group), false);
        break;
    }
    case Notice::kAloneIfService:
    case Notice::kWithService:
    case Notice::kWithTaggedService: {
        CServiceManager& services = engine.GetServiceManager();
        CScopedLock lock(services);
        CService* service = services.FindService(message.Arg1);
        // A service no longer in the manager sends nothing, for all three kinds.
        if (service == nullptr)
            break;
        if (notice == Notice::kAloneIfService) {
            add(message, false);
            break;
        }
        const bool tagged = notice == Notice::kWithTaggedService;
        addWith(service, tagged);
        // A tagged service gets a follow-up state notice: Arg1 is the service name and Arg2 its
        // current run state formatted with kServiceStateFormat.
        if (tagged)
            followUp = std::make_unique<CNVRCPMessage>(
                kNotifyServiceState, message.Arg1,
                FormatText(kServiceStateFormat, service->GetRunState()));
        break;
    }
    case Notice::kWithRights:
        add(message, false);
        // Each right kind from 0 to kRightKindCount - 1 follows the message in a frame of its own.
        for (DWORD kind = 0; kind < kRightKindCount; ++kind)
            add(*engine.GetRight(kind), false);
        break;
    case Notice::kWithLocation:
    case Notice::kWithLocationArg2: {
        CLocationArray& locations = engine.GetLocations();
        CScopedLock lock(locations);
        // The location is looked up by Arg1, or by Arg2 for kWithLocationArg2.
        const std::string& text = notice == Notice::kWithLocation ? message.Arg1 : message.Arg2;
        addWith(locations.FindLocation(text), false);
        break;
    }
    case Notice::kWithDialer:
        add(message, false);
        add(engine.GetDialer(), false);
        break;
    case Notice::kWithCache:
        add(message, false);
        add(engine.GetCache(), false);
        break;
    case Notice::kAloneIfMachine:
        // Sent only while the machine named by Arg1 is still in the map.
        if (engine.GetMachineMap().FindMachineRef(message.Arg1))
            add(message, false);
        break;
    }
    return frames;
}

// --- Framing ---------------------------------------------------------------------------------

BOOL CRemoteControlSession::SendFrame(const std::vector<BYTE>& frame) {
    // Any failure is logged and reported as FALSE and is not rethrown; DropFailure tells library
    // exceptions from others and frees the former.
    try {
        m_channel.Send(frame);
        return TRUE;
    } catch (...) {
        WriteServiceLog(LogFormat::kLogError, "%s",
                        DropFailure() ? kSendLibraryException : kSendUnknownException);
    }
    return FALSE;
}

void CRemoteControlSession::SendObject(CObject& object) {
    std::vector<BYTE> frame;
    try {
        // An encoding failure is logged and nothing is sent; a send failure is logged by
        // SendFrame, and the caller learns of neither.
        frame = RCPFraming::Encode(object, false);
    } catch (...) {
        WriteServiceLog(LogFormat::kLogError, "%s",
                        DropFailure() ? kSendLibraryException : kSendUnknownException);
        return;
    }
    SendFrame(frame);
}

void CRemoteControlSession::SendTaggedObject(CObject& object) {
    // Unlike SendObject, only library exceptions are caught and freed, nothing is logged, and
    // other exceptions reach the caller.
    try {
        m_channel.Send(RCPFraming::Encode(object, true));
    } catch (CException* e) {
        e->Delete();
    }
}

void CRemoteControlSession::SendReply(WORD status, const std::string& arg1,
                                      const std::string& arg2, const std::string& arg3) {
    CNVRCPMessage reply(status, arg1, arg2, arg3);
    SendObject(reply);
}

std::vector<BYTE> CRemoteControlSession::ReceiveImage() { return m_channel.Receive(kShortPayload); }

void CRemoteControlSession::ReceiveObject(CObject& object) {
    const std::vector<BYTE> image = ReceiveImage();
    // The frame is decoded into the caller's object, so uploads in the dispatcher decode straight
    // into the engine's own services, locations, cache and dialer.
    RCPFraming::DecodeInto(image.data(), image.size(), object);
}

std::unique_ptr<CObject> CRemoteControlSession::ReceiveTaggedObject(const CRuntimeClass* expected) {
    // A failure to receive, or a decode that does not match the expected class, yields null, which
    // AddService treats as nothing to add.
    try {
        const std::vector<BYTE> image = m_channel.Receive(kCommunicationsFailure);
        return RCPFraming::DecodeTagged(image.data(), image.size(), expected);
    } catch (...) {
        DropCurrentException();
    }
    return nullptr;
}

// --- Requests --------------------------------------------------------------------------------

void CRemoteControlSession::DescribeRequest(const CNVRCPMessage& message, std::string& text) {
    // For start/stop and dial requests an Arg2 other than the on and off literals leaves text
    // unchanged; session termination formats Arg2 then Arg1, and every other op uses its table
    // text with Arg1, or none.
    const bool on = message.Arg2 == kArgOn;
    const bool off = message.Arg2 == kArgOff;
    switch (message.Op) {
    case kStartStopService:
        if (on || off)
            text = FormatText(on ? kStartServiceText : kStopServiceText, message.Arg1.c_str());
        return;
    case kDialHangUp:
        if (on || off)
            text = FormatText(on ? kDialText : kHangUpText, message.Arg1.c_str());
        return;
    case kTerminateSession:
        text = FormatText(Find(kTerminateSession)->text, message.Arg2.c_str(),
                          message.Arg1.c_str());
        return;
    default:
        break;
    }
    const Operation* row = Find(message.Op);
    if (row != nullptr && row->text != nullptr)
        text = FormatText(row->text, message.Arg1.c_str());
}

BOOL CRemoteControlSession::IsRightGranted(DWORD kind) {
    CRight* right = CNorvaneEngine::Instance().GetRight(kind);
    // A missing right, or an exception from IsGranted, both mean not granted.
    if (right == nullptr)
        return FALSE;
    try {
        return right->IsGranted(*this, FALSE);
    } catch (...) {
        DropCurrentException();
    }
    return FALSE;
}

BOOL CRemoteControlSession::CheckPermission(const CNVRCPMessage& message) {
    return CRequestDispatcher(*this).CheckPermission(message);
}

void CRemoteControlSession::ProcessIncomingMessage(CNVRCPMessage& message) {
    CRequestDispatcher(*this).Process(message);
}

// Checks run in order: the cannot-change flag, then the old password in Arg2 against the stored
// one, each failure queuing an alert and changing nothing. On success Arg3 becomes the password, a
// must-change account gets its logged-on notice and loses the flag, and the user is saved; an
// unknown name does nothing.
void CRemoteControlSession::ChangePassword(const CNVRCPMessage& message) {
    WithUserAccount(message.Arg1, [&](CUser& user) {
        if (user.GetUserCannotChangePassword()) {
            QueueMessage(kNotifyAlert, kPasswordChangeDeniedTitle, kPasswordChangeDeniedText, "");
            return;
        }
        if (!CLinkHandshake::SameText(message.Arg2, user.GetPassword())) {
            QueueMessage(kNotifyAlert, kInvalidPasswordTitle, kInvalidPasswordText, "");
            return;
        }
        user.SetPassword(message.Arg3);
        if (user.GetUserMustChangePassword()) {
            QueueMessage(kNotifyLoggedOn, "", "", "");
            user.SetUserMustChangePassword(FALSE);
        }
        user.SaveToRegistry(SubKeyPath(AccessFormat::kUserDatabaseKey, user.GetName()));
    });
}

void CRemoteControlSession::LogRequestResult(const CNVRCPMessage& message) {
    CNorvaneEngine& engine = CNorvaneEngine::Instance();
    const WORD op = message.Op;
    // Start/stop requests get their description below, from the service's resulting state, instead
    // of this generic request text.
    if (op != kStartStopService && IsRequest(op)) {
        std::string text;
        DescribeRequest(message, text);
        SetDescription(FormatText(kRequestDescription, text.c_str()));
    }
    if (const Operation* row = Find(op); row != nullptr && row->echoed)
        engine.NotifyConsolesMessage(message);
    if (op != kAddService && op != kModifyService && op != kStartStopService)
        return;
    CServiceManager& services = engine.GetServiceManager();
    CScopedLock lock(services);
    CService* service = services.FindService(message.Arg1);
    if (service == nullptr)
        return;
    // Worked case: Arg2 on with state kRunning gives the start description, while Arg2 on with
    // state kStopped gives the start-failed one.
    const int state = service->GetRunState();
    if (op == kStartStopService && (message.Arg2 == kArgOn || message.Arg2 == kArgOff)) {
        const bool start = message.Arg2 == kArgOn;
        const bool failed = state != (start ? CService::kRunning : CService::kStopped);
        const char* format = start ? (failed ? kStartFailedDescription : kStartDescription)
                                   : (failed ? kStopFailedDescription : kStopDescription);
        SetDescription(FormatText(format, message.Arg1.c_str()));
    }
    // After add, modify or start/stop, consoles get the service's current run state if the service
    // still exists.
    engine.NotifyConsoles(kNotifyServiceState, message.Arg1, FormatText(kServiceStateFormat, state),
                          "");
}
