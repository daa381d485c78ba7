/*
 * Listens on a TCP port in callback mode and turns each accepted connection into a started
 * session. Start creates, binds and listens on the socket, and only then marks the service
 * running; any socket failure is reported, stopped and left in the start-failed state. The accept
 * callback leads to AcceptConnection, which calls AcceptOne for each pending connection up to
 * kAcceptsPerNotice. AcceptOne takes a session place, asks the virtual CreateSession for a
 * session, fills it with the service's settings, starts it and drops the creator's reference. The
 * upstream settings are guarded by the settings mutex, written to the registry after the base
 * values, and archived after the base record.
 */
#include "engine/framework/TCPService.h"

#include "engine/LogFormat.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/Session.h"
#include "engine/framework/TwoEndTCPSession.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "platform/framework/Exception.h"
#include "platform/net/Sockets.h"

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CTCPService, CService, 1)

CTCPService::CTCPService() = default;

CTCPService::CTCPService(UINT port, std::string name, std::string description, BOOL critical)
    : CService(port, std::move(name), std::move(description), critical) {}

CTCPService::~CTCPService() {
    CloseQuietly(m_socket);  // waits for an accept callback in progress
    ForgetListeningPort();
}

// --- Start and stop -------------------------------------------------------------------------

void CTCPService::Start() {
    // The run mutex is held for the whole start, including the Stop on failure, so two starts
    // cannot both open the socket.
    CMutexLock run(RunMutex());
    if (!GetEnabled() || GetRunState() == kRunning)
        return;
    try {
        m_socket.SetCallback(&CTCPServiceSocketCallback, this);
        m_socket.Create(NET_SOCK_STREAM);
        m_socket.SetEventMask(FD_ACCEPT);
        m_socket.StartAsyncSelect();
        // Address reuse must be set before BindServiceSocket to affect the bind, and only critical
        // services ask for it.
        if (GetCriticalService())
            m_socket.SetReuseAddress(true);
        BindServiceSocket();
        m_socket.Listen(kListenBacklog);
        FitSessionCeiling();
        RememberListeningPort(m_socket.GetLocalPort(), OutboundTransport::Tcp);
        // The running state and the start line are reached only when every step above succeeded; a
        // throw goes to the catch with the state unchanged.
        SetRunState(kRunning);
        WriteLog(LogFormat::kLogServiceEvent, "%s", kServiceStarted);
    } catch (X1SocketException* e) {
        // The code and text are copied out first because Delete frees the exception object.
        const int code = e->GetErrorCode();
        const std::string text = e->GetErrorText();
        e->Delete();
        ReportStartFailure(code, text, kTransportTCP);
        Stop();
        // The failed state is set after Stop, so it is the state that remains rather than Stop's
        // own.
        SetRunState(kStartFailed);
    }
}

void CTCPService::Stop() { StopListening(); }

void CTCPService::StartIfEnabled() {
    if (GetEnabled())
        Start();
}

void CTCPService::StopAndDelete() {
    Stop();
    Release();
}

// --- Accepting ------------------------------------------------------------------------------

void CTCPServiceSocketCallback(void* userData, X1Socket* socket, unsigned event) {
    // Every event other than FD_ACCEPT is ignored, as is a missing service or socket.
    if (event != FD_ACCEPT || userData == nullptr || socket == nullptr)
        return;
    static_cast<CTCPService*>(userData)->AcceptConnection(*socket);
}

// The base makes no session, so AcceptOne closes every connection accepted by a plain CTCPService.
CSession* CTCPService::CreateSession(int) { return nullptr; }

void CTCPService::AcceptConnection(X1Socket& listener) {
    // Every accept but a notice's last is followed by another, which tells whether more wait;
    // after the last, the listener is looked at for a notice of its own.
    for (int taken = 0; taken < kAcceptsPerNotice; ++taken) {
        // The loop stops at the first false: nothing is pending any more, or the listener failed.
        if (!AcceptOne(listener, taken + 1 < kAcceptsPerNotice))
            return;
    }
}

bool CTCPService::AcceptOne(X1Socket& listener, bool more) {
    int handle;
    NetAddress peer;
    try {
        handle = listener.TryAccept(&peer, more);
    } catch (X1SocketException* e) {
        e->Delete();  // the listener failed: the next notice tries again
        return false;
    }
    if (handle == INVALID_SOCKET_HANDLE)
        return false;  // nothing pending any more
    // The place is keyed on the peer's IPv4 address and counts against both the service's ceiling
    // and the engine's.
    std::shared_ptr<void> place = TakeSessionPlace(peer.address);
    if (!place) {
        NetClose(handle);  // refused (or gone already): closed at once
        // A refused connection still returns true, so the other pending connections get their
        // turn.
        return true;
    }
    CSession* session = nullptr;
    try {
        session = CreateSession(handle);
        if (session == nullptr) {
            NetClose(handle);
            return true;
        }
        // From here the session owns the handle (and closes it if it never runs), and its
        // place among the live sessions.
        session->HoldWhileAlive(std::move(place));
        session->SetService(*this);
        session->SetAccessRights(*this);
        session->SetLogging(*this);
        // Both time-out values come from this one copy of the settings.
        const Settings settings = GetSettings();
        session->SetSessionTimeout(settings.timeOutSessions, settings.sessionTimeout);
        // Only sessions of these classes get the accepted ends and the upstream. The ends must be
        // set before StartSession, because the session's thread attaches the handle with them.
        if (auto* tcp = dynamic_cast<CTCPSession*>(session))
            tcp->SetAcceptedEnds(peer, listener.GetBoundAddress());
        if (auto* twoEnded = dynamic_cast<CTwoEndTCPSession*>(session))
            twoEnded->SetUpstream(GetUpstream());
        session->StartSession();
    } catch (CException* e) {
        e->Delete();
        WriteLog(LogFormat::kLogError, "%s", kAcceptCallbackException);
    } catch (...) {
        WriteLog(LogFormat::kLogError, "%s", kAcceptCallbackException);
    }
    // Null here means CreateSession returned nothing or threw, so the handle is still this
    // method's to close. A session whose setup or start threw goes on to Release below.
    if (session == nullptr) {
        NetClose(handle);  // CreateSession failed: nobody took the connection
        return true;
    }
    // The creator's reference; a started session's thread holds its own.
    session->Release();
    return true;
}

// --- Settings, registry and archive ---------------------------------------------------------

COutboundSettings CTCPService::GetUpstream() const {
    CMutexLock lock(SettingsMutex());
    return m_upstream;
}

void CTCPService::SetUpstream(const COutboundSettings& upstream) {
    CMutexLock lock(SettingsMutex());
    m_upstream = upstream;
}

BOOL CTCPService::SaveToRegistry(const std::string& keyPath) const {
    CMutexLock lock(SettingsMutex());
    // The &= keeps writing every value after one write fails, and the result is FALSE if any write
    // failed.
    bool ok = CService::SaveToRegistry(keyPath) != FALSE;
    ok &= RegWriteDWORD(keyPath, kConnectMethod, m_upstream.ConnectMethod) != FALSE;
    ok &= RegWriteString(keyPath, kProxyServer, m_upstream.ProxyServer) != FALSE;
    ok &= RegWriteDWORD(keyPath, kProxyPort, m_upstream.ProxyPort) != FALSE;
    ok &= RegWriteString(keyPath, kSOCKS4Password, m_upstream.SOCKS4Password) != FALSE;
    return ok ? TRUE : FALSE;
}

void CTCPService::LoadFromRegistry(const std::string& keyPath) {
    // The lock covers the base values and the upstream together, so GetUpstream never sees a
    // half-loaded set. Values that are absent load as 0 or empty.
    CMutexLock lock(SettingsMutex());
    CService::LoadFromRegistry(keyPath);
    m_upstream.ConnectMethod = RegReadDWORD(keyPath, kConnectMethod, 0);
    m_upstream.ProxyServer = RegReadString(keyPath, kProxyServer, "");
    m_upstream.ProxyPort = RegReadDWORD(keyPath, kProxyPort, 0);
    m_upstream.SOCKS4Password = RegReadString(keyPath, kSOCKS4Password, "");
}

void CTCPService::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        StoreTCPRecord(ar);
        return;
    }
    // The whole record is read before anything is applied, so an archive that ends early throws
    // with the settings unchanged.
    TCPRecord record = ReadTCPRecord(ar);
    ApplyTCPRecord(record);
}

void CTCPService::StoreTCPRecord(CArchive& ar) {
    CMutexLock lock(SettingsMutex());
    StoreRecord(ar);
    // The field order must match ReadTCPRecord's.
    ar << m_upstream.ConnectMethod << m_upstream.ProxyServer << m_upstream.ProxyPort
       << m_upstream.SOCKS4Password;
}

CTCPService::TCPRecord CTCPService::ReadTCPRecord(CArchive& ar) const {
    TCPRecord record;
    record.base = ReadRecord(ar);
    COutboundSettings& upstream = record.upstream;
    ar >> upstream.ConnectMethod >> upstream.ProxyServer >> upstream.ProxyPort >>
        upstream.SOCKS4Password;
    return record;
}

void CTCPService::ApplyTCPRecord(TCPRecord& record) {
    CMutexLock lock(SettingsMutex());
    // The base fields and the upstream are applied under one lock.
    ApplyRecord(*record.base);
    m_upstream = std::move(record.upstream);
}
