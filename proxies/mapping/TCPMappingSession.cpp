/*
 * Runs one TCP mapping connection. StartProtocol does the first access check, then Initialize runs
 * Join under RunGuarded; Join picks the target from the shared mapping table, runs the accepting
 * link handshake if EncryptConnectionsIn is set, connects, and arms the remote socket's notices.
 * From then on OnRead passes each read notice to the CSocketRelay built over the two sockets.
 * OnClose ends one direction at a time and closes both sockets only when the relay reports that
 * the second direction has ended.
 */
#include "proxies/mapping/TCPMappingSession.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Format.h"
#include "foundation/HostPort.h"
#include "foundation/LinkFormat.h"

#include <utility>

using namespace MappingFormat;
using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

IMPLEMENT_SERIAL(CTCPMappingSession, CTwoEndTCPSession, 1)

CTCPMappingSession::CTCPMappingSession() : m_mappings(CRef<CMappings>::Adopt(new CMappings)) {
    SetDescription(kTCPMappingDescription);
}

CTCPMappingSession::CTCPMappingSession(int acceptedHandle, CRef<CMappings> mappings,
                                       const CTCPMappingLink& link)
    : CTwoEndTCPSession(acceptedHandle), m_mappings(std::move(mappings)), m_link(link) {
    // A null table from the service is replaced by an empty one, so Join can dereference
    // m_mappings without checking it.
    if (!m_mappings)
        m_mappings = CRef<CMappings>::Adopt(new CMappings);
    SetDescription(kTCPMappingDescription);
}

// --- Start ----------------------------------------------------------------------------------

void CTCPMappingSession::StartProtocol() {
    // A false result means the session was refused, so nothing else runs.
    if (!CheckAccess(TRUE))
        return;
    Initialize();
    // Initialize reports failure only by terminating, so the terminate count tells whether Join
    // finished. The client's notices are armed only for a session that is still running.
    if (GetTerminateCount() != 0)
        return;
    // The relay moves what waits on every read notice of either connection.
    m_clientSocket.ReadOnEveryNotice();
    m_clientSocket.SelectEvents(FD_READ | FD_CLOSE);
}

void CTCPMappingSession::Initialize() {
    // RunGuarded returns true when Join threw; the failure is logged with the Initialize lines and
    // ends the session with code 1. A missing mapping is handled inside Join itself.
    if (RunGuarded({kInitializeSocketException, kInitializeUnknownException}, [this] { Join(); }))
        Terminate(kExitError);
}

void CTCPMappingSession::Join() {
    CHostPort target;
    // FindTarget chooses by this session's user and client address. It returns false when no
    // mapping accepts the session and the table allows no default.
    if (!m_mappings->FindTarget(*this, target)) {
        WriteServiceLog(LogFormat::kLogFailedAuthorisation, "%s", kNoMappingTerminating);
        Terminate(kExitError);
        return;
    }
    if (m_link.EncryptConnectionsIn)
        AcceptLink();
    // The target is set before the second CheckAccess so that request filters testing the remote
    // host and port see the chosen target.
    SetRemoteTarget(target.Host, target.Port);
    SetDescription(FormatText(kTCPMappingConnected, target.Host.c_str(), target.Port));
    if (!CheckAccess(TRUE))
        return;  // the check ended the session
    CNorvaneEngine::Instance().CheckDialFirst(this);
    ConnectTarget(target);
    // The remote notices are armed only after the connection and any outbound handshake are done,
    // so the relay never sees a read while the handshake is still running.
    m_remoteSocket.ReadOnEveryNotice();
    m_remoteSocket.SelectEvents(FD_READ | FD_CLOSE);
    ReportStatus(GetDescription());
    WriteAudit(LogFormat::kAuditRequest, "%s", "");
    WriteServiceLog(LogFormat::kLogRequest, "%s", "");
}

void CTCPMappingSession::AcceptLink() {
    // With a fixed user, an empty lookup leaves the handshake to UsernameIn and PasswordIn.
    // Otherwise LinkUserLookup(true) checks the engine's user database, and the log-on throttle
    // slows repeated attempts.
    const bool fixedUser = m_link.SpecifyUserForIncomingConnection != 0;
    m_clientSocket.SetLinkCredentials(LinkFormat::kLinkEngine, fixedUser, m_link.UsernameIn,
                                      m_link.PasswordIn);
    m_clientSocket.ServerHandshake(fixedUser ? CLinkUserLookup() : LinkUserLookup(true),
                                   &EngineLogOnThrottle());
}

void CTCPMappingSession::ConnectTarget(const CHostPort& target) {
    ConnectRemote(m_remoteSocket, target.Host, target.Port);
    if (!m_link.EncryptConnectionsOut)
        return;
    // Only now: before the connection is made, an upstream server would be the peer.
    m_remoteSocket.SetLinkCredentials(LinkFormat::kLinkEngine, false, m_link.UsernameOut,
                                      m_link.PasswordOut);
    m_remoteSocket.ClientHandshake();
}

// --- Relay ----------------------------------------------------------------------------------

std::optional<SHandlerLines> CTCPMappingSession::GetNoticeLines(ENotice notice,
                                                                const X1Socket&) const {
    // A failure in a close notice is logged with the OnClose lines; a failure in any other notice,
    // read included, is logged with the OnRead lines.
    if (notice == ENotice::close)
        return SHandlerLines{kOnCloseSocketException, kOnCloseUnknownException};
    return SHandlerLines{kOnReadSocketException, kOnReadUnknownException};
}

void CTCPMappingSession::OnRead(X1Socket& socket) {
    // Each read on either connection counts as activity for the idle time-out. Notices for any
    // other socket are ignored.
    ResetIdleTimer();
    if (&socket == &m_clientSocket || &socket == &m_remoteSocket)
        m_relay.Relay(socket);
}

void CTCPMappingSession::OnClose(X1Socket& socket) {
    // A close notice for a direction the relay has already ended is ignored, so a repeated notice
    // cannot end the session twice.
    if ((&socket != &m_clientSocket && &socket != &m_remoteSocket) || m_relay.HasEnded(socket))
        return;
    // EndDirection drains what this side sent to the other side and shuts down the other side's
    // sending. It returns true when this was the second direction to end.
    if (m_relay.EndDirection(socket)) {
        // The other direction had ended already.
        CloseQuietly(m_clientSocket);
        CloseQuietly(m_remoteSocket);
        Terminate(kExitNormal);
        return;
    }
    // Its stream is over: no more notices for it, while it still takes what the other side
    // sends.
    socket.StopAsyncSelect();
}
