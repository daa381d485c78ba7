/*
 * Reads one SOCKS client's greeting and request with blocking reads under a deadline, carries out
 * CONNECT, BIND or UDP ASSOCIATE, answers, and then relays. m_phase is the shared state: greeting,
 * then request, then carryingOut, then handOverTest or relaying, or else refused or finished.
 * OnRead picks the handler from the socket and the phase. Reads look ahead with Peek, so a message
 * is taken byte-exact and what follows it stays on the connection. Finish ends the session once.
 * SendFailureReply answers only while the client still waits, so one client gets at most one
 * refusal.
 */
#include "proxies/socks/SOCKSSession.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/RequestVariables.h"
#include "engine/access/User.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/OutboundConnection.h"
#include "engine/framework/OutboundTargetGuard.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Format.h"
#include "foundation/NVDataObject.h"
#include "foundation/SocketErrorTexts.h"
#include "foundation/X1SocketException.h"
#include "platform/kernel/Clock.h"
#include "platform/net/Resolver.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/Sockets.h"
#include "proxies/socks/SOCKSTexts.h"

#include <algorithm>
#include <utility>

using namespace SOCKSFormat;
using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

IMPLEMENT_SERIAL(CSOCKSSession, CTwoEndTCPSession, 1)

namespace {

// Turns dotted text into the DWORD the reply builders take; the value starts at 0 and the parse
// result is not checked.
DWORD ParseAddress(const std::string& dotted) {
    DWORD address = 0;
    ParseDottedAddress(dotted, &address);
    return address;
}

// The address this host uses towards `address`: the route's source, found by a datagram socket
// connected to it (which sends nothing).
DWORD LocalAddressToward(DWORD address, UINT port) {
    X1Socket probe;
    probe.Create(NET_SOCK_DGRAM);
    probe.Connect(FormatDottedAddress(address), port);
    return ParseAddress(probe.GetLocalAddress());
}

}  // namespace

// Delegates with the invalid handle, so no accepted connection is attached.
CSOCKSSession::CSOCKSSession() : CSOCKSSession(INVALID_SOCKET_HANDLE) {}

CSOCKSSession::CSOCKSSession(int acceptedHandle)
    : CTwoEndTCPSession(acceptedHandle) {
    // Watched so that their notices reach OnRead, which tells the sockets apart by address.
    WatchSocket(m_listenSocket);
    WatchSocket(m_udpClientSocket);
    WatchSocket(m_udpOutsideSocket);
    SetDescription(kRequestTextInitial);
    // No target yet.
    m_request.host = kNoTarget;
    // Stands as the target until CarryOut sets the request's host and port.
    SetRemoteTarget(m_request.host, 0);
}

CSOCKSSession::~CSOCKSSession() = default;

void CSOCKSSession::SetParameters(const CSOCKSService::SOCKSSettings& settings) {
    m_settings = settings;
}

// Besides the base class's addresses, the BIND listener's local address counts as the proxy's own.
BOOL CSOCKSSession::IsOwnAddress(const std::string& text) {
    if (CTwoEndTCPSession::IsOwnAddress(text))
        return TRUE;
    if (m_listenSocket.GetHandle() == INVALID_SOCKET_HANDLE)
        return FALSE;
    // Read once from the open listener and cached for later calls.
    if (m_listenLocalAddress.empty())
        m_listenLocalAddress = m_listenSocket.GetLocalAddress();
    return m_listenLocalAddress == text ? TRUE : FALSE;
}

// Goes through SendFailureReply, so it only answers a client that has had no reply yet.
void CSOCKSSession::SendAccessDenied() { SendFailureReply(kReplyNotAllowed); }

void CSOCKSSession::GetValue(DWORD index, CNVDataObject& data) {
    switch (index) {
    case RequestSOCKSVersion: data.SetDWORD(m_request.version); break;
    case RequestSOCKSCommand: data.SetDWORD(m_request.command); break;
    case RequestSOCKSAddressType: data.SetDWORD(m_request.addressType); break;
    default: CTwoEndTCPSession::GetValue(index, data); break;
    }
}

// --- Notices ------------------------------------------------------------------------------

void CSOCKSSession::OnRead(X1Socket& socket) {
    // Late notices after Finish are dropped.
    if (m_phase == EPhase::finished)
        return;
    if (&socket == &m_clientSocket) {
        // Until a request is handled, the client's bytes are protocol messages; after that they
        // belong to OnClientData.
        if (m_phase == EPhase::greeting || m_phase == EPhase::request)
            ReceiveRequest();
        else
            OnClientData();
    } else if (&socket == &m_remoteSocket) {
        m_relay.Relay(m_remoteSocket);
    } else if (&socket == &m_udpClientSocket) {
        OnClientSideDatagram();
    } else if (&socket == &m_udpOutsideSocket) {
        OnOutsideDatagram();
    }
}

std::optional<SHandlerLines> CSOCKSSession::GetNoticeLines(ENotice notice,
                                                           const X1Socket&) const {
    switch (notice) {
    case ENotice::read: return SHandlerLines{kErrorOnReadSocket, kErrorOnReadUnknown};
    case ENotice::close: return SHandlerLines{kErrorOnCloseSocket, kErrorOnCloseUnknown};
    case ENotice::accept: return SHandlerLines{kErrorOnAcceptSocket, kErrorOnAcceptUnknown};
    case ENotice::write: break;
    }
    return std::nullopt;
}

void CSOCKSSession::OnNoticeFailure(ENotice notice, X1Socket&, const SHandlerFailure& failure) {
    // A failed accept leaves the session running.
    if (notice == ENotice::accept)
        return;
    // Only a socket failure on read gets a general-failure reply, and only if the client is still
    // unanswered.
    if (notice == ENotice::read && failure.IsSocket())
        SendFailureReply(kReplyGeneralFailure);
    Finish(kExitError);
}

void CSOCKSSession::Finish(int code) {
    // The phase guard makes a second call do nothing, so the client is not closed and the session
    // not terminated twice.
    if (m_phase == EPhase::finished)
        return;
    m_phase = EPhase::finished;
    // The graceful close with a drain time lets a reply sent just before still reach the client.
    CloseGracefullyQuietly(m_clientSocket, kClientDrainMs);
    Terminate(code);
}

// The phases in which the client still waits for a reply; SendFailureReply tests this.
bool CSOCKSSession::IsUnanswered() const {
    return m_phase == EPhase::greeting || m_phase == EPhase::request ||
           m_phase == EPhase::carryingOut;
}

bool CSOCKSSession::IsGranted() const {
    return m_phase == EPhase::handOverTest || m_phase == EPhase::relaying;
}

// --- The request --------------------------------------------------------------------------

void CSOCKSSession::ReceiveRequest() {
    // Notices stop while this method reads blocking; ResumeClient or a successful command turns
    // them back on.
    m_clientSocket.StopAsyncSelect();
    // One deadline covers every read of this message (see RemainingReadTime).
    m_readDeadline = GetTickCount64() + kReadTimeoutMs;
    // The whole message usually waits already: one look gives its version here and its
    // length to ReadMessage.
    LookAhead();
    std::string bytes;
    // When the look saw nothing, one byte is read blocking; a failed read means the client closed,
    // which is a normal end.
    if (m_ahead.empty() && !ReadMore(bytes, 1)) {
        Finish(kExitNormal);
        return;
    }
    // With a look, the version byte stays on the socket, and the parser reads it again from the
    // first byte.
    const BYTE version = static_cast<BYTE>(bytes.empty() ? m_ahead[0] : bytes[0]);
    if (version == kVersion4) {
        m_request.version = version;
        ReceiveSocks4Request(bytes);
    } else if (version == kVersion5 && m_phase == EPhase::greeting) {
        m_request.version = version;
        // False also comes after NegotiateMethod itself finished, which the phase check tells
        // apart.
        if (!NegotiateMethod(bytes)) {
            if (m_phase == EPhase::finished)
                return;  // the client went away, or none of its methods was acceptable
            WriteServiceLog(LogFormat::kLogError, "%s", kErrorNegotiation);
            SendFailureReply(kReplyNotAllowed);
            Finish(kExitError);
            return;
        }
        m_phase = EPhase::request;
        // The request then comes through a later read notice, with a new deadline.
        ResumeClient();
    } else if (version == kVersion5) {
        ReceiveSocks5Request(bytes);
    } else {
        // Not SOCKS: nothing is sent, since the client would not understand it.
        WriteServiceLog(LogFormat::kLogError, kErrorVersion, unsigned{version});
        Finish(kExitError);
    }
}

bool CSOCKSSession::NegotiateMethod(std::string& bytes) {
    std::vector<BYTE> methods;
    SSOCKSParse parsed =
        ReadMessage(bytes, [&](std::string_view b) { return ParseSocks5Greeting(b, methods); });
    // A greeting that never completes means the client closed.
    if (parsed.state != SSOCKSParse::State::complete) {
        Finish(kExitNormal);
        return false;
    }
    const BYTE method = ChooseMethod(methods, m_settings.useRFC1929 != 0);
    const std::string choice = BuildMethodReply(method);
    // The choice is sent even when it is kMethodNoAcceptable, so the client learns it must close.
    m_clientSocket.Send(choice.data(), static_cast<int>(choice.size()));
    if (method == kMethodNoAcceptable) {
        // The client closes now; no request follows to answer.
        WriteServiceLog(LogFormat::kLogError, "%s", kErrorNegotiation);
        Finish(kExitError);
        return false;
    }
    if (method == kMethodNoAuthentication)
        return true;
    Sleep(kUserPasswordPauseMs);

    std::string credentials;
    parsed = ReadMessage(credentials, [&](std::string_view b) {
        return ParseUserPassword(b, m_userName, m_password);
    });
    if (parsed.state != SSOCKSParse::State::complete) {
        Finish(kExitNormal);
        return false;
    }
    bool accepted = false;
    // accepted stays false unless the callback runs; it needs both an enabled account and a
    // matching password.
    WithUserAccount(m_userName, [&](CUser& user) {
        accepted = user.GetAccountEnabled() && user.GetPassword() == m_password;
    });
    const std::string reply =
        BuildUserPasswordReply(accepted ? kUserPasswordAccepted : kUserPasswordRefused);
    m_clientSocket.Send(reply.data(), static_cast<int>(reply.size()));
    // False makes ReceiveRequest log the failure, refuse and end with kExitError; the status reply
    // has already been sent.
    return accepted;
}

void CSOCKSSession::ReceiveSocks4Request(std::string& bytes) {
    // bytes may already hold the version byte. With one byte held, kSocks4FixedSize minus 1 more
    // are read.
    if (!ReadMore(bytes, kSocks4FixedSize - bytes.size())) {
        Finish(kExitNormal);
        return;
    }
    // The user id and its NUL must follow the fixed part. After one wait of kUserIdWaitMs with
    // nothing more, the session logs and ends with no reply.
    if (m_clientSocket.GetBytesAvailable() == 0) {
        Sleep(kUserIdWaitMs);
        if (m_clientSocket.GetBytesAvailable() == 0) {
            SetDescription(kSocks4NoUserId);
            WriteAudit(LogFormat::kAuditRequest, "%s", "");
            WriteServiceLog(LogFormat::kLogError, "%s", kSocks4NoUserId);
            ReportStatus(kSocks4NoUserId);
            Sleep(kNoUserIdPauseMs);
            Finish(kExitError);
            return;
        }
    }
    const SSOCKSParse parsed =
        ReadMessage(bytes, [&](std::string_view b) { return ParseSocks4Request(b, m_request); });
    // Set before the result is checked, so SendFailureReply still answers in the invalid case.
    m_phase = EPhase::carryingOut;
    if (parsed.state == SSOCKSParse::State::incomplete) {
        Finish(kExitNormal);
        return;
    }
    if (parsed.state == SSOCKSParse::State::invalid) {
        WriteServiceLog(LogFormat::kLogError, kErrorUserIdTooLong, unsigned{kMaxSocks4UserId});
        SendFailureReply(kReplyNotAllowed);
        Finish(kExitError);
        return;
    }
    // The SOCKS 4 user id is kept as the password.
    m_password = m_request.userId;
    CarryOut();
}

void CSOCKSSession::ReceiveSocks5Request(std::string& bytes) {
    const SSOCKSParse parsed =
        ReadMessage(bytes, [&](std::string_view b) { return ParseSocks5Request(b, m_request); });
    // As for SOCKS 4, this phase keeps the client unanswered, so the refusal below is still sent.
    m_phase = EPhase::carryingOut;
    if (parsed.state == SSOCKSParse::State::incomplete) {
        Finish(kExitNormal);
        return;
    }
    if (parsed.state == SSOCKSParse::State::invalid) {
        SendFailureReply(kReplyAddressTypeNotSupported);
        WriteServiceLog(LogFormat::kLogError, kErrorAddressType, unsigned{m_request.addressType});
        Finish(kExitError);
        return;
    }
    CarryOut();
}

void CSOCKSSession::CarryOut() {
    m_displayName = DisplayName();
    // Set before CheckAccess, so the access check sees the requested host and port.
    SetRemoteTarget(m_request.host, m_request.port);
    if (!CheckAccess(FALSE))
        return;  // refused: answered and ended
    switch (m_request.command) {
    case kCommandConnect: Connect(); return;
    case kCommandBind: Bind(); return;
    // UDP ASSOCIATE is a SOCKS 5 command; SOCKS 4 with that byte gets command-not-supported.
    case kCommandUdpAssociate:
        if (m_request.version == kVersion5) {
            UdpAssociate();
            return;
        }
        break;
    default: break;
    }
    WriteServiceLog(LogFormat::kLogError, "%s", kErrorInvalidCommand);
    SendFailureReply(kReplyCommandNotSupported);
    Finish(kExitError);
}

std::string CSOCKSSession::DisplayName() const {
    // A name a SOCKS 5 client sent is shown as sent. Otherwise a reverse lookup is used if enabled
    // and non-empty, else the dotted host.
    if (m_request.version == kVersion5 && m_request.addressType == kAddressName)
        return m_request.host;
    std::string name;
    if (m_settings.doReverseLookups != 0 && ReverseLookup(m_request.address, &name) &&
        !name.empty())
        return name;
    return m_request.host;
}

void CSOCKSSession::AnnounceRequest(const std::string& text) {
    // The description is set before the status, audit and log entries are written.
    SetDescription(text);
    ReportStatus(GetDescription());
    WriteAudit(LogFormat::kAuditRequest, "%s", "");
    WriteServiceLog(LogFormat::kLogRequest, "%s", "");
}

void CSOCKSSession::Connect() {
    AnnounceRequest(FormatText(m_request.version == kVersion4 ? kSocks4Connect : kSocks5Connect,
                               m_displayName.c_str(), m_request.port));
    // Dial on demand comes before name resolution and connecting.
    CNorvaneEngine::Instance().CheckDialFirst(this);
    m_targetAddress = COutboundTargetGuard::Instance().ResolveChecked(m_request.host, m_request.port);
    // The server is connected before the reply, because a SOCKS 5 reply names this connection's
    // local end.
    COutboundConnection::ConnectDirect(m_remoteSocket, FormatDottedAddress(m_targetAddress),
                                       m_request.port);
    // Every read notice of the server's connection is relayed at once (the client's may be
    // handed over to a web session, which reads as it goes).
    m_remoteSocket.ReadOnEveryNotice();
    m_remoteSocket.SelectEvents(FD_READ | FD_WRITE | FD_CLOSE);
    // Sets the phase before the reply leaves.
    SendSuccessReply();
    ResumeClient();
}

void CSOCKSSession::Bind() {
    AnnounceRequest(FormatText(m_request.version == kVersion4 ? kSocks4Bind : kSocks5Bind,
                               m_displayName.c_str(), m_request.port));
    CNorvaneEngine::Instance().CheckDialFirst(this);
    // The target is the host expected to connect; nothing is sent to it, so any port (0
    // too, as clients that do not know it send) is taken.
    COutboundTargetGuard::CheckHostName(m_request.host);
    // The address is needed for the reply when the listener is on every interface
    // (LocalAddressToward); an unresolved host throws WSAEINVAL.
    if (!ResolveHostAddress(m_request.host, &m_targetAddress)) {
        WSASetLastError(WSAEINVAL);
        throw new X1SocketException(WSAEINVAL, HostnameLookupFailedText(m_request.host));
    }
    // Opened with port 0, the listener's port is read back for the reply.
    OpenListener(m_listenSocket, 0, m_listenAddress);
    m_listenSocket.SelectEvents(FD_ACCEPT | FD_CLOSE);
    SendSuccessReply();
    ResumeClient();
}

void CSOCKSSession::UdpAssociate() {
    AnnounceRequest(FormatText(kSocks5UdpAssociate, m_displayName.c_str(), m_request.port));
    CNorvaneEngine::Instance().CheckDialFirst(this);
    // Until the client's first datagram, its datagrams are expected from where it said.
    m_udpClientHost = m_request.host;
    m_udpClientPort = m_request.port;
    OpenDatagramSocket(m_udpClientSocket);
    m_udpClientSocket.SelectEvents(FD_READ);
    // Only the outside socket's failure is caught; a failure of the client-side socket propagates.
    const bool outsideFailed = CatchSocketFailure([&] {
                                   OpenDatagramSocket(m_udpOutsideSocket, m_request.port);
                                   m_udpOutsideSocket.SelectEvents(FD_READ);
                               }).has_value();
    // Without it the association still relays through the client-side socket.
    if (outsideFailed)
        CloseQuietly(m_udpOutsideSocket);
    SendSuccessReply();
    ResumeClient();
}

void CSOCKSSession::ResumeClient() {
    // Turns the client's notices back on after ReceiveRequest stopped them.
    m_clientSocket.SelectEvents(FD_READ | FD_WRITE | FD_CLOSE);
}

// --- Reading ------------------------------------------------------------------------------

SSOCKSParse CSOCKSSession::ReadMessage(std::string& bytes, const Parser& parse) {
    // Loops until the parser decides. For example, with bytes empty and a look holding 05 02 00 02
    // followed by a request, parse(bytes + m_ahead) is complete with size 4. take = 4 - 0, so
    // exactly 4 bytes are read and the request stays waiting. An incomplete look takes all it saw
    // and looks again. With nothing waiting, it blocks for parsed.size bytes, or 1 byte when
    // toNul, so it never passes the NUL.
    for (;;) {
        const SSOCKSParse parsed = parse(bytes);
        if (parsed.state != SSOCKSParse::State::incomplete)
            return parsed;
        // Usually the rest of the message waits already: one look says how much of what
        // waits is the message's, and that much is taken.
        if (m_ahead.empty())
            LookAhead();
        if (!m_ahead.empty()) {
            const SSOCKSParse ahead = parse(bytes + m_ahead);
            if (ahead.state == SSOCKSParse::State::invalid)
                return ahead;
            const std::size_t take = ahead.state == SSOCKSParse::State::complete
                                         ? ahead.size - bytes.size()
                                         : m_ahead.size();
            // A short read returns the earlier incomplete result, which callers treat as the
            // client having closed.
            if (!ReadMore(bytes, take))
                return parsed;
            continue;
        }
        if (!ReadMore(bytes, parsed.toNul ? 1 : parsed.size))
            return parsed;
    }
}

void CSOCKSSession::LookAhead() {
    char waiting[kMaxMessage];
    // Peek leaves the bytes on the socket; a negative result counts as nothing waiting. At most
    // kMaxMessage bytes are seen.
    const int peeked = m_clientSocket.Peek(waiting, static_cast<int>(sizeof waiting));
    m_ahead.assign(waiting, static_cast<std::size_t>(std::max(peeked, 0)));
}

bool CSOCKSSession::ReadMore(std::string& bytes, std::size_t need) {
    // Appends to bytes and returns true only when exactly need bytes arrived; bytes is cut back to
    // what came.
    const std::size_t at = bytes.size();
    bytes.resize(at + need);
    const int count = static_cast<int>(need);
    // Bytes a look has just seen wait still: they need no second look.
    const std::size_t seen = std::exchange(m_ahead, {}).size();
    int got;
    // Enough bytes already waiting allow a plain Receive; otherwise the read blocks for the rest
    // within the time left.
    if (seen >= need || m_clientSocket.GetBytesAvailable() >= count)
        got = m_clientSocket.Receive(bytes.data() + at, count);
    else
        got = m_clientSocket.RecvFixedAmount(bytes.data() + at, count, RemainingReadTime());
    bytes.resize(at + static_cast<std::size_t>(std::max(got, 0)));
    return got == count;
}

DWORD CSOCKSSession::RemainingReadTime() const {
    const std::uint64_t now = GetTickCount64();
    // A passed deadline throws, so a client sending too slowly ends the session through the
    // exception path.
    if (now >= m_readDeadline)
        throw new X1SocketException(0, RecvFixedTimeoutText());
    return static_cast<DWORD>(m_readDeadline - now);
}

// --- Replies ------------------------------------------------------------------------------

void CSOCKSSession::SendSuccessReply() {
    // Builds the reply by command and sets the phase before sending it, so data that arrives right
    // after is handled in the new phase.
    const bool v4 = m_request.version == kVersion4;
    std::string reply;
    switch (m_request.command) {
    case kCommandConnect:
        // A SOCKS 4 grant carries zero port and address; a SOCKS 5 one carries the proxy's end of
        // the server connection.
        reply = v4 ? BuildSocks4Reply(kSocks4Granted, 0, 0)
                   : BuildSocks5Reply(kReplySucceeded, ParseAddress(m_remoteSocket.GetLocalAddress()),
                                      m_remoteSocket.GetLocalPort());
        break;
    case kCommandBind: {
        // A listener on one interface is reached there; one on every interface by the
        // address this host uses towards the expected host.
        DWORD local = ParseAddress(m_listenSocket.GetLocalAddress());
        // NET_ADDR_ANY cannot be reached, so the route's source address toward the expected host
        // is used instead.
        if (local == NET_ADDR_ANY)
            local = LocalAddressToward(m_targetAddress, m_request.port);
        const UINT port = m_listenSocket.GetLocalPort();
        reply = v4 ? BuildSocks4Reply(kSocks4Granted, port, local)
                   : BuildSocks5Reply(kReplySucceeded, local, port);
        break;
    }
    // Only UDP ASSOCIATE reaches this case. The client is sent the local address of its TCP
    // connection and the port of the client-side datagram socket.
    default:
        reply = BuildSocks5Reply(kReplySucceeded, ParseAddress(m_clientSocket.GetLocalAddress()),
                                 m_udpClientSocket.GetLocalPort());
        break;
    }
    // A CONNECT to a web port may still go to a web session (TryHandOver).
    const bool handOverTest =
        m_settings.referHTTPRequests != 0 && m_request.command == kCommandConnect &&
        (m_request.port == kHandOverPort || m_request.port == kHandOverAltPort);
    m_phase = handOverTest ? EPhase::handOverTest : EPhase::relaying;
    m_clientSocket.Send(reply.data(), static_cast<int>(reply.size()));
}

void CSOCKSSession::SendBindConnectedReply() {
    // SOCKS 4 names the accepted connection's local end; SOCKS 5 the connecting host
    // (RFC 1928), which a client may check against the host it expected.
    const std::string reply =
        m_request.version == kVersion4
            ? BuildSocks4Reply(kSocks4Granted, m_remoteSocket.GetLocalPort(),
                               ParseAddress(m_remoteSocket.GetLocalAddress()))
            : BuildSocks5Reply(kReplySucceeded, ParseAddress(m_remoteSocket.GetPeerAddress()),
                               m_remoteSocket.GetPeerPort());
    m_clientSocket.Send(reply.data(), static_cast<int>(reply.size()));
}

void CSOCKSSession::SendFailureReply(BYTE code) {
    const BYTE version = m_request.version;
    // A client that was already answered, or whose version was never read (0), gets nothing.
    if (!IsUnanswered() || (version != kVersion4 && version != kVersion5))
        return;
    // Refused is not an unanswered phase, so a second call sends nothing; SOCKS 4 ignores code and
    // always sends its one refusal.
    m_phase = EPhase::refused;
    SendQuietly(m_clientSocket, version == kVersion4 ? BuildSocks4Reply(kSocks4Refused, 0, 0)
                                                     : BuildSocks5Reply(code, 0, 0));
}
