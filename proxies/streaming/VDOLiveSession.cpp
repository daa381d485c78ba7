/*
 * Reads the VDOLive player's TCP bytes as framed messages, by m_phase. The first message either
 * asks the proxy for a server or is a stream message from a player that took the proxy for the
 * server. Either one sets the target, opens the server-side UDP socket and connects. Later
 * messages have the player's UDP port rewritten to that socket's port until a marked message
 * switches to the blind relay. Server TCP bytes are always relayed blind. Datagrams flow between
 * the two UDP sockets, and m_clipName is shared with GetValue under m_clipMutex.
 */
#include "proxies/streaming/VDOLiveSession.h"

#include "engine/access/RequestVariables.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/OutboundTargetGuard.h"
#include "foundation/Format.h"
#include "foundation/NVDataObject.h"
#include "platform/net/Sockets.h"
#include "proxies/streaming/VDOLiveFormat.h"

using namespace VDOLiveFormat;
using FrameworkFormat::kExitError;

IMPLEMENT_SERIAL(CVDOLiveSession, CStreamingSession, 1)

CVDOLiveSession::CVDOLiveSession() {
    WatchSocket(m_playerUDPSocket);
    WatchSocket(m_serverUDPSocket);
    SetDescription(kDescriptionStart);
}

CVDOLiveSession::CVDOLiveSession(int acceptedHandle) : CStreamingSession(acceptedHandle) {
    WatchSocket(m_playerUDPSocket);
    WatchSocket(m_serverUDPSocket);
    SetDescription(kDescriptionStart);
}

DWORD CVDOLiveSession::GetClientBytesSent() const {
    return CStreamingSession::GetClientBytesSent() + m_playerUDPSocket.GetBytesSent();
}

DWORD CVDOLiveSession::GetClientBytesReceived() const {
    return CStreamingSession::GetClientBytesReceived() + m_playerUDPSocket.GetBytesReceived();
}

DWORD CVDOLiveSession::GetRemoteBytesSent() const {
    return CStreamingSession::GetRemoteBytesSent() + m_serverUDPSocket.GetBytesSent();
}

DWORD CVDOLiveSession::GetRemoteBytesReceived() const {
    return CStreamingSession::GetRemoteBytesReceived() + m_serverUDPSocket.GetBytesReceived();
}

void CVDOLiveSession::GetValue(DWORD id, CNVDataObject& value) {
    if (id == RequestVDOLiveFile)
        value.SetString(GetClipName());
    else
        CStreamingSession::GetValue(id, value);
}

std::string CVDOLiveSession::GetClipName() const {
    // HandleRequest writes the clip name under the same mutex, so GetValue gets the old or the new
    // name, never a torn one.
    std::lock_guard<std::mutex> lock(m_clipMutex);
    return m_clipName;
}

std::optional<SHandlerLines> CVDOLiveSession::GetNoticeLines(ENotice notice,
                                                             const X1Socket&) const {
    if (notice == ENotice::close)
        return SHandlerLines{kOnCloseSocket, kOnCloseUnknown};
    // Every socket shares the same read lines.
    return SHandlerLines{kOnReadSocket, kOnReadUnknown};
}

// --- Notices --------------------------------------------------------------------------------

void CVDOLiveSession::OnRead(X1Socket& socket) {
    if (IsEnding())
        return;
    ResetIdleTimer();
    if (&socket == &m_clientSocket)
        OnPlayerRead();
    else if (&socket == &m_remoteSocket)
        m_relay.Relay(m_remoteSocket);
    else if (&socket == &m_serverUDPSocket)
        OnServerDatagram();
    else if (&socket == &m_playerUDPSocket)
        OnPlayerDatagram();
}

void CVDOLiveSession::OnPlayerRead() {
    if (m_phase == EPhase::relaying) {
        m_relay.Relay(m_clientSocket);
        return;
    }
    // Messages can span reads, so bytes accumulate in m_pending.
    if (ReceiveBlock(m_clientSocket, m_pending, kMessageReadBlock) <= 0)
        return;
    // A socket failure while the messages are handled ends the session without a line.
    if (CatchSocketFailure([&] { HandleMessages(); }))
        Finish(kExitError);
}

// The first datagram from the server's address fixes the server's source port. Later datagrams
// from other ports are dropped.
void CVDOLiveSession::OnServerDatagram() {
    std::string datagram, host;
    UINT port = 0;
    if (!ReceiveDatagram(m_serverUDPSocket, kServerDatagram, datagram, host, port) ||
        host != GetServerAddress())
        return;
    if (!m_datagramConnected) {
        m_datagramConnected = true;
        m_serverDatagramPort = port;
    } else if (port != m_serverDatagramPort) {
        return;
    }
    // The forward is skipped while m_playerUDPPort is still 0.
    ForwardDatagram(m_playerUDPSocket, datagram, GetClientAddress(), m_playerUDPPort);
}

void CVDOLiveSession::OnPlayerDatagram() {
    std::string datagram, host;
    UINT port = 0;
    // Player datagrams must come from both the client's address and its announced port. Until the
    // server's first datagram, m_serverDatagramPort is 0 and they are dropped.
    if (ReceiveDatagram(m_playerUDPSocket, kPlayerDatagram, datagram, host, port) &&
        host == GetClientAddress() && port == m_playerUDPPort)
        ForwardDatagram(m_serverUDPSocket, datagram, GetServerAddress(), m_serverDatagramPort);
}

// --- Messages -------------------------------------------------------------------------------

void CVDOLiveSession::HandleMessages() {
    // The loop stops when the messages are incomplete, the session ends, or a marked message
    // switches to relaying.
    while (m_phase != EPhase::relaying && !IsEnding()) {
        const SVDOLiveFrame frame = FrameVDOLiveMessage(m_pending);
        if (frame.result == SVDOLiveFrame::EResult::incomplete)
            return;
        if (frame.result == SVDOLiveFrame::EResult::badLength) {
            EndForBadProtocol(kErrorLength, frame.length);
            return;
        }
        // frame.size is the whole message, length word included.
        std::string message = m_pending.substr(0, frame.size);
        m_pending.erase(0, frame.size);
        if (m_phase == EPhase::messages)
            HandleClientMessage(message);
        else
            HandleRequest(message);
    }
    // Bytes after the marked message go to the server as they are. Later reads use the relay.
    if (m_phase == EPhase::relaying && !IsEnding()) {
        SendAll(m_remoteSocket, m_pending);
        m_pending.clear();
    }
}

void CVDOLiveSession::HandleRequest(std::string& message) {
    const DWORD type = GetVDOLiveMessageType(message);
    std::string host, clip;
    UINT port = 0;
    SVDOLivePort found;
    if (type == kTypeStream) {
        // A stream message as first message means the player spoke as if to the server. A refusal
        // ends with code 1 and writes no line.
        MarkNonProxyRequest();
        if (GetNonProxyRequestAction() != kNonProxyForward) {
            Finish(kExitError);
            return;
        }
        found = FindVDOLivePlayerPort(message);
        if (found.kind == SVDOLivePort::EKind::outside) {
            EndForBadProtocol(kErrorFields, type);
            return;
        }
        host = GetNonProxyRequestHost();
        port = GetNonProxyRequestPort();
        clip = kUnknownFile;
    } else if (type == kTypeRequest) {
        SVDOLiveRequest request;
        if (!ParseVDOLiveRequest(message, request)) {
            EndForBadProtocol(kErrorFields, type);
            return;
        }
        host = request.host;
        port = request.port;
        clip = request.clip;
    } else {
        EndForBadProtocol(kErrorFirstType, type);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_clipMutex);
        m_clipName = clip;
    }
    // The server-side socket is opened first so its port can be written into the stream message.
    m_serverSocketPort = OpenStreamSocket(m_serverUDPSocket);
    if (IsNonProxyRequest())
        RewriteStreamMessage(message, found);

    SetRemoteTarget(host, port);
    SetDescription(FormatText(kDescriptionRequest, host.c_str(), port, clip.c_str()));
    // The request is logged before the access check, so a denied request is logged too.
    LogRequest();
    if (!CheckAccess(FALSE))
        return;
    ReportStatus(GetDescription());
    // A failure throws to OnPlayerRead, which ends the session.
    ConnectServer(host, port);
    m_phase = EPhase::messages;
    // The player's request was for the proxy; a player that took the proxy for the server
    // spoke to the server.
    if (IsNonProxyRequest())
        SendAll(m_remoteSocket, message);
}

void CVDOLiveSession::HandleClientMessage(std::string& message) {
    const SVDOLivePort found = FindVDOLivePlayerPort(message);
    // A stream message is rewritten and the phase stays. A marked message ends the watching. A
    // message with no port passes unchanged.
    switch (found.kind) {
    case SVDOLivePort::EKind::outside:
        EndForBadProtocol(kErrorFields, GetVDOLiveMessageType(message));
        return;
    case SVDOLivePort::EKind::stream: RewriteStreamMessage(message, found); break;
    case SVDOLivePort::EKind::marked:
        // Without a stream message before it, this port is the player's: the server's
        // datagrams need a way to it.
        if (m_playerUDPSocket.GetHandle() == INVALID_SOCKET_HANDLE)
            OpenPlayerSocket(found.port);
        WriteVDOLivePlayerPort(message, found, m_serverSocketPort);
        m_phase = EPhase::relaying;
        break;
    case SVDOLivePort::EKind::none: break;
    }
    SendAll(m_remoteSocket, message);
}

void CVDOLiveSession::RewriteStreamMessage(std::string& message, const SVDOLivePort& found) {
    // Each stream message replaces the name and reopens the player socket, which OpenStreamSocket
    // closes first.
    m_streamName = found.streamName;
    OpenPlayerSocket(found.port);
    WriteVDOLivePlayerPort(message, found, m_serverSocketPort);
}

void CVDOLiveSession::OpenPlayerSocket(DWORD port) {
    // The player's address and port pass the target guard as any datagram target would.
    COutboundTargetGuard::Instance().ResolveChecked(GetClientAddress(), port,
                                                    OutboundTransport::Udp);
    // The port is recorded before the socket opens, because OnPlayerDatagram filters by it.
    m_playerUDPPort = port;
    OpenStreamSocket(m_playerUDPSocket);
}
