/*
 * The web proxy's session: it gathers a browser's request head on the client socket, parses it,
 * checks access and hands it by protocol code to the HTTP path (through the cache), the FTP path
 * or an SSL tunnel, then relays body bytes and answers. m_state runs from readingRequest through
 * forwarding or relaying to finished, and Finish ends the session by Terminate at most once. Every
 * answer to the client goes through SendToClient, which marks the answer as begun so that a later
 * error page is not written into it. CloseClient then lets the client drain briefly before
 * closing. The non-proxy settings that parsing reads come from the service in SetService, or from
 * a hand-over in SetTarget.
 */
#include "proxies/web/WWWSession.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/OutboundFormat.h"
#include "engine/framework/QuietClose.h"
#include "foundation/Format.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/kernel/File.h"
#include "platform/net/Sockets.h"
#include "proxies/web/FTPControl.h"
#include "proxies/web/LocalFile.h"
#include "proxies/web/WWWService.h"
#include "proxies/web/WWWVariables.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>

using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

IMPLEMENT_SERIAL(CWWWSession, CTwoEndTCPSession, 1)

namespace {

// How long the client may still send (and have it discarded) after the proxy's last answer
// before its connection is closed: closing with unread bytes would reset the connection and
// could destroy the answer on its way.
constexpr DWORD kAnswerDrainMs = 500;

}  // namespace

// The FTP data socket is watched as well; OnRead and OnClose tell the three sockets apart by
// address.
CWWWSession::CWWWSession() { WatchSocket(m_ftpDataSocket); }

CWWWSession::CWWWSession(int acceptedHandle) : CTwoEndTCPSession(acceptedHandle) {
    WatchSocket(m_ftpDataSocket);
}

CWWWSession::~CWWWSession() = default;

// The base class is set up first; the non-proxy action, host and port come from getters. The other
// web settings are read only when the service is a CWWWService, and otherwise keep their defaults.
void CWWWSession::SetService(CService& service) {
    CTwoEndTCPSession::SetService(service);
    m_nonProxy.action = GetNonProxyRequestAction();
    m_nonProxy.host = GetNonProxyRequestHost();
    m_nonProxy.port = GetNonProxyRequestPort();
    if (const auto* web = dynamic_cast<const CWWWService*>(&service)) {
        const CWWWService::WebSettings settings = web->GetWebSettings();
        m_cacheNonProxyRequests = settings.cacheNonProxyRequests;
        m_nonProxy.prependResource = settings.prependResource;
        m_nonProxy.prependInfo = settings.prependInfo;
        m_nonProxy.redirectURL = settings.redirectURL;
        m_serverRoot = settings.serverRoot;
    }
}

// Overwrites what SetService put into m_nonProxy, including connectAddress. These settings count
// only if they are set before ParseRequest passes m_nonProxy to the parser.
void CWWWSession::SetTarget(DWORD action, const std::string& host, DWORD port,
                            DWORD cacheNonProxy, const std::string& connectAddress) {
    m_nonProxy.action = action;
    m_nonProxy.host = host;
    m_nonProxy.port = port;
    m_nonProxy.connectAddress = connectAddress;
    m_cacheNonProxyRequests = cacheNonProxy;
}

void CWWWSession::SendAccessDenied() {
    SendErrorPage(EPageStatus::forbidden, kAccessDeniedTitle, kAccessDeniedDescription);
}

void CWWWSession::GetVariable(const std::string& name, CNVDataObject& data) {
    GetWebRequestVariable(m_request, name, data);
}

void CWWWSession::GetValue(DWORD index, CNVDataObject& data) {
    if (!GetWebRequestValue(m_request, index, data))
        CTwoEndTCPSession::GetValue(index, data);
}

// A cache download still open at the end is closed as abandoned, so it is never kept as if it were
// whole.
void CWWWSession::OnEnd() {
    CloseCacheFile(CCacheDownload::EEnd::abandoned);
    m_request.headers.Clear();
    m_response.headers.Clear();
}

// --- Notices ------------------------------------------------------------------------------

void CWWWSession::OnThreadMessage(const ThreadMessage& msg) {
    // WM_TIMER thread messages go to the FTP reply timer, with wParam as its value; every other
    // message goes to the base class.
    if (msg.message == WM_TIMER) {
        OnFTPReplyTimer(static_cast<DWORD>(msg.wParam));
        return;
    }
    CTwoEndTCPSession::OnThreadMessage(msg);
}

// Log lines are given for failed read and close notices only; accept and write get none.
std::optional<SHandlerLines> CWWWSession::GetNoticeLines(ENotice notice,
                                                         const X1Socket&) const {
    switch (notice) {
    case ENotice::read: return SHandlerLines{kErrorLineOnReadSocket, kErrorLineOnReadUnknown};
    case ENotice::close: return SHandlerLines{kErrorLineOnCloseSocket, kErrorLineOnCloseUnknown};
    case ENotice::accept:
    case ENotice::write: break;
    }
    return std::nullopt;
}

// A stale cached copy is tried first. After that, only a socket failure while reading sends the
// socket error page, and every path that does not return ends with kExitError.
void CWWWSession::OnNoticeFailure(ENotice notice, X1Socket& socket,
                                  const SHandlerFailure& failure) {
    // The server failed before its head was whole: a stale copy may stand in.
    if (&socket == &m_remoteSocket && m_state == EWebState::forwarding && ServeStaleCopy())
        return;
    if (notice == ENotice::read && failure.IsSocket())
        SendSocketErrorPage(failure.text, failure.code);
    Finish(kExitError);
}

void CWWWSession::OnRead(X1Socket& socket) {
    if (IsFinished())
        return;
    // While the request is FTP, the remote socket carries the FTP control connection, so it is
    // tested before the plain HTTP remote case.
    if (&socket == &m_clientSocket)
        OnClientRead();
    else if (&socket == &m_remoteSocket && m_request.protocolCode == PROTOCOL_FTP)
        OnFTPControlRead();
    else if (&socket == &m_remoteSocket)
        OnRemoteRead();
    else if (&socket == &m_ftpDataSocket)
        OnFTPDataRead();
}

// Until the head is whole, each read adds to it; once it is whole it is parsed and dispatched in
// the same notice. After that, client bytes are relayed only for the four relaying protocols, and
// only when ClientDataGoesOn allows it.
void CWWWSession::OnClientRead() {
    switch (m_state) {
    case EWebState::readingRequest:
        if (ReceiveRequest() && ParseRequest())
            DispatchRequest();
        return;
    case EWebState::finished: return;
    default: break;
    }
    switch (m_request.protocolCode) {
    case PROTOCOL_HTTP:
    case PROTOCOL_HTTPS:
    case PROTOCOL_SSL:
    case PROTOCOL_FTP:
        // Bytes that do not go on (yet) wait on the socket; relaying starts by taking them.
        if (ClientDataGoesOn())
            RelayClientData();
        break;
    // For any other protocol, further client bytes are only logged and are not read.
    default: DebugLine(kLogAlreadyReceived, ThreadId()); break;
    }
}

void CWWWSession::OnClose(X1Socket& socket) {
    if (IsFinished())
        return;
    if (&socket == &m_clientSocket) {
        OnClientClose();
    } else if (&socket == &m_remoteSocket && m_request.protocolCode == PROTOCOL_FTP) {
        OnFTPControlClose();
        if (IsFinished())
            return;
        CloseQuietly(m_ftpDataSocket);
        CloseQuietly(m_remoteSocket);
        DebugLine(kLogServerClosed, ThreadId());
        Finish(kExitNormal);
    } else if (&socket == &m_remoteSocket) {
        OnRemoteClose();
    } else if (&socket == &m_ftpDataSocket) {
        OnFTPDataClose();
    }
}

// A close before the request head is whole ends everything. After that, only an SSL tunnel that is
// relaying passes the close on, as a half-close of the server side.
void CWWWSession::OnClientClose() {
    if (m_state != EWebState::readingRequest) {
        // The client has said all it will: its request is whole, and it waits for the answer
        // (or, in a tunnel, the server is told that no more comes).
        if (m_request.protocolCode == PROTOCOL_SSL && m_state == EWebState::relaying &&
            m_remoteSocket.IsConnected())
            m_remoteSocket.ShutdownSend();
        return;
    }
    CloseQuietly(m_remoteSocket);
    CloseQuietly(m_ftpDataSocket);
    CloseQuietly(m_clientSocket);
    DebugLine(kLogClientClosed, ThreadId());
    Finish(kExitNormal);
}

// errorLine may be null when the caller has already logged the failure.
void CWWWSession::EndOnSocketError(const SHandlerFailure& failure, const char* errorLine) {
    if (errorLine != nullptr)
        ErrorLine(errorLine, failure.text.c_str());
    SendSocketErrorPage(failure.text, failure.code);
    Finish(kExitError);
}

// Allocated once, on first use, and shared by relaying and file sending.
char* CWWWSession::RelayBuffer() {
    if (m_relayBuffer.empty())
        m_relayBuffer.resize(kRelayBufferSize);
    return m_relayBuffer.data();
}

// --- Request half -------------------------------------------------------------------------

bool CWWWSession::ReceiveRequest() {
    // Takes one Receive per notice. A result of zero or less means nothing arrived here, and
    // closing is left to OnClose.
    char buffer[kReceiveBufferSize];
    int received = 0;
    if (const std::optional<SHandlerFailure> failure =
            CatchSocketFailure([&] { received = m_clientSocket.Receive(buffer, sizeof buffer); })) {
        DebugLine(kLogReceiveSocketError, ThreadId());
        EndOnSocketError(*failure, nullptr);
        return false;
    }
    if (received <= 0)
        return false;
    switch (m_requestCollector.Append(buffer, static_cast<std::size_t>(received))) {
    case CRequestCollector::incomplete:
        // The head must be whole in time, however slowly its bytes come.
        StartMessageDeadline(kRequestHeadSeconds);
        DebugLine("%s", kLogMoreToCome);
        return false;
    case CRequestCollector::tooLarge:
        ErrorLine("%s", kErrorLineMalformed);
        SendErrorPage(EPageStatus::badRequest, kMalformedRequestTitle,
                      kMalformedRequestDescription);
        Finish(kExitNormal);
        return false;
    case CRequestCollector::complete: break;
    }
    EndMessageDeadline();
    // These are the bytes that came after the head. A POST keeps them as its body, and SendRequest
    // sends them along with the head.
    m_requestBody = m_requestCollector.TakeBody();
    if (!m_requestBody.empty())
        DebugLine(kLogResourceData, static_cast<unsigned>(m_requestBody.size()));
    m_state = EWebState::forwarding;
    DebugLine(kLogReceivedRequest, ThreadId());
    return true;
}

// Returns true only for proceed. Every other result sends its own answer and finishes here, so
// DispatchRequest never runs for it.
bool CWWWSession::ParseRequest() {
    DebugLine(kLogParsingRequest, ThreadId());
    const EParseResult result =
        ::ParseRequest(m_requestCollector.GetHead(), m_requestBody, m_nonProxy, m_request);
    switch (result) {
    case EParseResult::proceed:
        // The body relay is built from the parsed request, so it frames the body by
        // request.bodyKind and bodyLength.
        m_bodyRelay.emplace(m_request);
        return true;
    case EParseResult::malformed:
        ErrorLine("%s", kErrorLineMalformed);
        SendErrorPage(EPageStatus::badRequest, kMalformedRequestTitle,
                      kMalformedRequestDescription);
        break;
    case EParseResult::redirect:
        SendToClient(m_request.answer);
        CloseClient();
        break;
    case EParseResult::internalResource:
        SendLocalFile(kEngineFolder, m_request.localFile);
        DebugLine(kLogSentResource, m_request.localFile.c_str(), ThreadId());
        break;
    case EParseResult::serverRootFile:
        SendLocalFile(m_serverRoot, m_request.localFile);
        break;
    case EParseResult::accessDenied:
        SendErrorPage(EPageStatus::forbidden, kAccessDeniedTitle, kAccessDeniedDescription);
        break;
    case EParseResult::unsupportedCoding:
        ErrorLine(kErrorLineProtocol, ("Transfer-Encoding: " + m_request.answer).c_str());
        SendErrorPage(EPageStatus::notImplemented, kProtocolErrorTitle, kProtocolErrorDescription);
        break;
    }
    Finish(kExitNormal);
    return false;
}

void CWWWSession::DispatchRequest() {
    std::string target = m_request.method + " " + m_request.fullURL;
    if (!m_request.query.empty())
        target += "?" + m_request.query;
    SetDescription(target);
    SetRemoteTarget(m_request.host, m_request.port);
    ReportStatus(target);
    WriteAudit(LogFormat::kAuditRequest, "%s", "");
    WriteServiceLog(LogFormat::kLogRequest, "%s", "");
    if (!CheckAccess(FALSE)) {
        m_state = EWebState::finished;  // refused: the page went out and the session was terminated
        return;
    }
    switch (m_request.protocolCode) {
    case PROTOCOL_HTTPS:
        // The proxy speaks no TLS itself: an https URL goes out only to an upstream HTTP proxy,
        // never in clear text to its server.
        if (GetUpstream().ConnectMethod != OutboundFormat::kMethodHttpProxy) {
            RefuseProtocol();
            break;
        }
        [[fallthrough]];
    case PROTOCOL_HTTP:
        CheckCache();
        HTTPProcessRequest();
        break;
    case PROTOCOL_FTP: FTPProcessRequest(); break;
    case PROTOCOL_SSL: SSLPreProcessRequest(); break;
    default: RefuseProtocol(); break;
    }
}

void CWWWSession::RefuseProtocol() {
    SendErrorPage(EPageStatus::notImplemented, kProtocolErrorTitle, kProtocolErrorDescription);
    ErrorLine(kErrorLineProtocol, GetProtocolName(m_request.protocolCode));
    Finish(kExitNormal);
}

// The choice follows the cache state that CheckCache set. A revalidation with recheckAfter answers
// from the copy and then rechecks; not-modified or serve answer from the copy; not-cached has its
// own answer; anything else goes to the server.
void CWWWSession::HTTPProcessRequest() {
    if (m_cacheState == kCacheRevalidate && m_cacheCheck.recheckAfter) {
        AnswerThenRecheck();
    } else if (m_cacheState == kCacheNotModified || m_cacheState == kCacheServe) {
        AnswerFromCopy(kErrorLineCacheMissing);
    } else if (m_cacheState == kCacheNotCached) {
        AnswerNotCached();
    } else {
        SendRequest();
    }
}

void CWWWSession::SendRequest() {
    const std::optional<SHandlerFailure> failure = CatchSocketFailure([&] {
        DebugLine(kLogSendingRequest, ThreadId());
        ++m_remoteConnection;
        // A socket failure anywhere in this block first tries a stale copy, and only then sends
        // the error page.
        m_requestTime = std::time(nullptr);  // the request's time for the age of what it brings
        ConnectToServer(m_remoteSocket, m_request.connectHost, m_request.port,
                        FD_READ | FD_WRITE | FD_CLOSE);
        // Every read notice of the server's connection is received (or relayed) at once.
        m_remoteSocket.ReadOnEveryNotice();
        m_state = EWebState::forwarding;

        const bool throughHTTPProxy =
            GetUpstream().ConnectMethod == OutboundFormat::kMethodHttpProxy;
        std::string head = BuildOutboundHead(m_request, throughHTTPProxy);
        // An ftp:// URL fetched through an upstream HTTP proxy is answered in HTTP.
        if (throughHTTPProxy && m_request.protocolCode == PROTOCOL_FTP)
            m_request.protocolCode = PROTOCOL_HTTP;
        // The body bytes that came with the head go in the same send.
        if (!m_bodyRelay)
            m_bodyRelay.emplace(m_request);
        // A moved-from string has an unspecified value, so clear() leaves no body that could be
        // sent a second time.
        const std::string body = std::move(m_requestBody);
        m_requestBody.clear();
        // The first body bytes pass through the relay like every later block, so the relay's count
        // and chunk state include them. A malformed body is refused before anything is sent.
        head += m_bodyRelay->Pass(body);
        if (m_bodyRelay->IsMalformed()) {
            RefuseBody();
            return;
        }
        m_remoteSocket.Send(head.data(), static_cast<int>(head.size()));
        // Client bytes that waited on the socket while the connection came up are taken now.
        if (ClientDataGoesOn())
            RelayClientData();
    });
    if (failure && !ServeStaleCopy())
        EndOnSocketError(*failure, kErrorLineProcessRequest);
}

// While an FTP control connection exists, client bytes go on only during an upload. Otherwise they
// go on only while forwarding or relaying, and only as the body relay allows.
bool CWWWSession::ClientDataGoesOn() const {
    if (m_request.protocolCode == PROTOCOL_FTP && m_ftp)
        return m_ftpPhase == EFTPPhase::uploading;
    if (m_state != EWebState::forwarding && m_state != EWebState::relaying)
        return false;
    return m_bodyRelay && m_bodyRelay->RelaysClientData();
}

// Reads at most kReadRoundsPerNotice blocks per call. A read shorter than the buffer means the
// socket is empty for now, so the loop stops early. For example, a full block followed by a short
// one takes two rounds.
void CWWWSession::RelayClientData() {
    const bool toData = m_request.protocolCode == PROTOCOL_FTP && m_ftp;
    if (!toData && !m_remoteSocket.IsConnected())
        return;  // kept on the socket until the server connection is up
    if (m_request.protocolCode == PROTOCOL_SSL && m_state == EWebState::relaying) {
        m_relay.Relay(m_clientSocket);  // a tunnel's bytes go on unread
        return;
    }
    char* buffer = RelayBuffer();
    for (int round = 0; round < kReadRoundsPerNotice && !IsFinished(); ++round) {
        const int received = m_clientSocket.Receive(buffer, static_cast<int>(kRelayBufferSize));
        if (received <= 0)
            return;
        const std::string_view bytes(buffer, static_cast<std::size_t>(received));
        if (toData) {
            SendUploadData(bytes);
        } else {
            const std::string_view send = m_bodyRelay ? m_bodyRelay->Pass(bytes) : bytes;
            if (m_bodyRelay && m_bodyRelay->IsMalformed()) {
                RefuseBody();
                return;
            }
            if (!send.empty())
                m_remoteSocket.Send(send.data(), static_cast<int>(send.size()));
        }
        if (static_cast<std::size_t>(received) < kRelayBufferSize)
            return;
    }
}

// Called from SendRequest and RelayClientData when the body relay reports a malformed body.
void CWWWSession::RefuseBody() {
    // The server has the body only up to the last whole chunk: it never sees it end.
    CloseQuietly(m_remoteSocket);
    ErrorLine("%s", kErrorLineMalformed);
    SendErrorPage(EPageStatus::badRequest, kMalformedRequestTitle, kMalformedRequestDescription);
    Finish(kExitNormal);
}

// --- Connections --------------------------------------------------------------------------

void CWWWSession::ConnectToServer(X1Socket& socket, const std::string& host, UINT port,
                                  unsigned mask) {
    // The engine's dial check runs before each connection to a server or FTP data port.
    CNorvaneEngine::Instance().CheckDialFirst(this);
    ConnectAndSelect(socket, host, port, mask);
}

void CWWWSession::ConnectAndSelect(X1Socket& socket, const std::string& host, UINT port,
                                   unsigned mask) {
    ConnectRemote(socket, host, port);
    socket.SelectEvents(mask);
}

// --- Answers ------------------------------------------------------------------------------

void CWWWSession::SendToClient(std::string_view bytes) {
    // Nothing reaches the client while m_recheckingAlone is set. Setting m_answerBegun keeps
    // SendErrorPage from writing a page into an answer that has already started.
    if (bytes.empty() || m_recheckingAlone)
        return;
    m_answerBegun = true;
    m_clientSocket.Send(bytes.data(), static_cast<int>(bytes.size()));
}

void CWWWSession::SendLastToClient(std::string_view bytes) {
    CatchSocketFailure([&] { SendToClient(bytes); });
}

// Unlike SendToClient this does not mark the answer as begun, so an error page can still follow
// it.
void CWWWSession::SendInterimToClient(std::string_view bytes) {
    if (m_recheckingAlone)
        return;
    m_clientSocket.Send(bytes.data(), static_cast<int>(bytes.size()));
}

// The page is sent only if no answer has begun, but the client is closed either way.
void CWWWSession::SendErrorPage(EPageStatus status, std::string_view title,
                                std::string_view description) {
    if (!m_answerBegun)
        SendLastToClient(BuildErrorPage(status, title, description));
    CloseClient();
}

void CWWWSession::CloseClient() {
    CloseGracefullyQuietly(m_clientSocket, kAnswerDrainMs, ClientRequestTaken());
}

// False when the request never got a body relay, that is, when it did not parse to proceed.
// Otherwise true when the request has no body or the relay has taken all of it.
bool CWWWSession::ClientRequestTaken() const {
    return m_bodyRelay && (m_request.bodyKind == EBodyKind::none || m_bodyRelay->IsComplete());
}

void CWWWSession::SendErrorPage(EPageStatus status, const SErrorText& title,
                                const SErrorText& description) {
    SendErrorPage(status, ReadErrorText(title), ReadErrorText(description));
}

void CWWWSession::SendSocketErrorPage(const std::string& text, int code) {
    SendErrorPage(SocketErrorStatus(code), ReadErrorText(kSocketErrorTitle), text);
}

// A file that cannot be opened is answered with a 404 file-access page.
void CWWWSession::SendLocalFile(const std::string& folder, const std::string& relative) {
    CLocalFile file;
    if (!file.Open(folder, relative)) {
        SendErrorPage(EPageStatus::notFound, kFileAccessDeniedTitle, kFileAccessDeniedDescription);
        return;
    }
    SendHeadAndFile(file.BuildHead(std::time(nullptr)), file.GetHandle(), file.GetSize());
    DebugLine(kLogServedFile, file.GetPath().c_str(), ThreadId());
    file.Close();
    CloseClient();
}

// The head and the first block of the file go in one send. An empty file skips the loop, so the
// head is sent alone by the last two lines.
void CWWWSession::SendHeadAndFile(std::string head, int file, std::uint64_t size) {
    char* buffer = RelayBuffer();
    std::uint64_t offset = 0;
    bool headSent = false;
    while (offset < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kRelayBufferSize, size - offset));
        const std::int64_t got = ReadFileAt(file, buffer, want, offset);
        if (got <= 0)
            break;  // the file is shorter than it was: the client sees the body end short
        const std::string_view block(buffer, static_cast<std::size_t>(got));
        if (!headSent) {
            head.append(block);
            SendToClient(head);
            headSent = true;
        } else {
            SendToClient(block);
        }
        offset += static_cast<std::uint64_t>(got);
    }
    if (!headSent)
        SendToClient(head);
}

// The test makes repeated calls harmless. A state set to finished without this call, as when
// access is refused in DispatchRequest, also keeps Terminate from running again here.
void CWWWSession::Finish(int code) {
    if (m_state == EWebState::finished)
        return;
    m_state = EWebState::finished;
    Terminate(code);
}

// The text is formatted first and then logged through "%s", so a "%" in it is never read as a
// format again.
void CWWWSession::DebugLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    WriteServiceLog(LogFormat::kLogDebug, "%s", text.c_str());
}

void CWWWSession::ErrorLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    WriteServiceLog(LogFormat::kLogError, "%s", text.c_str());
}
