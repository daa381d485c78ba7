/*
 * Runs one Telnet client first through the proxy's command line, then through the relay to the
 * host it names. OnRead hands client bytes to OnClientRead, which in command mode feeds each byte
 * to m_command and passes a whole line to ProcessConnectRequest. Once joined, m_phase is relaying
 * and both directions go through m_relay. ProcessConnectRequest checks access, connects and
 * replays options before it switches phase, so a failed join leaves the session at the prompt.
 * OnClose passes on whatever the closing side still sent before it closes both sockets and
 * terminates.
 */
#include "proxies/telnet/TelnetSession.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/SocketRelay.h"
#include "foundation/Format.h"
#include "proxies/telnet/TelnetFormat.h"

#include <algorithm>

using namespace TelnetFormat;
using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

IMPLEMENT_SERIAL(CTelnetSession, CTwoEndTCPSession, 1)

CTelnetSession::CTelnetSession() {
    // The description stays "Telnet:" until a command line names a host.
    SetDescription(kDescriptionStart);
    SetRemoteTarget("", kTelnetPort);
}

CTelnetSession::CTelnetSession(int acceptedHandle) : CTwoEndTCPSession(acceptedHandle) {
    SetDescription(kDescriptionStart);
    SetRemoteTarget("", kTelnetPort);
}

void CTelnetSession::SendAccessDenied() {
    SendQuietly(m_clientSocket, kAccessDenied);
    // The close is graceful, bounded by kCloseDrainMs, so the refusal text is sent before the
    // connection goes.
    CloseGracefullyQuietly(m_clientSocket, kCloseDrainMs);
}

void CTelnetSession::Initialize() {
    // The nine negotiation bytes come first and SendPrompt adds the prompt after them, so the
    // client gets both in one send.
    std::string greeting(std::begin(kGreeting), std::end(kGreeting));
    m_command.SendPrompt(greeting);
    SendToClient(greeting);
}

// --- Notices ------------------------------------------------------------------------------

std::optional<SHandlerLines> CTelnetSession::GetNoticeLines(ENotice notice,
                                                            const X1Socket&) const {
    // Close notices get the OnClose log lines; every other notice gets the OnRead ones.
    if (notice == ENotice::close)
        return SHandlerLines{kLogOnCloseSocket, kLogOnCloseUnknown};
    return SHandlerLines{kLogOnReadSocket, kLogOnReadUnknown};
}

void CTelnetSession::OnRead(X1Socket& socket) {
    // Traffic on either socket, not only the client's, keeps the session from idling out.
    ResetIdleTimer();
    if (&socket == &m_clientSocket)
        OnClientRead();
    else if (&socket == &m_remoteSocket)
        m_relay.Relay(m_remoteSocket);
}

void CTelnetSession::OnClose(X1Socket& socket) {
    if (&socket == &m_clientSocket) {
        // Only in relay mode are the client's last bytes meant for the host, and they get the same
        // NUL rewrite as the live relay.
        if (m_phase == EPhase::relaying)
            m_relay.Drain(m_clientSocket, ClientRewrite());
        CloseQuietly(m_clientSocket);
        // The remote socket is connected only after a successful join, so in command mode there is
        // nothing to close.
        if (m_remoteSocket.IsConnected())
            CloseGracefullyQuietly(m_remoteSocket, kCloseDrainMs);
        Terminate(kExitNormal);
    } else if (&socket == &m_remoteSocket) {
        // The host's last bytes reach the client ahead of the termination text.
        m_relay.Drain(m_remoteSocket);
        SendToClient(kTerminatedByRemote);
        CloseGracefullyQuietly(m_clientSocket, kCloseDrainMs);
        CloseQuietly(m_remoteSocket);
        Terminate(kExitNormal);
    }
}

void CTelnetSession::OnClientRead() {
    if (m_phase == EPhase::relaying) {
        // In relay mode m_relay does its own reading, so the command buffer below is not used.
        m_relay.Relay(m_clientSocket, ClientRewrite());
        return;
    }
    char buffer[kCommandReadBytes];
    const int received = m_clientSocket.Receive(buffer, sizeof buffer);
    if (received <= 0)
        return;
    const auto count = static_cast<std::size_t>(received);
    std::size_t used = 0;
    std::string answers;
    // The loop stops as soon as a line joins a host, so the bytes after that line are not taken as
    // command input.
    while (m_phase == EPhase::command && used < count) {
        // The host line must be whole in time, however slowly its bytes come.
        StartMessageDeadline(kHostLineSeconds);
        // Feed reports true only when the byte completes a command line; until then, echoes and
        // negotiation answers collect in answers.
        if (!m_command.Feed(static_cast<BYTE>(buffer[used++]), answers))
            continue;
        EndMessageDeadline();
        // The answers gathered so far go out before the connect texts, so the client sees them in
        // order.
        SendToClient(answers);
        answers.clear();
        ProcessConnectRequest(m_command.TakeCommandLine());
        // A QUIT or a refused access terminated the session, so nothing more is sent.
        if (GetTerminateCount() != 0)
            return;
    }
    // These are the answers for bytes after the last whole line, or for a read that held no whole
    // line.
    SendToClient(answers);
    // What the client typed behind the line that joined belongs to the host.
    if (m_phase == EPhase::relaying && used < count)
        RelayToRemote(buffer + used, count - used);
}

// --- Joining --------------------------------------------------------------------------------

void CTelnetSession::ProcessConnectRequest(const std::string& line) {
    const STelnetTarget target = ParseTelnetTarget(line);
    // A port that does not parse leaves the session in command mode with a fresh prompt.
    if (!target.portValid) {
        SendToClient(kBadPort);
        SendPromptToClient();
        return;
    }
    // Port 23 is left out of the description, giving "Telnet: host"; any other port gives "Telnet:
    // host:port".
    const std::string description =
        target.port == kTelnetPort
            ? FormatText(kDescriptionHost, target.host.c_str())
            : FormatText(kDescriptionHostPort, target.host.c_str(), target.port);
    SetDescription(description);
    ReportStatus(description);
    WriteAudit(LogFormat::kAuditRequest, "%s", "");
    WriteServiceLog(LogFormat::kLogRequest, "%s", "");
    // QUIT or EXIT arrives as the host part of the parsed line, so it has been reported and logged
    // like a request before it ends the session.
    if (IsQuitCommand(target.host)) {
        CloseGracefullyQuietly(m_clientSocket, kCloseDrainMs);
        Terminate(kExitNormal);
        return;
    }
    // Request filters that test the server see it in the access check.
    SetRemoteTarget(target.host, target.port);
    if (!CheckAccess(FALSE))
        return;  // refused: answered and ended
    // A socket exception in any of these steps is caught and becomes failure text instead of
    // ending the session.
    const std::optional<SHandlerFailure> failure = CatchSocketFailure([&] {
        SendToClient(FormatText(kConnecting, target.host.c_str()));
        CNorvaneEngine::Instance().CheckDialFirst(this);
        ConnectRemote(m_remoteSocket, target.host, target.port);
        SendToClient(kConnected);
        // Read and close notices for the host are requested only once the connection stands.
        m_remoteSocket.SelectEvents(FD_READ | FD_CLOSE);
        ReplayOptions();
    });
    if (failure) {
        // The user may try another host; the failed connection goes now.
        CloseQuietly(m_remoteSocket);
        SendToClient(FormatText(kFailure, failure->text.c_str()));
        WriteServiceLog(LogFormat::kLogError, kLogConnectFailed, failure->text.c_str());
        SendPromptToClient();
        return;
    }
    // The phase changes only after the whole join succeeded, so OnClientRead stops feeding bytes
    // to the command line from here on.
    m_phase = EPhase::relaying;
    m_command.SetEcho(false);
}

void CTelnetSession::ReplayOptions() {
    // The replay goes only to port 23, the same test under which ClientRewrite leaves NUL bytes
    // unchanged.
    if (GetRemotePort() != kTelnetPort)
        return;
    const std::string replay = m_command.GetReplay();
    if (!replay.empty())
        m_remoteSocket.Send(replay.data(), static_cast<int>(replay.size()));
}

// --- Bytes ----------------------------------------------------------------------------------

void CTelnetSession::RelayToRemote(char* bytes, std::size_t count) {
    // The rewrite works in place, so the bytes must be writable; an empty Rewrite, as on port 23,
    // leaves them untouched.
    if (const CSocketRelay::Rewrite rewrite = ClientRewrite())
        rewrite(bytes, count);
    m_remoteSocket.Send(bytes, static_cast<int>(count));
}

CSocketRelay::Rewrite CTelnetSession::ClientRewrite() const {
    // An empty Rewrite tells CSocketRelay and RelayToRemote to pass the bytes as they are.
    if (GetRemotePort() == kTelnetPort)
        return {};
    return [](char* bytes, std::size_t count) {
        // For example, the bytes a, b, NUL reach the host as a, b, LF.
        std::replace(bytes, bytes + count, static_cast<char>(kNul), static_cast<char>(kLineFeed));
    };
}

void CTelnetSession::SendToClient(std::string_view bytes) {
    // Empty text, such as answers with nothing in them, causes no send call.
    if (!bytes.empty())
        m_clientSocket.Send(bytes.data(), static_cast<int>(bytes.size()));
}

void CTelnetSession::SendPromptToClient() {
    // The string starts empty, so only the prompt is sent.
    std::string prompt;
    m_command.SendPrompt(prompt);
    SendToClient(prompt);
}
