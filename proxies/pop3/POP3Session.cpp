/*
 * Runs one POP3 proxy connection through the phases held in m_phase. Before the log-on, the
 * client's lines are parsed one at a time. After an accepted USER line the server is connected and
 * its first line is awaited. After that, both directions are relayed through m_relay. OnClientRead
 * answers CAPA, QUIT and bad lines itself; ConnectServer runs the access check and dial on demand
 * and connects; LogOnToServer sends the rewritten USER line after a positive greeting. A close
 * from the server ends the session with code 0, a close from the client with code 1.
 */
#include "proxies/pop3/POP3Session.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/RequestVariables.h"
#include "engine/framework/DisplayText.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/OutboundConnection.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/SocketRelay.h"
#include "foundation/Format.h"
#include "foundation/NVDataObject.h"
#include "proxies/pop3/POP3Format.h"

#include <string_view>

using namespace POP3Format;
using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

IMPLEMENT_SERIAL(CPOP3Session, CTwoEndTCPSession, 1)

namespace {

// Makes one Send of exactly the view's length, so a char-array constant goes out without its
// terminating NUL.
void SendText(X1Socket& socket, std::string_view text) {
    socket.Send(text.data(), static_cast<int>(text.size()));
}

}  // namespace

CPOP3Session::CPOP3Session() { SetDescription(kDescriptionStart); }

CPOP3Session::CPOP3Session(int acceptedHandle, char delimiter)
    : CTwoEndTCPSession(acceptedHandle), m_delimiter(delimiter) {
    SetDescription(kDescriptionStart);
}

void CPOP3Session::SendAccessDenied() { AnswerAndClose(kAccessDenied); }

void CPOP3Session::GetValue(DWORD id, CNVDataObject& value) {
    // Only the POP3 user name is answered here, taken from the last parsed log-on; every other id
    // goes to the base session.
    if (id == RequestPOP3UserName)
        value.SetString(m_logon.user);
    else
        CTwoEndTCPSession::GetValue(id, value);
}

void CPOP3Session::Initialize() {
    // If the greeting cannot be sent, the session ends with code 1 before any client line is read.
    if (CatchSocketFailure([&] { SendText(m_clientSocket, kGreeting); }))
        Terminate(kExitError);
}

// --- Notices ------------------------------------------------------------------------------

std::optional<SHandlerLines> CPOP3Session::GetNoticeLines(ENotice notice,
                                                          const X1Socket&) const {
    if (notice == ENotice::close)
        return SHandlerLines{kLogOnCloseSocket, kLogOnCloseUnknown};
    return SHandlerLines{kLogOnReadSocket, kLogOnReadUnknown};
}

void CPOP3Session::OnNoticeFailure(ENotice notice, X1Socket& socket,
                                   const SHandlerFailure& failure) {
    // Only a socket failure while reading before relaying gets a "-ERR" line with the failure's
    // text, made fit for display. Once relaying has started, nothing of the proxy's own is added
    // to the stream.
    if (notice == ENotice::read && failure.IsSocket() && m_phase != EPhase::relaying)
        AnswerAndClose(FormatText(kFailed, SanitizeDisplayText(failure.text).c_str()));
    CTwoEndTCPSession::OnNoticeFailure(notice, socket, failure);
}

void CPOP3Session::OnRead(X1Socket& socket) {
    ResetIdleTimer();
    if (&socket == &m_clientSocket)
        OnClientRead();
    else if (&socket == &m_remoteSocket)
        OnServerRead();
}

void CPOP3Session::OnClose(X1Socket& socket) {
    if (&socket == &m_clientSocket) {
        // While relaying, what the client sent before closing is passed to the server first;
        // before relaying, it is left unread.
        if (m_phase == EPhase::relaying)
            m_relay.Drain(m_clientSocket);
        CloseQuietly(m_clientSocket);
        // The server connection is closed gracefully, with the 500 ms drain, only if it was ever
        // connected.
        if (m_remoteSocket.IsConnected())
            CloseGracefullyQuietly(m_remoteSocket, kCloseDrainMs);
        Terminate(kExitError);
    } else if (&socket == &m_remoteSocket) {
        // The server closing is the normal end: its last bytes are drained to the client, and the
        // client is then closed gracefully.
        m_relay.Drain(m_remoteSocket);
        CloseGracefullyQuietly(m_clientSocket, kCloseDrainMs);
        CloseQuietly(m_remoteSocket);
        Terminate(kExitNormal);
    }
}

// --- Client -------------------------------------------------------------------------------

void CPOP3Session::OnClientRead() {
    if (m_phase == EPhase::relaying) {
        m_relay.Relay(m_clientSocket);
        return;
    }
    // Until the server has the log-on, the client's bytes wait on its socket.
    if (m_phase == EPhase::serverGreeting)
        return;
    // A notice with no bytes waiting is ignored rather than starting a line read that could wait
    // up to 30 seconds.
    if (m_clientSocket.GetBytesAvailable() == 0)
        return;
    const std::optional<EPOP3Logon> outcome = ParseUser();
    if (!outcome)
        return;  // the client closed in the middle of its line
    // After CAPA, a command that is not USER, or a bad port, the session stays open for another
    // line. After QUIT, a rejected line or a bad user name, the client is answered and closed and
    // the session ends.
    switch (*outcome) {
    case EPOP3Logon::capability: SendText(m_clientSocket, kCapaReply); break;
    case EPOP3Logon::notUser:
        SendText(m_clientSocket, FormatText(kSendUserFirst, m_delimiter));
        break;
    case EPOP3Logon::badPort: SendText(m_clientSocket, kBadPort); break;
    case EPOP3Logon::quit:
        AnswerAndClose(kQuitReply);
        Terminate(kExitNormal);
        break;
    case EPOP3Logon::rejected:
        // A rejected non-proxy request is logged with the client's line, then answered like a bad
        // user name.
        ErrorLine(kLogNonProxyRejected, m_logon.text);
        [[fallthrough]];
    case EPOP3Logon::badUser:
        AnswerAndClose(kBadUsername);
        Terminate(kExitError);
        break;
    case EPOP3Logon::connect: ConnectServer(); break;
    }
}

std::optional<EPOP3Logon> CPOP3Session::ParseUser() {
    std::string line;
    // For example, a 1025-byte line without a line end is longer than kMaxLogonLine and is parsed,
    // and so refused; a 10-byte line without a line end is dropped.
    m_clientSocket.RecvLine(line, kLineTimeoutMs);
    // A line cut short by the client's close is dropped; one cut by the reader's bound is
    // longer than any log-on and refused as such.
    if (line.find('\n') == std::string::npos && line.size() <= kMaxLogonLine)
        return std::nullopt;
    SPOP3LogonSettings settings;
    settings.delimiter = m_delimiter;
    settings.connectMethod = GetUpstream().ConnectMethod;
    settings.nonProxyAction = GetNonProxyRequestAction();
    settings.nonProxyHost = GetNonProxyRequestHost();
    settings.nonProxyPort = GetNonProxyRequestPort();
    m_logon = ParsePOP3Logon(line, settings);
    // Only an accepted log-on changes the description, tells the consoles and writes the Requested
    // lines; a refused line leaves them as they were.
    if (m_logon.outcome == EPOP3Logon::connect) {
        SetDescription(m_logon.description);
        ReportStatus(m_logon.description);
        WriteAudit(LogFormat::kAuditRequest, "%s", "");
        WriteServiceLog(LogFormat::kLogRequest, "%s", "");
    }
    return m_logon.outcome;
}

void CPOP3Session::ConnectServer() {
    // Request filters that test the server see it in the access check.
    SetRemoteTarget(m_logon.host, m_logon.port);
    if (!CheckAccess(FALSE))
        return;  // refused: answered and ended
    CNorvaneEngine::Instance().CheckDialFirst(this);
    if (m_logon.piped) {
        // No server is named: the upstream POP3 proxy gets the log-on as it came.
        const COutboundSettings upstream = GetUpstream();
        COutboundConnection::ConnectDirect(m_remoteSocket, upstream.ProxyServer,
                                           upstream.ProxyPort);
    } else {
        ConnectRemote(m_remoteSocket, m_logon.host, m_logon.port);
    }
    // Only the server's notices are armed here. Under the serverGreeting phase the client's later
    // bytes stay on its socket until the greeting has been handled.
    m_remoteSocket.SelectEvents(FD_READ | FD_CLOSE);
    m_phase = EPhase::serverGreeting;
}

// --- Server -------------------------------------------------------------------------------

void CPOP3Session::OnServerRead() {
    if (m_phase == EPhase::relaying) {
        m_relay.Relay(m_remoteSocket);
        return;
    }
    if (m_remoteSocket.GetBytesAvailable() == 0)
        return;
    LogOnToServer();
}

void CPOP3Session::LogOnToServer() {
    std::string line;
    // A first line without a line end, whether from the time-out or a close, is reported to the
    // client as a slow server. That text goes out without a line end.
    m_remoteSocket.RecvLine(line, kLineTimeoutMs);
    if (line.find('\n') == std::string::npos) {
        AnswerAndClose(kServerTooSlow);
        ErrorLine(kLogServerTooSlow, line);
        Terminate(kExitError);
        return;
    }
    // A greeting that starts with "+OK" gets the USER line built for the upstream method; any
    // other first line goes to the client as it is. The session switches to relaying in both
    // cases.
    if (line.starts_with(kPositive))
        SendText(m_remoteSocket, BuildServerUserLine(m_logon, GetUpstream().ConnectMethod));
    else
        SendText(m_clientSocket, line);
    m_phase = EPhase::relaying;
    // What the client sent after its log-on has waited for this.
    m_relay.Relay(m_clientSocket);
}

// --- Answers and lines --------------------------------------------------------------------

void CPOP3Session::AnswerAndClose(const std::string& text) {
    // After the answer the client is closed gracefully and may still send for up to kCloseDrainMs
    // (500 ms); what it sends in that time is discarded.
    SendQuietly(m_clientSocket, text);
    CloseGracefullyQuietly(m_clientSocket, kCloseDrainMs);
}

void CPOP3Session::ErrorLine(const char* format, const std::string& text) {
    // The outside text only fills the format's "%s" and is never used as the format itself.
    WriteServiceLog(LogFormat::kLogError, format, text.c_str());
}
