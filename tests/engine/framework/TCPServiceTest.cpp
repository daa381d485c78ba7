/*
 * Tests a TCP service through an echo session: the service creates a CEchoSession for each
 * accepted connection and keeps a reference to the last one, so the test thread can inspect it
 * while the session runs on its own thread. The fixture gives each test a fresh port, lets every
 * client through authorisation and logs every option to the service's log file, which the tests
 * read back. Tests cover which thread accepts and which runs each session, settings handed to
 * sessions, the session ceiling, refusal, handler exceptions, idle time-outs, bind failures and
 * start/stop. TearDown drops the kept reference before stopping and waits for every session to be
 * destroyed.
 */
#include "engine/framework/TCPService.h"

#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Machine.h"
#include "engine/framework/TwoEndTCPSession.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketException.h"
#include "platform/kernel/Clock.h"
#include "support/FrameworkTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Incremented in the CEchoSession constructor and decremented in its destructor, so zero means
// every session made has been freed; TearDown and the stress test wait on it.
std::atomic<int> g_liveSessions{0};

// A relay-like session: greets, echoes what the client sends, ends when the client closes.
// `behaviour` makes it fail in one place.
enum class Behaviour {
    Echo,
    // Throws a plain int rather than an exception type, so the session's catch-all path is taken
    // and logs "Caught unknown exception".
    ThrowInRead,
    // Throws a heap-allocated X1SocketException with code 10054 while greeting; the test expects
    // this to be logged as "Connection Reset by Remote Host".
    ThrowSocketErrorInGreeting
};

class CEchoSession : public CTwoEndTCPSession {
public:
    CEchoSession(int handle, Behaviour behaviour) : CTwoEndTCPSession(handle), m_behaviour(behaviour) {
        ++g_liveSessions;
        SetDescription("echo");
    }
    ~CEchoSession() override { --g_liveSessions; }

    // Written on the session's thread and read by the test thread, hence atomic. It stays 0 when
    // Initialize never runs, which the refusal test checks.
    std::atomic<DWORD> threadId{0};
    std::atomic<int> deniedSent{0};
    // -100 means EndSession has not been called yet. Tests wait for 0 (client closed), 1 (refused
    // or failed) or 2 (idle time-out).
    std::atomic<int> endCode{-100};

    void Initialize() override {
        // Records the thread running Initialize, which the first test compares against the
        // engine's callback thread to show each session has its own thread.
        threadId = GetCurrentThreadId();
        if (m_behaviour == Behaviour::ThrowSocketErrorInGreeting)
            throw new X1SocketException(10054);
        m_clientSocket.SendString("hello\r\n");
    }
    void OnRead(X1Socket&) override {
        if (m_behaviour == Behaviour::ThrowInRead)
            throw 7;
        char buffer[512];
        // Reads at most 512 bytes per notice and echoes only what was read; a zero or negative
        // count sends nothing.
        const int n = m_clientSocket.Receive(buffer, sizeof buffer);
        if (n > 0)
            m_clientSocket.Send(buffer, n);
    }
    // A client close ends the session with code 0, the code the first test waits for.
    void OnClose(X1Socket&) override { Terminate(0); }
    void SendAccessDenied() override {
        ++deniedSent;
        m_clientSocket.SendString("denied\r\n");
    }
    void EndSession(int code) override {
        // Store the code before calling the base, so the test sees it even if the base tears the
        // session down.
        endCode = code;
        CTwoEndTCPSession::EndSession(code);
    }

private:
    Behaviour m_behaviour;
};

class CEchoService : public CTCPService {
public:
    // Critical (re-use-address): a port handed out by FreeTcpPort may still have connections
    // of an earlier test in TIME_WAIT.
    explicit CEchoService(UINT port) : CTCPService(port, "Echo", "Echo service", TRUE) {}
    Behaviour behaviour = Behaviour::Echo;
    std::atomic<DWORD> acceptThread{0};
    // This reference keeps the session object alive, so Forget must run before any wait on
    // g_liveSessions reaching zero.
    CRef<CEchoSession> last;  // the last session made
    std::mutex mutex;

    // Runs on the thread that accepts connections; the test checks this is the engine's callback
    // thread. The mutex guards `last` because the test thread reads it concurrently.
    CSession* CreateSession(int handle) override {
        acceptThread = GetCurrentThreadId();
        auto* session = new CEchoSession(handle, behaviour);
        std::lock_guard<std::mutex> lock(mutex);
        last = CRef<CEchoSession>(session);
        return session;
    }
    CRef<CEchoSession> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(mutex);
        last.Reset();
    }
};

class TCPServiceTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // A new free port per test; the constructor's re-use-address flag covers any old
        // connections on it still in TIME_WAIT.
        m_port = FreeTcpPort();
        m_service = CRef<CEchoService>::Adopt(new CEchoService(m_port));
        // Without this every session would be refused; one test swaps in DenyEveryone instead.
        AllowEveryone(*m_service);
        // 0xFFFF turns on every log option, and the test checks the session inherits this value.
        m_service->SetLogging(TRUE, 0xFFFF);
        m_service->OpenLogFile();
    }
    void TearDown() override {
        if (m_service) {
            // Forget comes before Stop and before the wait, because the kept reference would
            // otherwise hold a session alive and the wait would time out.
            m_service->Forget();
            m_service->Stop();
        }
        m_service.Reset();
        ASSERT_TRUE(WaitFor([] { return g_liveSessions.load() == 0; }));
        FrameworkTest::TearDown();
    }
    bool MachinesBecome(std::size_t count) {
        return WaitFor([&] { return MachineCount() == count; });
    }

    std::uint16_t m_port = 0;
    CRef<CEchoService> m_service;
};

TEST_F(TCPServiceTest, AcceptingRunsOnTheCallbackThreadAndEachSessionOnItsOwn) {
    CallbackThread engineThread;
    // Each setting made before Start is checked below on the session the service creates, to show
    // it is passed on.
    m_service->SetSessionTimeout(TRUE, 77);
    m_service->SetNonProxyRequest(1, "inside.example", 8081);
    COutboundSettings upstream;
    upstream.ConnectMethod = 2;
    upstream.ProxyServer = "socks.example";
    upstream.ProxyPort = 1080;
    upstream.SOCKS4Password = "tom";
    m_service->SetUpstream(upstream);
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);

    RawPeer client = RawPeer::Connect(m_port);
    // Seven bytes is the "hello\r\n" greeting that Initialize sends.
    EXPECT_EQ(client.Receive(7, 5000), "hello\r\n");
    CRef<CEchoSession> session = m_service->Last();
    ASSERT_TRUE(session);
    EXPECT_EQ(m_service->acceptThread.load(), engineThread.ThreadId());
    EXPECT_NE(session->threadId.load(), engineThread.ThreadId());
    EXPECT_EQ(session->GetTimeoutSeconds(), 77u);
    EXPECT_EQ(session->GetNonProxyRequestAction(), 1u);
    EXPECT_EQ(session->GetNonProxyRequestHost(), "inside.example");
    EXPECT_EQ(session->GetNonProxyRequestPort(), 8081u);
    EXPECT_EQ(session->GetUpstream().ConnectMethod, 2u);
    EXPECT_EQ(session->GetUpstream().ProxyServer, "socks.example");
    EXPECT_EQ(session->GetUpstream().ProxyPort, 1080u);
    EXPECT_EQ(session->GetUpstream().SOCKS4Password, "tom");
    EXPECT_EQ(session->GetLogOptions(), 0xFFFFu);
    EXPECT_TRUE(session->GetServiceLogFile());
    EXPECT_EQ(session->GetClientAddress(), "127.0.0.1");
    EXPECT_TRUE(session->IsOwnAddress("127.0.0.1"));
    EXPECT_FALSE(session->IsOwnAddress("127.0.0.2"));

    client.Send("ping");
    EXPECT_EQ(client.Receive(4, 5000), "ping");
    const std::string id = std::to_string(session->GetSessionId());
    // Console message 74 carries the client address, the session id and the description set in the
    // CEchoSession constructor.
    EXPECT_EQ(m_console.Messages(74), (Strings{"74|127.0.0.1|" + id + "|echo"}));

    client.Close();
    ASSERT_TRUE(WaitFor([&] { return session->endCode.load() == 0; }));
    ASSERT_TRUE(MachinesBecome(0));
    // 11 bytes went to the client (7 of greeting plus 4 echoed) and 4 came from it, matching the
    // Traffic log line below.
    EXPECT_EQ(m_console.Messages(76), (Strings{"76|127.0.0.1|" + id + "|11 4 0 0"}));
    m_service->Forget();
    session.Reset();
    EXPECT_TRUE(WaitFor([] { return g_liveSessions.load() == 0; }));

    char number[16];
    // In the log subject the session id is zero-padded to ten digits, e.g. id 42 becomes
    // 0000000042.
    std::snprintf(number, sizeof number, "%010u", static_cast<unsigned>(std::stoul(id)));
    const std::string subject = std::string("127.0.0.1\tGuest\t") + number;
    EXPECT_EQ(WithoutTimes(LogLines("Echo")),
              (Strings{"Service started", subject + "\tCreated:\techo",
                       subject + "\tTraffic\t 11\t4\t0\t0\t0s",
                       subject + "\tTerminated exit code 0"}));
}

TEST_F(TCPServiceTest, ABurstIsAcceptedWholeAndSessionsPastTheCeilingAreRefused) {
    CallbackThread engineThread;
    m_service->Start();
    // More clients at once than the old accept queue of 5 held: every one is served at once.
    std::vector<RawPeer> burst;
    for (int i = 0; i < 20; ++i)
        burst.push_back(RawPeer::Connect(m_port));
    for (RawPeer& client : burst)
        EXPECT_EQ(client.Receive(7, 5000), "hello\r\n");
    burst.clear();
    m_service->Forget();
    CSessionCeiling& ceiling = m_service->GetSessionCeiling();
    // The burst's peers are closed and the kept reference dropped, so the ceiling's count must
    // fall back to zero before the limits are tested.
    ASSERT_TRUE(WaitFor([&] { return ceiling.GetCount() == 0; }));

    // Eight places, two for each address: a third client of one address is refused at once
    // while other addresses are served, until the eight are taken; each limit is logged once.
    ceiling.SetCeiling(8);
    auto served = [&](std::uint32_t source) {
        RawPeer peer = RawPeer::Connect(m_port, source);
        EXPECT_EQ(peer.Receive(7, 5000), "hello\r\n") << std::hex << source;
        return peer;
    };
    auto refused = [&](std::uint32_t source) {
        RawPeer peer = RawPeer::Connect(m_port, source);
        EXPECT_TRUE(peer.WaitForEnd(5000)) << std::hex << source;  // closed unanswered
    };
    std::vector<RawPeer> held;
    // Trace: addresses .1 to .4 each get two sessions, eight in all. Their third and fourth tries
    // are refused by the per-address limit, except for .4, whose tries meet the full ceiling. So
    // three client-limit lines and one ceiling line are expected.
    for (std::uint32_t source = 0x7F000001; source <= 0x7F000004; ++source) {
        held.push_back(served(source));
        held.push_back(served(source));
        refused(source);  // its share (the last address: the ceiling)
        refused(source);
    }
    // This refusal comes from the ceiling again, without a second log line.
    refused(0x7F000005);
    // One place back lets one more in; the ceiling is not left, so its refusal is not logged
    // again.
    held.front().Close();
    m_service->Forget();
    // One held session closed, so seven places are taken and the next address fits exactly.
    ASSERT_TRUE(WaitFor([&] { return ceiling.GetCount() == 7; }));
    held.push_back(served(0x7F000005));
    refused(0x7F000006);
    const Strings lines = WithoutTimes(LogLines("Echo"));
    auto count = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count("Error:\tService has 8 live sessions: new sessions are refused until some end"), 1)
        << testing::PrintToString(lines);
    for (const char* client : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        EXPECT_EQ(count(std::string("Error:\tClient ") + client +
                        " has 2 live sessions of this service: its new sessions are refused "
                        "until some end"),
                  1)
            << client;
}

TEST_F(TCPServiceTest, ARefusedSessionIsToldAndEndsWithCodeOne) {
    DenyEveryone(*m_service);
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);
    RawPeer client = RawPeer::Connect(m_port);
    // "denied\r\n" is eight bytes, sent by SendAccessDenied before the connection is closed.
    EXPECT_EQ(client.Receive(8, 5000), "denied\r\n");
    EXPECT_TRUE(client.WaitForEnd(5000));
    CRef<CEchoSession> session = m_service->Last();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->endCode.load(), 1);
    EXPECT_EQ(session->deniedSent.load(), 1);
    // Initialize never ran, so threadId kept its initial 0.
    EXPECT_EQ(session->threadId.load(), 0u);  // never greeted
    ASSERT_TRUE(MachinesBecome(0));
    const Strings lines = WithoutTimes(LogLines("Echo"));
    ASSERT_GE(lines.size(), 3u);
    // The authorisation failure is expected on the third log line, after the earlier lines the
    // start and the session wrote.
    EXPECT_NE(lines[2].find("\tFailed authorisation:\techo"), std::string::npos) << lines[2];
}

TEST_F(TCPServiceTest, AnExceptionInAHandlerEndsTheSessionWhichLeavesItsMachine) {
    m_service->behaviour = Behaviour::ThrowInRead;
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);
    RawPeer client = RawPeer::Connect(m_port);
    EXPECT_EQ(client.Receive(7, 5000), "hello\r\n");
    // Any byte triggers OnRead, which throws under ThrowInRead.
    client.Send("x");
    EXPECT_TRUE(client.WaitForEnd(5000));
    CRef<CEchoSession> session = m_service->Last();
    ASSERT_TRUE(WaitFor([&] { return session->endCode.load() == 1; }));
    ASSERT_TRUE(MachinesBecome(0));
    const Strings lines = WithoutTimes(LogLines("Echo"));
    bool logged = false;
    for (const auto& line : lines)
        logged |= line.find("\tError:\tCaught unknown exception in CTCPSession::Run() - terminating") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(TCPServiceTest, ASocketErrorWhileStartingIsLoggedAndEndsTheSessionWithCodeOne) {
    m_service->behaviour = Behaviour::ThrowSocketErrorInGreeting;
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);
    RawPeer client = RawPeer::Connect(m_port);
    EXPECT_TRUE(client.WaitForEnd(5000));
    CRef<CEchoSession> session = m_service->Last();
    // An exception during Initialize ends the session with code 1, as a refusal does.
    ASSERT_TRUE(WaitFor([&] { return session->endCode.load() == 1; }));
    ASSERT_TRUE(MachinesBecome(0));
    bool logged = false;
    for (const auto& line : WithoutTimes(LogLines("Echo")))
        logged |= line.find(
                      "\tError:\tCaught socket exception in CTCPSession::InitInstance() "
                      "Connection Reset by Remote Host - terminating") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(TCPServiceTest, AnIdleSessionIsEndedByTheTimerButNotWhileTrafficFlows) {
    FakeClock clock;
    m_service->SetSessionTimeout(TRUE, 10);
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);
    RawPeer client = RawPeer::Connect(m_port);
    EXPECT_EQ(client.Receive(7, 5000), "hello\r\n");
    CRef<CEchoSession> session = m_service->Last();
    // Each Tick runs the engine's idle check against the fake clock.
    auto walk = [&] { m_engine->Tick(); };
    // Five steps of 6000 ms add up to 30 s, past the 10-second time-out, but the echo traffic in
    // each step keeps the session from ever being idle for 10 s.
    for (int i = 0; i < 5; ++i) {
        FakeClock::Advance(6000);
        client.Send("k");
        EXPECT_EQ(client.Receive(1, 5000), "k");
        walk();
    }
    EXPECT_EQ(session->endCode.load(), -100);
    // 10001 ms with no traffic is just past the 10 s limit, so this Tick ends the session with
    // code 2.
    FakeClock::Advance(10001);
    walk();
    EXPECT_EQ(session->endCode.load(), 2);
    EXPECT_TRUE(client.WaitForEnd(5000));
    ASSERT_TRUE(MachinesBecome(0));
}

TEST_F(TCPServiceTest, AStartThatCannotBindIsLoggedAndLeavesTheServiceFailed) {
    std::mutex mutex;
    Strings events;
    m_engine->SetEventReporter([&](WORD type, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::to_string(type) + " " + text);
    });
    RawListener taken;
    m_service->SetPortNumber(taken.Port());
    // Turns re-use-address off, so binding the port RawListener holds fails with 10048 (address
    // already in use).
    m_service->SetCriticalService(FALSE);
    m_service->Start();
    EXPECT_EQ(m_service->GetRunState(), CService::kStartFailed);
    Strings lines = WithoutTimes(LogLines("Echo"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error:\tService failed startup ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Service stopped");

    m_service->SetInterfaceAddress(TRUE, "127.0.0.1");
    // With an interface address set, each of these ports is rejected with invalid argument
    // (10022).
    for (DWORD port : {0u, 65536u, 70000u}) {
        m_service->SetPortNumber(port);
        m_service->Start();
        EXPECT_EQ(m_service->GetRunState(), CService::kStartFailed);
        lines = WithoutTimes(LogLines("Echo"));
        ASSERT_GE(lines.size(), 2u);
        // The failure is the second-last line, because each failed start also logs "Service
        // stopped" after it.
        EXPECT_EQ(lines[lines.size() - 2], "Error:\tService failed startup Could not connect to remote host");
    }
    m_engine->SetEventReporter(nullptr);
    // Each failure is also an error event (type 1) that names the service, where it would
    // have listened and why it could not.
    const std::string failed = "1 Service \"Echo\" failed to start: it cannot listen on TCP ";
    const std::string invalid = ": invalid argument (socket error 10022)";
    const Strings expected = {
        failed + "0.0.0.0 (every address) port " + std::to_string(taken.Port()) +
            ": address already in use (socket error 10048)",
        failed + "127.0.0.1 port 0" + invalid,
        failed + "127.0.0.1 port 65536" + invalid,
        failed + "127.0.0.1 port 70000" + invalid,
    };
    EXPECT_EQ(events, expected);
}

TEST_F(TCPServiceTest, StartDoesNothingWhenDisabledOrRunningAndStopEndsListening) {
    m_service->SetEnabled(FALSE);
    m_service->Start();
    EXPECT_EQ(m_service->GetRunState(), CService::kStopped);
    m_service->SetEnabled(TRUE);
    m_service->Start();
    // A second Start while running changes nothing; the log shows "Service started" only once.
    m_service->Start();
    EXPECT_EQ(m_service->GetRunState(), CService::kRunning);
    EXPECT_TRUE(COutboundTargetGuard::Instance().IsListeningPort(m_port));
    m_service->Stop();
    EXPECT_EQ(m_service->GetRunState(), CService::kStopped);
    EXPECT_FALSE(COutboundTargetGuard::Instance().IsListeningPort(m_port));
    EXPECT_EQ(WithoutTimes(LogLines("Echo")), (Strings{"Service started", "Service stopped"}));
    // Once stopped, nothing listens on the port, so connecting throws.
    EXPECT_THROW(RawPeer::Connect(m_port), std::runtime_error);
}

// Many clients of eight machines connect, talk and leave, while a walker runs the idle check
// with short time-outs and another thread deletes machines. Every session must end once,
// every machine go, and nothing be touched after it was freed (AddressSanitizer run).
TEST_F(TCPServiceTest, SessionsStartAndEndWhileTheTimerWalksAndMachinesAreDeleted) {
    FakeClock clock;
    CallbackThread engineThread;
    // A 1-second time-out with the walker advancing 700 ms per Tick means an idle session is ended
    // within two Ticks.
    m_service->SetSessionTimeout(TRUE, 1);
    m_service->SetLogging(TRUE, 219);
    m_service->Start();
    ASSERT_EQ(m_service->GetRunState(), CService::kRunning);

    std::atomic<bool> stop{false};
    std::thread walker([&] {
        while (!stop) {
            FakeClock::Advance(700);
            m_engine->Tick();
            Sleep(1);
        }
    });
    std::thread remover([&] {
        std::mt19937 random(7);
        while (!stop) {
            // Picks one of the eight client addresses, .2 to .9, so removals race sessions that
            // are still live.
            m_engine->RemoveMachine("127.0.0." + std::to_string(2 + random() % 8));
            Sleep(3);
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> connected{0};
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            const std::string source = "127.0.0." + std::to_string(2 + c);
            for (int i = 0; i < 25; ++i) {
                // Connections may be refused, timed out or ended by the walker or the remover;
                // those errors are expected and ignored.
                try {
                    RawPeer peer = ConnectFrom(source, m_port);
                    ++connected;
                    peer.Receive(7, 2000);
                    if (i % 3 == 0)
                        peer.Send("data");
                    if (i % 4 == 0)
                        Sleep(5);
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    stop = true;
    walker.join();
    remover.join();

    // More than half of the 200 attempts (8 clients × 25) must get as far as connecting.
    EXPECT_GT(connected.load(), 100);
    m_service->Forget();
    m_service->Stop();
    // Every session ends: its client closed, or the walker or the remover ended it.
    ASSERT_TRUE(WaitFor([] { return g_liveSessions.load() == 0; }, 20000)) << g_liveSessions.load();
    ASSERT_TRUE(MachinesBecome(0));
    const auto added = m_console.Messages(71).size();
    const auto removed = m_console.Messages(73).size();
    // Every machine reported as added by message 71 must also be reported as removed by message
    // 73.
    EXPECT_EQ(added, removed);
}

}  // namespace
