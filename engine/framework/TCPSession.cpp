/*
 * Runs a thread for one accepted TCP connection. The constructor takes ownership of the accepted
 * handle and watches the client socket. StartSession starts a thread that holds its own reference.
 * On that thread, InitInstance and StartOnThread attach the handle, register the session with the
 * engine, announce it and start the protocol. Run pumps thread messages: socket notices are
 * matched by handle to a watched socket and go to the virtual OnAccept, OnRead, OnWrite or
 * OnClose, guarded when GetNoticeLines gives lines. EndSession posts the quit, first interrupting
 * the sockets when it is called from another thread. Delete terminates if needed, closes the
 * watched sockets and releases the thread's reference.
 */
#include "engine/framework/TCPSession.h"

#include "engine/LogFormat.h"
#include "engine/ThreadRoster.h"
#include "engine/framework/EngineHost.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Machine.h"
#include "engine/framework/OutboundTargetGuard.h"
#include "engine/framework/QuietClose.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/framework/Exception.h"
#include "platform/net/Sockets.h"

#include <algorithm>
#include <memory>

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CTCPSession, CSession, 1)

CTCPSession::CTCPSession() : m_acceptedHandle(INVALID_SOCKET_HANDLE) {
    // The client socket is always watched first, so CloseSockets, which closes in reverse order,
    // closes it last.
    WatchSocket(m_clientSocket);
}

CTCPSession::CTCPSession(int acceptedHandle) : m_acceptedHandle(acceptedHandle) {
    WatchSocket(m_clientSocket);
}

CTCPSession::~CTCPSession() {
    // The exchange means whichever of StartOnThread and the destructor takes the handle first owns
    // it. A handle already attached is never closed twice.
    const int handle = m_acceptedHandle.exchange(INVALID_SOCKET_HANDLE);
    if (handle != INVALID_SOCKET_HANDLE)
        NetClose(handle);
}

void CTCPSession::StartSession() {
    try {
        CSession::StartSession();
        // Auto-delete and the thread's own reference are set before CreateThread, so the new
        // thread never runs without them. On failure both are undone.
        m_bAutoDelete = true;
        AddRef();  // the thread's own
        if (!CreateThread()) {
            m_bAutoDelete = false;
            // A handed-over session is on its machine already: it leaves it here.
            if (GetMachine())
                Terminate(kExitError);
            Release();
        }
    } catch (...) {
        // Exceptions stop here, so the accept callback that called this carries on with its other
        // connections.
        DropCurrentException();
    }
}

bool CTCPSession::InitInstance() {
    bool started = false;
    const std::optional<SHandlerFailure> failure =
        RunGuarded(GetInitErrorTexts(), [&] { started = StartOnThread(); });
    if (!failure)
        return started;
    // Only a socket failure closes the client socket, but every failure terminates the session and
    // fails the thread's start.
    if (failure->IsSocket())
        CloseQuietly(m_clientSocket);
    Terminate(kExitError);
    return false;
}

bool CTCPSession::StartOnThread() {
    IEngineHost& engine = IEngineHost::Instance();
    engine.GetThreadRoster().Enter(*this);
    m_ownerWait = std::make_unique<X1SocketOwnerWait>();
    // Leaving the invalid handle behind keeps the destructor from closing a handle that the socket
    // now owns.
    m_clientSocket.AttachAccepted(m_acceptedHandle.exchange(INVALID_SOCKET_HANDLE),
                                  m_acceptedPeer, m_acceptedLocal);
    // The check comes after the attach, so the Close below releases the handle.
    if (GetTerminateCount() != 0) {
        // Ended before its thread ran (a handed-over session its machine let go).
        m_clientSocket.Close();
        return false;
    }
    std::string peerAddress;
    UINT peerPort = 0;
    m_clientSocket.GetPeer(peerAddress, peerPort);
    SetClientAddress(peerAddress, peerPort);
    BeforeAdmission();
    // A handed-over session was admitted by the hand-over and is announced here once; any
    // other is announced when its first admission gives it a number.
    const bool announce = WasHandedOver() || GetSessionId() == 0;
    if (!WasHandedOver() && !engine.RegisterSession(this)) {
        // Refused (the engine is shutting down): the session ends unadmitted.
        m_clientSocket.Close();
        Terminate(kExitError);
        return false;
    }
    AfterAdmission();
    if (announce)
        engine.NotifySessionStarted(GetClientAddress(), GetSessionId(), GetDescription());
    WriteAudit(LogFormat::kAuditSessionCreated, "%s", "");
    WriteServiceLog(LogFormat::kLogSessionCreated, "%s", "");
    StartProtocol();
    return true;
}

void CTCPSession::StartProtocol() {
    // When access is refused no events are selected, so no protocol handler runs for this socket.
    if (CheckAccess(TRUE)) {
        Initialize();
        if (ClientSpeaksFirst())
            m_clientSocket.ExpectPeerFirst();
        m_clientSocket.SelectEvents(FD_READ | FD_WRITE | FD_CLOSE);
    }
}

CTCPSession::InitErrorTexts CTCPSession::GetInitErrorTexts() const {
    return {kTCPInitSocketException, kTCPInitUnknownException};
}

std::optional<SHandlerFailure> CTCPSession::RunGuarded(const SHandlerLines& lines,
                                                       const std::function<void()>& handler) {
    // The :: selects the free function, not this member, which would call itself.
    return ::RunGuarded(*this, lines, handler);
}

// With no lines a notice runs unguarded, and a throw reaches Run's catch, which logs it and ends
// the thread.
std::optional<SHandlerLines> CTCPSession::GetNoticeLines(ENotice, const X1Socket&) const {
    return std::nullopt;
}

void CTCPSession::OnNoticeFailure(ENotice, X1Socket&, const SHandlerFailure&) {
    Finish(kExitError);
}

void CTCPSession::Finish(int code) { Terminate(code); }

int CTCPSession::Run() {
    for (;;) {
        try {
            if (!PumpMessage()) {
                // The quit's wParam is the code EndSession posted. It is kept as the exit reason
                // that Delete passes to Terminate.
                m_exitReason = static_cast<int>(m_msgCur.wParam);
                return ExitInstance();
            }
        } catch (CException* e) {
            e->Delete();
            WriteServiceLog(LogFormat::kLogError, "%s", kTCPRunException);
            return ExitInstance();
        } catch (...) {
            WriteServiceLog(LogFormat::kLogError, "%s", kTCPRunException);
            return ExitInstance();
        }
    }
}

int CTCPSession::ExitInstance() {
    try {
        // OnEnd's exceptions are dropped, so the exit code is always 0.
        OnEnd();
    } catch (...) {
        DropCurrentException();
    }
    return 0;
}

void CTCPSession::OnThreadMessage(const ThreadMessage& msg) {
    switch (msg.message) {
    case kIdleCheckMessage: OnIdleCheck(); break;
    case X1SocketNotifyWindow::kSocketAccept:
    case X1SocketNotifyWindow::kSocketRead:
    case X1SocketNotifyWindow::kSocketWrite:
    case X1SocketNotifyWindow::kSocketClose:
        HandleSocketNotice(msg.message, static_cast<int>(msg.wParam));
        break;
    default: break;
    }
}

void CTCPSession::HandleSocketNotice(UINT message, int handle) {
    // A session that is ending (from this thread or another: an idle time-out, its machine
    // deleted) has its end lines written and its traffic booked, or is about to: nothing more
    // happens on its behalf, even for notices still queued.
    if (IsEnding())
        return;
    // A handle that no watched socket holds now, for example from a socket since closed, is
    // ignored.
    X1Socket* socket = FindWatchedSocket(handle);
    if (socket == nullptr)
        return;
    switch (message) {
    case X1SocketNotifyWindow::kSocketAccept: DispatchNotice(ENotice::accept, *socket); break;
    case X1SocketNotifyWindow::kSocketRead: DispatchNotice(ENotice::read, *socket); break;
    case X1SocketNotifyWindow::kSocketWrite: DispatchNotice(ENotice::write, *socket); break;
    case X1SocketNotifyWindow::kSocketClose: DispatchNotice(ENotice::close, *socket); break;
    default: break;
    }
}

void CTCPSession::DispatchNotice(ENotice notice, X1Socket& socket) {
    const auto handle = [&] {
        switch (notice) {
        case ENotice::accept: OnAccept(socket); break;
        case ENotice::read: OnRead(socket); break;
        case ENotice::write: OnWrite(socket); break;
        case ENotice::close: OnClose(socket); break;
        }
    };
    const std::optional<SHandlerLines> lines = GetNoticeLines(notice, socket);
    if (!lines) {
        handle();
        return;
    }
    // Only a guarded handler's failure reaches OnNoticeFailure, which in the base ends the session
    // with kExitError.
    if (const std::optional<SHandlerFailure> failure = RunGuarded(*lines, handle))
        OnNoticeFailure(notice, socket, *failure);
}

void CTCPSession::OnAccept(X1Socket&) {}
void CTCPSession::OnRead(X1Socket&) {}
void CTCPSession::OnWrite(X1Socket&) {}
void CTCPSession::OnClose(X1Socket&) {}

void CTCPSession::OnIdleCheck() { CheckIdleTimeout(); }

void CTCPSession::StartMessageDeadline(DWORD fallbackSeconds) {
    // For example, an enabled 300-second time-out gives 300. A disabled time-out or 0 gives
    // fallbackSeconds.
    const DWORD seconds =
        GetTimeoutEnabled() && GetTimeoutSeconds() != 0 ? GetTimeoutSeconds() : fallbackSeconds;
    std::uint64_t unarmed = 0;
    // The deadline is set only while it is 0, so a deadline that is already running is not pushed
    // back. Example: armed at 10000 ms with 30 s, a later call leaves it at 40000 plus the first
    // Now().
    m_messageDeadline.compare_exchange_strong(unarmed,
                                              Now() + static_cast<std::uint64_t>(seconds) * 1000);
}

void CTCPSession::EndSession(int code) {
    LogEnd(code);
    // Ended by another thread (a console's Terminate, the idle time-out, a machine deleted),
    // the session's thread may be waiting in a send, a connect or a blocking read: its sockets
    // are shut down from here, so that the wait fails at once and the thread gets to its quit.
    if (GetCurrentThreadId() != ThreadId())
        InterruptSockets();
    // The code arrives in Run as the quit's wParam.
    PostThreadMessage(WM_QUIT, static_cast<std::uintptr_t>(code), 0);
}

void CTCPSession::InterruptSockets() {
    for (X1Socket* socket : m_watched)
        socket->Interrupt();
}

void CTCPSession::Delete() {
    try {
        // Terminate runs only if nothing has terminated the session yet, with the reason the quit
        // carried.
        if (GetTerminateCount() == 0)
            Terminate(m_exitReason);
    } catch (...) {
        DropCurrentException();
    }
    CloseSockets();
    m_ownerWait.reset();
    // This drops the reference the thread took in StartSession.
    Release();
}

void CTCPSession::CloseSockets() {
    for (auto it = m_watched.rbegin(); it != m_watched.rend(); ++it)
        CloseQuietly(**it);
}

std::uint64_t CTCPSession::GetActivityCount() const {
    std::uint64_t count = 0;
    for (const X1Socket* socket : m_watched)
        count += std::uint64_t{socket->GetBytesSent()} + socket->GetBytesReceived();
    return count;
}

void CTCPSession::WatchSocket(X1Socket& socket) {
    // A socket is listed once, so it is interrupted, closed and counted once.
    if (!IsWatched(socket))
        m_watched.push_back(&socket);
}

bool CTCPSession::IsWatched(const X1Socket& socket) const {
    return std::find(m_watched.begin(), m_watched.end(), &socket) != m_watched.end();
}

X1Socket* CTCPSession::FindWatchedSocket(int handle) const {
    // An invalid handle matches nothing, not even a closed socket whose handle is also invalid.
    if (handle == INVALID_SOCKET_HANDLE)
        return nullptr;
    for (X1Socket* socket : m_watched) {
        if (socket->GetHandle() == handle)
            return socket;
    }
    return nullptr;
}

void CTCPSession::OpenListener(X1Socket& socket, UINT port, const std::string& address,
                               int backlog) {
    OpenGuardedSocket(socket, NET_SOCK_STREAM, port, address, backlog);
}

void CTCPSession::OpenDatagramSocket(X1Socket& socket, UINT port, const std::string& address) {
    OpenGuardedSocket(socket, NET_SOCK_DGRAM, port, address);
}

BOOL CTCPSession::IsOwnAddress(const std::string& text) {
    const std::string local = m_clientSocket.GetConnectedLocalAddress();
    // An empty local address never matches. TRUE needs an exact text match.
    return !local.empty() && local == text ? TRUE : FALSE;
}
