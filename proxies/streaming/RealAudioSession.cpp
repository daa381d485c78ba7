/*
 * Runs one RealAudio control connection through its states, keeping the current one in
 * m_clientState. Client TCP bytes are first collected in m_clientPending and parsed as control
 * packets. A connect or non-proxy answer then moves the client either to the blind relay (m_relay)
 * or to message watching (m_clientMessages). Server bytes pass through m_serverGreeting until it
 * reports raw, which sets m_serverRaw. The two UDP sockets are opened only when a watched client
 * message names a port, and they forward datagrams between the server's address and the client's
 * address. Only ConnectRequested and AnswerNonProxyRequest connect the remote socket, and they run
 * before any state that sends to it.
 */
#include "proxies/streaming/RealAudioSession.h"

#include "engine/LogFormat.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "foundation/Format.h"
#include "platform/net/Sockets.h"
#include "proxies/streaming/RealAudioFormat.h"

using namespace RealAudioFormat;
using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;
using LogFormat::kLogDebug;
using LogFormat::kLogError;

IMPLEMENT_SERIAL(CRealAudioSession, CStreamingSession, 1)

CRealAudioSession::CRealAudioSession() {
    // Both datagram sockets are registered while still closed, and each constructor does the same.
    // They only produce read notices once OpenStreamSocket has opened them and selected FD_READ.
    WatchSocket(m_DataUDPSocket);
    WatchSocket(m_RobustUDPSocket);
    SetDescription(kDescriptionStart);
}

CRealAudioSession::CRealAudioSession(int acceptedHandle) : CStreamingSession(acceptedHandle) {
    WatchSocket(m_DataUDPSocket);
    WatchSocket(m_RobustUDPSocket);
    SetDescription(kDescriptionStart);
}

DWORD CRealAudioSession::GetClientBytesSent() const {
    return CStreamingSession::GetClientBytesSent() + m_DataUDPSocket.GetBytesSent();
}

DWORD CRealAudioSession::GetClientBytesReceived() const {
    return CStreamingSession::GetClientBytesReceived() + m_RobustUDPSocket.GetBytesReceived();
}

// DWORD addition wraps modulo 2^32, like the counts it adds.
DWORD CRealAudioSession::GetRemoteBytesSent() const {
    return CStreamingSession::GetRemoteBytesSent() + m_RobustUDPSocket.GetBytesSent();
}

DWORD CRealAudioSession::GetRemoteBytesReceived() const {
    return CStreamingSession::GetRemoteBytesReceived() + m_DataUDPSocket.GetBytesReceived();
}

std::optional<SHandlerLines> CRealAudioSession::GetNoticeLines(ENotice notice,
                                                               const X1Socket& socket) const {
    if (notice == ENotice::close)
        return SHandlerLines{kOnCloseSocket, kOnCloseUnknown};
    // Sockets are told apart by address, not by handle. Any socket that is none of data, robust or
    // client gets the server's line.
    const char* socketLine = &socket == &m_DataUDPSocket     ? kOnReadDataSocket
                             : &socket == &m_RobustUDPSocket ? kOnReadRobustSocket
                             : &socket == &m_clientSocket    ? kOnReadClientSocket
                                                             : kOnReadServerSocket;
    return SHandlerLines{socketLine, kOnReadUnknown};
}

// --- Notices --------------------------------------------------------------------------------

void CRealAudioSession::OnRead(X1Socket& socket) {
    // Once Finish has run, notices are ignored, so nothing reads from sockets it has closed.
    if (IsEnding())
        return;
    // A read on any of the four sockets restarts the idle timer, including a datagram that is then
    // dropped.
    ResetIdleTimer();
    if (&socket == &m_DataUDPSocket)
        OnDataDatagram();
    else if (&socket == &m_RobustUDPSocket)
        OnRobustDatagram();
    else if (&socket == &m_clientSocket)
        OnClientRead();
    else if (&socket == &m_remoteSocket)
        OnServerRead();
}

void CRealAudioSession::OnDataDatagram() {
    std::string datagram, host;
    UINT port = 0;
    // The sender's port is not checked, only its host. The forward is skipped while
    // m_clientDataPort is 0, that is, before the client's data-port message.
    if (ReceiveDatagram(m_DataUDPSocket, kBlock, datagram, host, port) &&
        host == GetServerAddress())
        ForwardDatagram(m_DataUDPSocket, datagram, GetClientAddress(), m_clientDataPort);
}

void CRealAudioSession::OnRobustDatagram() {
    std::string datagram, host;
    UINT port = 0;
    // m_serverRobustPort stays 0 until the server's greeting is rewritten, and ForwardDatagram
    // drops datagrams sent to port 0.
    if (ReceiveDatagram(m_RobustUDPSocket, kBlock, datagram, host, port) &&
        host == GetClientAddress())
        ForwardDatagram(m_RobustUDPSocket, datagram, GetServerAddress(), m_serverRobustPort);
}

void CRealAudioSession::OnClientRead() {
    switch (m_clientState) {
    case EClientState::proxyCheck:
    case EClientState::commands:
        // A packet can span several reads, so bytes are appended to m_clientPending. Parsing runs
        // only when this read brought at least one byte.
        if (ReceiveBlock(m_clientSocket, m_clientPending, kBlock) > 0)
            ReadPackets();
        break;
    // The relay reads the socket itself, so nothing is received here.
    case EClientState::raw: m_relay.Relay(m_clientSocket); break;
    case EClientState::messages: {
        std::string block;
        if (ReceiveBlock(m_clientSocket, block, kBlock) > 0)
            HandleClientMessages(block);
        break;
    }
    }
}

// Until the greeting reports raw, server bytes may be rewritten before they reach the client.
void CRealAudioSession::OnServerRead() {
    if (m_serverRaw) {
        m_relay.Relay(m_remoteSocket);
        return;
    }
    std::string block;
    if (ReceiveBlock(m_remoteSocket, block, kBlock) > 0)
        HandleServerMessages(block);
}

// --- Control packets ------------------------------------------------------------------------

void CRealAudioSession::ReadPackets() {
    const std::optional<SHandlerFailure> failure =
        RunGuarded({kReadPacketSocket, kReadPacketUnknown}, [&] {
            // The loop stops when the state leaves commands, the session ends, or no whole packet
            // is left.
            while (IsTakingCommands() && !IsEnding() && ReadPacket()) {
            }
        });
    if (failure) {
        // Only a socket failure gets a failed-status packet with its text. Any other failure ends
        // the session without an answer.
        if (failure->IsSocket())
            SendQuietly(m_clientSocket, BuildRealAudioStatusPacket(kStatusFailed, failure->text));
        Finish(kExitError);
        return;
    }
    // While commands are still taken, the leftover bytes are a partial packet and stay pending.
    if (IsEnding() || IsTakingCommands())
        return;
    // What the client sent after its last packet belongs to the next state.
    const std::string rest = std::move(m_clientPending);
    // A moved-from string is only valid in an unspecified state, so clear() makes m_clientPending
    // empty for sure.
    m_clientPending.clear();
    if (m_clientState == EClientState::raw)
        SendAll(m_remoteSocket, rest);
    else
        HandleClientMessages(rest);
}

bool CRealAudioSession::IsTakingCommands() const {
    return m_clientState == EClientState::proxyCheck || m_clientState == EClientState::commands;
}

bool CRealAudioSession::ReadPacket() {
    if (m_clientState == EClientState::proxyCheck) {
        if (m_clientPending.size() < kPacketHeaderSize)
            return false;
        // The state moves on before the check, so the proxy check is made once, on the first
        // kPacketHeaderSize bytes.
        m_clientState = EClientState::commands;
        if (!SpeaksRealAudioProxyProtocol(m_clientPending)) {
            AnswerNonProxyRequest();
            // Nothing was erased from m_clientPending. If the request is forwarded, ReadPackets
            // hands all the client's bytes, header included, to HandleClientMessages.
            return false;
        }
    }
    const SRealAudioPacket packet = ParseRealAudioPacket(m_clientPending);
    switch (packet.result) {
    // The bytes stay pending until a later read completes the packet.
    case SRealAudioPacket::EResult::incomplete: return false;
    case SRealAudioPacket::EResult::zeroLength:
        EndForBadProtocol("%s", kErrorZeroLength);
        return false;
    case SRealAudioPacket::EResult::textTooLong:
        EndForBadProtocol(kErrorTextTooLong, packet.command, packet.length - 1u,
                          static_cast<unsigned>(kTextArea - 1));
        return false;
    case SRealAudioPacket::EResult::packet: break;
    }
    // Bytes are consumed only for a whole, valid packet.
    m_clientPending.erase(0, packet.consumed);
    HandlePacket(packet);
    return true;
}

void CRealAudioSession::HandlePacket(const SRealAudioPacket& packet) {
    switch (packet.command) {
    case kCommandConnect: ConnectRequested(); break;
    case kCommandHello:
        // Hello, server-port and TCP-mode packets without data are ignored.
        if (!packet.hasData)
            break;
        if (packet.value == kHelloVersion)
            SendAll(m_clientSocket, kHelloAnswer);
        else
            Finish(kExitError);
        break;
    case kCommandServerName:
        m_serverName = packet.text;
        // Name and port may come in either order. Each packet resets the target with whatever the
        // other value is, possibly port 0.
        SetRemoteTarget(m_serverName, m_serverPort);
        SetDescription(FormatText(kDescriptionServer, m_serverName.c_str()));
        ReportStatus(GetDescription());
        // Every server-name packet logs a request line, so a repeated name logs again.
        LogRequest();
        WriteServiceLog(kLogDebug, kDebugServerName, m_serverName.c_str());
        break;
    case kCommandServerPort:
        if (!packet.hasData)
            break;
        m_serverPort = packet.value;
        SetRemoteTarget(m_serverName, m_serverPort);
        WriteServiceLog(kLogDebug, kDebugServerPort, m_serverPort);
        break;
    case kCommandClientPortOffset:
        // The offset is only logged, never kept.
        if (packet.hasData)
            WriteServiceLog(kLogDebug, kDebugClientPortOffset, static_cast<unsigned>(packet.value));
        break;
    case kCommandTCPMode:
        if (!packet.hasData)
            break;
        // Any nonzero value turns TCP mode on. It takes effect only at the connect.
        m_tcpMode = packet.value != 0;
        WriteServiceLog(kLogDebug, "%s", kDebugTCPMode);
        break;
    case kCommandStatus: WriteServiceLog(kLogDebug, kDebugStatus, packet.text.c_str()); break;
    default:
        WriteServiceLog(kLogDebug, kDebugUnknownCommand, static_cast<unsigned>(packet.command));
        break;
    }
}

void CRealAudioSession::AnswerNonProxyRequest() {
    MarkNonProxyRequest();
    // Any action other than forward refuses with a bad-request status and ends with the normal
    // code.
    if (GetNonProxyRequestAction() != kNonProxyForward) {
        SendStatus(kStatusBadRequest, kBadInfoPassed);
        WriteServiceLog(kLogError, "%s", kErrorNonProxy);
        Finish(kExitNormal);
        return;
    }
    const std::string host = GetNonProxyRequestHost();
    const UINT port = GetNonProxyRequestPort();
    SetRemoteTarget(host, port);
    if (!CheckAccess(FALSE))
        return;
    // Failure throws back to ReadPackets. The state changes only after the connect succeeded.
    ConnectServer(host, port);
    m_clientState = EClientState::messages;
    SetDescription(FormatText(kDescriptionServerPort, host.c_str(), port));
    ReportStatus(GetDescription());
    LogRequest();
}

void CRealAudioSession::ConnectRequested() {
    // Both are needed. For example, a server name with no port packet leaves port 0 and is
    // refused.
    if (m_serverName.empty() || m_serverPort == 0) {
        SendStatus(kStatusBadRequest, kBadInfoPassed);
        WriteServiceLog(kLogError, "%s", kErrorNoServer);
        Finish(kExitNormal);
        return;
    }
    if (!CheckAccess(FALSE))
        return;
    // The OK status is sent only after the connect returned, so a failed connect answers with the
    // failed status from ReadPackets instead.
    ConnectServer(m_serverName, m_serverPort);
    SendStatus(kStatusOK, kConnectedOK);
    // In TCP mode both directions go raw at once, and the server greeting is never watched.
    if (m_tcpMode) {
        m_clientState = EClientState::raw;
        m_serverRaw = true;
    } else {
        m_clientState = EClientState::messages;
    }
}

void CRealAudioSession::SendStatus(BYTE code, std::string_view text) {
    SendAll(m_clientSocket, BuildRealAudioStatusPacket(code, text));
}

// --- Watched messages -----------------------------------------------------------------------

void CRealAudioSession::HandleClientMessages(std::string_view bytes) {
    std::string out;
    // Feed calls back OpenClientPort and MessageForwarded on this session and writes the bytes to
    // forward into out.
    m_clientMessages.Feed(bytes, out, *this);
    SendAll(m_remoteSocket, out);
    // Once the watcher is raw, later client reads go through the relay.
    if (m_clientMessages.IsRaw())
        m_clientState = EClientState::raw;
}

WORD CRealAudioSession::OpenClientPort(WORD id, WORD clientPort) {
    // A repeated message replaces the socket the earlier one made.
    if (id == kMessageDataPort) {
        m_clientDataPort = clientPort;
        return OpenStreamSocket(m_DataUDPSocket);
    }
    // The robust socket's port is kept so HandleServerMessages can pass it to the greeting.
    m_robustSocketPort = OpenStreamSocket(m_RobustUDPSocket);
    return m_robustSocketPort;
}

void CRealAudioSession::MessageForwarded(WORD id, WORD length, std::size_t taken) {
    WriteServiceLog(kLogDebug, kDebugClientMessage, static_cast<unsigned>(id),
                    static_cast<unsigned>(length), static_cast<unsigned>(taken));
}

void CRealAudioSession::HandleServerMessages(std::string_view bytes) {
    const WORD proxyRobustPort =
        m_RobustUDPSocket.GetHandle() == INVALID_SOCKET_HANDLE ? 0 : m_robustSocketPort;
    std::string out;
    // An answer comes back only once the greeting has been read. A rewritten one names the
    // server's robust port for the client's datagrams.
    if (const auto answer = m_serverGreeting.Feed(bytes, out, proxyRobustPort)) {
        if (answer->rewritten) {
            m_serverRobustPort = answer->serverRobustPort;
        } else if (!answer->robustOffered) {
            WriteServiceLog(kLogDebug, "%s", kDebugNoRobust);
            // With no robust port offered, the socket is closed, and its datagrams are no longer
            // forwarded.
            CloseQuietly(m_RobustUDPSocket);
        }
    }
    SendAll(m_clientSocket, out);
    // m_serverRaw changes only after this block's output has been sent.
    m_serverRaw = m_serverGreeting.IsRaw();
}
