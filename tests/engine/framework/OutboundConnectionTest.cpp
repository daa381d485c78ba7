// Each connect method against small fake upstream servers on loopback threads: a plain server,
// an HTTP proxy, a SOCKS 4 server and CONNECT proxies (squid-like, slow, refusing, silent). The
// fakes use plain POSIX sockets and the expected request bytes are written out by hand.

#include "engine/framework/OutboundConnection.h"

#include "engine/framework/OutboundTargetGuard.h"
#include "foundation/RegistryStore.h"
#include "foundation/X1Socket.h"
#include "platform/kernel/Clock.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every upstream setting built by Upstream points at this address, where the fake servers listen.
const std::string kProxy = "127.0.0.1";
// A single NUL byte, built with the count constructor. The SOCKS 4 user id ends with one.
const std::string kNul(1, '\0');

// Lets byte sequences containing 0x00 or values above 0x7F be written as brace lists, with no
// escapes.
std::string Raw(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// One fake upstream server: accepts one connection and runs its script on its own thread. The
// script gets the connection and records what it read.
class FakeServer {
public:
    using Script = std::function<void(RawPeer&, std::string& received)>;

    // The thread starts in the initializer list and runs the script at once. m_thread is declared
    // last, and members initialise in declaration order, so the listener, mutex and fields already
    // exist when the lambda touches them. Moving the member up would let the thread use
    // unconstructed members.
    explicit FakeServer(Script script)
        : m_thread([this, script = std::move(script)] {
              try {
                  // Accept waits up to 8000 ms. If no client arrives it throws, as the
                  // EXPECT_THROW checks on RawListener::Accept show, and the handler below
                  // swallows that.
                  RawPeer peer = m_listener.Accept(8000);
                  std::string received;
                  script(peer, received);
                  // The results are published under the mutex. Received and Accepted read them
                  // from the test thread.
                  std::lock_guard lock(m_mutex);
                  m_received = received;
                  m_accepted = true;
              } catch (const std::exception&) {
                  // nobody connected: m_accepted stays false
              }
          }) {}
    // Joining here keeps the std::thread from being destroyed while still joinable. A test that
    // leaves early still waits for the script.
    ~FakeServer() { Join(); }

    // The listener is bound during member initialisation, so the port is known before any client
    // connects.
    UINT Port() const { return m_listener.Port(); }
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // What the script read (after Join).
    std::string Received() {
        // The join comes first, so the recorded bytes are final. With a HoldOpen script, this
        // waits until the client closes or 10 s pass.
        Join();
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    bool Accepted() {
        Join();
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }

private:
    RawListener m_listener;
    std::mutex m_mutex;
    std::string m_received;
    bool m_accepted = false;
    std::thread m_thread;
};

// Reads until `end` has arrived (or `max` bytes, or 5 s).
std::string ReadUntil(RawPeer& peer, const std::string& end, std::size_t max = 4096) {
    std::string got;
    // One byte per Receive, so the result ends exactly at `end` and never swallows bytes sent
    // after it. That is why whole request heads can be compared. An empty Receive (timeout or
    // close) stops the loop.
    while (got.find(end) == std::string::npos && got.size() < max) {
        const std::string more = peer.Receive(1, 5000);
        if (more.empty())
            break;
        got += more;
    }
    return got;
}

// Sends the pieces with a pause before each.
void SendSlowly(RawPeer& peer, const std::vector<std::string>& pieces, int pauseMs = 60) {
    for (const std::string& piece : pieces) {
        // The pause comes before each piece, so the client sees the pieces in separate reads and
        // must put the reply together itself.
        Sleep(pauseMs);
        peer.Send(piece);
    }
}

// Holds the connection open until the client closes it (or 10 s).
void HoldOpen(RawPeer& peer) { peer.WaitForEnd(10000); }

struct Outcome {
    // The tests treat code -1 as a call that raised nothing. Any other code comes with the failure
    // text.
    CaughtSocketError error;
    std::string tunnel;  // the first bytes read through the connection after Connect
    std::string peer;    // the address and port the socket was connected to
};

// Runs Connect on a thread that owns the socket; on success reads `tunnelBytes` bytes.
Outcome Attempt(const std::string& host, UINT port, const COutboundSettings& settings,
                std::size_t tunnelBytes = 0) {
    Outcome outcome;
    NoticeThread owner;
    // The socket is created, used and closed inside the one Call, so it never leaves the thread
    // that owns it.
    owner.Call([&] {
        X1Socket socket;
        outcome.error = CatchSocketError([&] {
            COutboundConnection::Connect(socket, host, port, settings);
            // peer and tunnel are filled only after Connect returns. A failed Connect leaves both
            // empty.
            outcome.peer = socket.GetPeerAddress() + ":" + std::to_string(socket.GetPeerPort());
            if (tunnelBytes) {
                std::string buffer(tunnelBytes, '\0');
                const int n = socket.RecvFixedAmount(buffer.data(), static_cast<int>(tunnelBytes), 5000);
                // RecvFixedAmount can return fewer bytes than asked. The substr keeps only what
                // arrived.
                outcome.tunnel = buffer.substr(0, static_cast<std::size_t>(n));
            }
        });
        // Close runs whether or not Connect raised an error.
        socket.Close();
    });
    return outcome;
}

// The method numbers follow the section headings: 0 direct, 1 HTTP proxy, 2 SOCKS 4, 4 CONNECT
// tunnel. The password is sent as the SOCKS 4 user id.
COutboundSettings Upstream(DWORD method, UINT proxyPort, std::string password = "") {
    COutboundSettings s;
    s.ConnectMethod = method;
    s.ProxyServer = kProxy;
    s.ProxyPort = proxyPort;
    s.SOCKS4Password = std::move(password);
    return s;
}

class OutboundConnectionTest : public ::testing::Test {
protected:
    // Stored texts, such as the ErrorStrings that the upstream-texts test writes, are read under
    // this root. TearDown sets an empty root again.
    void SetUp() override { SetRegistryRoot("Urvo Software", "Norvane 2"); }
    void TearDown() override { SetRegistryRoot("", ""); }
    TempStateDir state;
};

// ---- 0: direct --------------------------------------------------------------------------

TEST_F(OutboundConnectionTest, DirectConnectsToTheTargetItself) {
    FakeServer server([](RawPeer& peer, std::string&) {
        peer.Send("220 ready\r\n");
        HoldOpen(peer);
    });
    // 11 is the length of "220 ready\r\n". Reading exactly that much shows the target's own
    // greeting came through.
    const Outcome o = Attempt("127.0.0.1", server.Port(), {}, 11);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "220 ready\r\n");
    EXPECT_EQ(o.peer, "127.0.0.1:" + std::to_string(server.Port()));

    FakeServer named([](RawPeer& peer, std::string&) { HoldOpen(peer); });
    // The direct method resolves a host name itself.
    EXPECT_EQ(Attempt("localhost", named.Port(), {}).error.code, -1);
}

TEST_F(OutboundConnectionTest, ConnectFailuresKeepTheSocketLayerCodes) {
    UINT closedPort;
    {
        // The listener closes at the end of the scope, so a connect to its port is refused and
        // keeps the socket layer's code.
        RawListener gone;
        closedPort = gone.Port();
    }
    EXPECT_EQ(Attempt("127.0.0.1", closedPort, {}).error.code, 10061);
    const Outcome o = Attempt("no-such-host.invalid", 80, {});
    EXPECT_EQ(o.error.code, 10022);
    EXPECT_EQ(o.error.text, "Host name lookup for 'no-such-host.invalid' failed");
}

// ---- 1: upstream HTTP proxy --------------------------------------------------------------

TEST_F(OutboundConnectionTest, HttpProxyMethodConnectsToTheProxyAndSendsNothing) {
    FakeServer proxy([](RawPeer& peer, std::string& received) {
        // The 300 ms wait ends with nothing read. Method 1 only connects to the proxy.
        received = peer.Receive(4096, 300);  // the session, not Connect, sends the request
        peer.Send("ok");
        HoldOpen(peer);
    });
    // The target is the proxy's to resolve: a name unknown here is fine.
    const Outcome o = Attempt("www.example.invalid", 80, Upstream(1, proxy.Port()), 2);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.peer, "127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(proxy.Received(), "");
}

// ---- 2: upstream SOCKS 4 ----------------------------------------------------------------

// A SOCKS 4 server that reads a request with a user id and answers `reply`, then `after`.
FakeServer::Script Socks4Answer(std::string reply, std::string after = "") {
    return [reply, after](RawPeer& peer, std::string& received) {
        // The fixed 8-byte request header is read first, then the user id up to its NUL.
        received = peer.Receive(8, 5000);
        received += ReadUntil(peer, kNul);
        peer.Send(reply);
        if (!after.empty())
            peer.Send(after);
        HoldOpen(peer);
    };
}

TEST_F(OutboundConnectionTest, Socks4SendsTheRequestBytesAndCode90Grants) {
    // 0x5A is code 90, the grant. The bytes after it go on through the tunnel, and 6 is the length
    // of "tunnel".
    FakeServer socks(Socks4Answer(Raw({0x00, 0x5A, 0x1F, 0x90, 0x0A, 0x01, 0x02, 0x03}), "tunnel"));
    const Outcome o = Attempt("10.1.2.3", 8080, Upstream(2, socks.Port(), "alice"), 6);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "tunnel");  // nothing of the reply is left in the stream
    EXPECT_EQ(socks.Received(), Raw({0x04, 0x01, 0x1F, 0x90, 0x0A, 0x01, 0x02, 0x03}) + "alice" + kNul);
}

TEST_F(OutboundConnectionTest, Socks4UserIdLengths) {
    FakeServer empty(Socks4Answer(Raw({0, 90, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Attempt("10.0.0.1", 80, Upstream(2, empty.Port())).error.code, -1);
    EXPECT_EQ(empty.Received(), Raw({0x04, 0x01, 0x00, 0x50, 0x0A, 0x00, 0x00, 0x01, 0x00}));

    FakeServer longer(Socks4Answer(Raw({0, 90, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Attempt("10.0.0.1", 80, Upstream(2, longer.Port(), std::string(100, 'x'))).error.code, -1);
    const std::string request = longer.Received();
    // 89 = 8 header bytes + 80 user id bytes + the NUL, so the 100-character id was cut to 80.
    ASSERT_EQ(request.size(), 89u);
    EXPECT_EQ(request.substr(8), std::string(80, 'x') + kNul);
}

TEST_F(OutboundConnectionTest, Socks4ReplyCodesOtherThan90Refuse) {
    // Every code but 90 refuses, including 0 and 255. Each refusal reports code 0 and the denied
    // text.
    for (unsigned char code : {91, 92, 93, 0, 255}) {
        FakeServer socks(Socks4Answer(Raw({0x00, code, 0, 0, 0, 0, 0, 0})));
        const Outcome o = Attempt("10.1.2.3", 8080, Upstream(2, socks.Port()));
        EXPECT_EQ(o.error.code, 0) << int(code);
        EXPECT_EQ(o.error.text, "SOCKS4 connect to 10.1.2.3:8080 failed - denied by SOCKS server");
    }
}

TEST_F(OutboundConnectionTest, Socks4ShortReplySlowReplyAndSilence) {
    FakeServer shortReply([](RawPeer& peer, std::string&) {
        ReadUntil(peer, kNul);
        // Only 3 of the 8 reply bytes arrive before the close. A reply must be complete to grant.
        peer.Send(Raw({0x00, 0x5A, 0x00}));
        peer.Close();
    });
    Outcome o = Attempt("10.1.2.3", 443, Upstream(2, shortReply.Port()));
    EXPECT_EQ(o.error.code, 0);
    EXPECT_EQ(o.error.text, "SOCKS4 connect to 10.1.2.3:443 failed - no response from SOCKS server");

    FakeServer slow([](RawPeer& peer, std::string&) {
        ReadUntil(peer, kNul);
        // The 8-byte reply arrives split 1 + 3 + 4, then "data" follows. Reading exactly "data" as
        // the 4 tunnel bytes shows Connect took exactly 8 reply bytes.
        SendSlowly(peer, {Raw({0x00}), Raw({0x5A, 0x01, 0xBB}), Raw({0x0A, 0x01, 0x02, 0x03}), "data"});
        HoldOpen(peer);
    });
    o = Attempt("10.1.2.3", 443, Upstream(2, slow.Port()), 4);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "data");

    FakeServer silent([](RawPeer& peer, std::string&) { HoldOpen(peer); });
    COutboundSettings s = Upstream(2, silent.Port());
    // The 300 ms reply limit makes the silent server fail fast, with RecvFixedAmount's timeout
    // text.
    s.ReplyTimeoutMs = 300;
    o = Attempt("10.1.2.3", 443, s);
    EXPECT_EQ(o.error.code, 0);
    EXPECT_EQ(o.error.text, "Timeout in RecvFixedAmount function");
}

TEST_F(OutboundConnectionTest, Socks4TargetThatDoesNotResolveFailsBeforeTheProxyIsContacted) {
    RawListener socks;
    const Outcome o = Attempt("no-such-host.invalid", 80, Upstream(2, socks.Port()));
    EXPECT_EQ(o.error.code, 10022);
    EXPECT_EQ(o.error.text, "Host name lookup for 'no-such-host.invalid' failed");
    // Accept throwing shows the SOCKS server was never contacted. The target is resolved here
    // before connecting.
    EXPECT_THROW(socks.Accept(200), std::runtime_error);
}

TEST_F(OutboundConnectionTest, StoredUpstreamTextsReplaceTheDefaultsWhenTheyFit) {
    // A stored text whose conversions are %s and %u is filled with host and port in place of the
    // default.
    ASSERT_TRUE(RegWriteString("ErrorStrings\\SOCKS", "AccessDenied", "No way to %s port %u"));
    FakeServer denied(Socks4Answer(Raw({0, 91, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Attempt("10.1.2.3", 21, Upstream(2, denied.Port())).error.text, "No way to 10.1.2.3 port 21");

    // A stored text with other conversions is never used as a format.
    ASSERT_TRUE(RegWriteString("ErrorStrings\\SOCKS", "NoResponse", "%s %s %n"));
    FakeServer mute([](RawPeer& peer, std::string&) {
        ReadUntil(peer, kNul);
        peer.Close();
    });
    // The stored NoResponse text has other conversions, so the default text is reported.
    EXPECT_EQ(Attempt("10.1.2.3", 21, Upstream(2, mute.Port())).error.text,
              "SOCKS4 connect to 10.1.2.3:21 failed - no response from SOCKS server");

    // The CONNECT method takes its refusal text from the SSL section. It gets the same %s and %u
    // filling with host and port.
    ASSERT_TRUE(RegWriteString("ErrorStrings\\SSL", "BadResponse", "Tunnel to %s:%u refused"));
    FakeServer refusing([](RawPeer& peer, std::string&) {
        ReadUntil(peer, "\r\n\r\n");
        peer.Send("HTTP/1.0 403 Forbidden\r\n\r\n");
        HoldOpen(peer);
    });
    EXPECT_EQ(Attempt("secure.example", 443, Upstream(4, refusing.Port())).error.text,
              "Tunnel to secure.example:443 refused");
}

// ---- 4: CONNECT tunnel --------------------------------------------------------------------

// A CONNECT proxy that reads the request head and answers with `pieces` (sent slowly when more
// than one), then holds the connection.
FakeServer::Script ConnectAnswer(std::vector<std::string> pieces, bool closeAfter = false) {
    return [pieces, closeAfter](RawPeer& peer, std::string& received) {
        received = ReadUntil(peer, "\r\n\r\n");
        // A single piece goes out at once, and several go out slowly. closeAfter then ends the
        // connection instead of holding it.
        if (pieces.size() == 1)
            peer.Send(pieces[0]);
        else
            SendSlowly(peer, pieces);
        if (closeAfter)
            peer.Close();
        else
            HoldOpen(peer);
    };
}

TEST_F(OutboundConnectionTest, ConnectTunnelSendsTheRequestAndTakesExactlyTheReplyHead) {
    // The bytes after the blank line belong to the tunnel. 9 is the length of "\x16\x03\x01
    // hello".
    FakeServer proxy(ConnectAnswer({"HTTP/1.0 200 Connection established\r\n\r\n\x16\x03\x01 hello"}));
    const Outcome o = Attempt("www.example.com", 443, Upstream(4, proxy.Port()), 9);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "\x16\x03\x01 hello");
    // The request is only the CONNECT line with HTTP/1.0 and the blank line, with no headers.
    EXPECT_EQ(proxy.Received(), "CONNECT www.example.com:443 HTTP/1.0\r\n\r\n");
}

TEST_F(OutboundConnectionTest, ConnectTunnelThroughASquidStyleProxy) {
    FakeServer squid(ConnectAnswer({
        "HTTP/1.1 200 Connection established\r\n"
        "Via: 1.1 proxy (squid/5.7)\r\n"
        "X-Cache: MISS from proxy\r\n"
        "\r\n"
        "SERVERHELLO"}));
    // The extra header lines are skipped. 11 is the length of "SERVERHELLO", the first tunnel
    // bytes.
    const Outcome o = Attempt("mail.example.org", 993, Upstream(4, squid.Port()), 11);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "SERVERHELLO");
    EXPECT_EQ(squid.Received(), "CONNECT mail.example.org:993 HTTP/1.0\r\n\r\n");
}

TEST_F(OutboundConnectionTest, ConnectTunnelWaitsForAReplyThatComesInPieces) {
    // The status code and the closing CR LF are split across separate reads.
    FakeServer slow(ConnectAnswer({"HTTP/1.1 2", "00 Connection established\r", "\nVia: 1.1 sl",
                                   "ow\r\n", "\r", "\n", "first"}));
    const Outcome o = Attempt("www.example.com", 443, Upstream(4, slow.Port()), 5);
    EXPECT_EQ(o.error.code, -1) << o.error.text;
    EXPECT_EQ(o.tunnel, "first");
}

TEST_F(OutboundConnectionTest, ConnectTunnelRefusals) {
    const std::string badResponse =
        "SSLTunnelling connect to www.example.com:443 failed - bad response from HTTP server";
    // A non-2xx status, a status line that ends in CR and is then closed, and a line that is not
    // HTTP at all each end in the same bad-response text with code 0.
    const std::vector<std::string> replies = {
        "HTTP/1.0 403 Forbidden\r\n\r\n",
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
        "HTTP/1.0 200\r",  // then closed: no line feed
        "SSH-2.0-OpenSSH_9.2\r\n",
    };
    for (const std::string& reply : replies) {
        FakeServer proxy(ConnectAnswer({reply}, true));
        const Outcome o = Attempt("www.example.com", 443, Upstream(4, proxy.Port()));
        EXPECT_EQ(o.error.code, 0) << reply;
        EXPECT_EQ(o.error.text, badResponse) << reply;
    }
    // A granting status line, header lines, and then the proxy closes before the empty line.
    FakeServer cut(ConnectAnswer({"HTTP/1.1 200 OK\r\n", "Via: x\r\n"}, true));
    EXPECT_EQ(Attempt("www.example.com", 443, Upstream(4, cut.Port())).error.text, badResponse);
    // A head without end is cut off at its cap.
    FakeServer endless([](RawPeer& peer, std::string&) {
        ReadUntil(peer, "\r\n\r\n");
        peer.Send("HTTP/1.1 200 OK\r\n");
        try {
            for (int i = 0; i < 4000; ++i)
                peer.Send("X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
        } catch (const std::runtime_error&) {
            // the client gave up and closed
        }
        HoldOpen(peer);
    });
    EXPECT_EQ(Attempt("www.example.com", 443, Upstream(4, endless.Port())).error.text, badResponse);
}

TEST_F(OutboundConnectionTest, ConnectTunnelTimeOuts) {
    FakeServer silent([](RawPeer& peer, std::string&) { HoldOpen(peer); });
    COutboundSettings s = Upstream(4, silent.Port());
    s.ReplyTimeoutMs = 300;
    Outcome o = Attempt("www.example.com", 443, s);
    EXPECT_EQ(o.error.code, 0);
    // The CONNECT path reports its timeout with the recvline text, not the RecvFixedAmount one.
    EXPECT_EQ(o.error.text, "Timeout in recvline function");

    // A proxy that trickles header lines for ever is held to one time limit for the head.
    FakeServer trickle([](RawPeer& peer, std::string&) {
        ReadUntil(peer, "\r\n\r\n");
        peer.Send("HTTP/1.1 200 OK\r\n");
        try {
            // One line goes out every 50 ms until the client closes, up to 100 lines over 5 s.
            // Each line would restart a per-line wait, so the failure at 400 ms shows one limit
            // for the whole head.
            for (int i = 0; i < 100 && !peer.WaitForEnd(50); ++i)
                peer.Send("Via: slow\r\n");
        } catch (const std::runtime_error&) {
        }
    });
    s = Upstream(4, trickle.Port());
    s.ReplyTimeoutMs = 400;
    o = Attempt("www.example.com", 443, s);
    EXPECT_EQ(o.error.code, 0);
    EXPECT_EQ(o.error.text, "Timeout in recvline function");
}

// ---- Refusals before any connect -----------------------------------------------------------

TEST_F(OutboundConnectionTest, BadTargetHostsAreRefusedBeforeAnyConnect) {
    RawListener upstream;
    // Every defined method refuses the same hosts: one with CR LF and a header, one with a space,
    // one with an embedded NUL, a lone LF, and the empty host.
    for (DWORD method : {0u, 1u, 2u, 4u}) {
        for (const std::string& host :
             {std::string("www.example.com\r\nX-Evil: 1"), std::string("a b"), std::string("x\0y", 3),
              std::string("\n"), std::string()}) {
            const Outcome o = Attempt(host, 443, Upstream(method, upstream.Port()));
            EXPECT_EQ(o.error.code, 10022);
            EXPECT_EQ(o.error.text, "Connect refused - invalid host name");
        }
        // Port 70000 is above 65535 and is refused the same way.
        EXPECT_EQ(Attempt("www.example.com", 70000, Upstream(method, upstream.Port())).error.code, 10022);
    }
    // Accept throwing shows that none of these attempts reached the upstream listener.
    EXPECT_THROW(upstream.Accept(200), std::runtime_error);
}

TEST_F(OutboundConnectionTest, UndefinedMethodsFailWith10022WithoutConnecting) {
    RawListener upstream;
    // Methods 3, 5 and the largest DWORD are undefined. All three fail without connecting.
    for (DWORD method : {3u, 5u, 0xFFFFFFFFu}) {
        const Outcome o = Attempt("127.0.0.1", upstream.Port(), Upstream(method, upstream.Port()));
        EXPECT_EQ(o.error.code, 10022);
        EXPECT_EQ(o.error.text, "Could not connect to remote host");
    }
    EXPECT_THROW(upstream.Accept(200), std::runtime_error);
}

TEST_F(OutboundConnectionTest, TheTargetGuardStandsBeforeEveryConnect) {
    RawListener own;  // stands for a listener of this engine
    {
        // While the registration lives, its port counts as one of this engine's listeners.
        CListeningPortRegistration registration(own.Port());
        const std::string ownPort = std::to_string(own.Port());
        Outcome o = Attempt("127.0.0.1", own.Port(), {});
        EXPECT_EQ(o.error.code, 10013);
        EXPECT_EQ(o.error.text, "Connect to 127.0.0.1:" + ownPort + " refused - a port of this proxy server");
        EXPECT_EQ(Attempt("127.3.2.1", own.Port(), {}).error.code, 10013);
        EXPECT_EQ(Attempt("localhost", own.Port(), {}).error.code, 10013);
        // An upstream proxy setting that points back at this engine.
        for (DWORD method : {1u, 2u, 4u})
            EXPECT_EQ(Attempt("10.0.0.1", 80, Upstream(method, own.Port())).error.code, 10013);
        // The SOCKS 4 target address is checked too.
        RawListener socks;
        // The SOCKS 4 target itself points at the registered port.
        EXPECT_EQ(Attempt("127.0.0.1", own.Port(), Upstream(2, socks.Port())).error.code, 10013);
        EXPECT_EQ(Attempt("0.0.0.7", 80, Upstream(2, socks.Port())).error.code, 10022);
        EXPECT_THROW(socks.Accept(200), std::runtime_error);
        EXPECT_THROW(own.Accept(200), std::runtime_error);
        // 0.0.0.0 would reach this host on Linux.
        o = Attempt("0.0.0.0", own.Port(), {});
        EXPECT_EQ(o.error.text, "Connect to 0.0.0.0:" + ownPort + " refused - invalid address");
    }
    // Other loopback targets stay allowed; so does the port once its listener is gone.
    FakeServer other([](RawPeer& peer, std::string&) { HoldOpen(peer); });
    EXPECT_EQ(Attempt("127.0.0.1", other.Port(), {}).error.code, -1);
    // With the registration gone, the still-listening port accepts a connect again.
    EXPECT_EQ(Attempt("127.0.0.1", own.Port(), {}).error.code, -1);
}

TEST_F(OutboundConnectionTest, ConnectDirectIgnoresUpstreamSettingsButNotTheGuard) {
    FakeServer target([](RawPeer& peer, std::string&) {
        peer.Send("hi");
        HoldOpen(peer);
    });
    NoticeThread owner;
    std::string got;
    CaughtSocketError connected, guarded;
    owner.Call([&] {
        X1Socket socket;
        socket.Create();  // an open socket is used as it is
        connected = CatchSocketError([&] {
            COutboundConnection::ConnectDirect(socket, "127.0.0.1", target.Port());
            char buffer[2];
            got.assign(buffer, static_cast<std::size_t>(socket.RecvFixedAmount(buffer, 2, 5000)));
        });
        socket.Close();
        // Checks CSession through CCountingSession objects registered with the FrameworkTest
        // engine. The checks cover the lines a session writes to the service log and to a user's
        // audit file, the handler guards, option masks, description escaping, the GetValue ids,
        // the archive layout and the id counter. Admitted creates and registers a session for a
        // client address. Id formats its number the way the log lines carry it. A session's user
        // comes from CLocation patterns added to the engine's locations. An address that no
        // pattern matches logs as Guest.
        CListeningPortRegistration registration(target.Port());
        guarded = CatchSocketError([&] { COutboundConnection::ConnectDirect(socket, "127.0.0.1", target.Port()); });
    });
    EXPECT_EQ(connected.code, -1) << connected.text;
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(guarded.code, 10013);
}

}  // namespace
