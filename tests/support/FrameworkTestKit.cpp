/*
 * Fixtures and helpers for engine framework tests: a console that records queued messages, a
 * shared fake tick source, a session that records its end codes, and a fixture that builds and
 * tears down an engine with its own log directories. It also provides polling waits, free-port
 * picking, raw peers bound to a chosen source address, service right presets, a notify-window
 * callback thread and timestamp stripping. LinesOf relies on the engine's log thread: it posts a
 * marker entry and reads the file only once the marker appears.
 */
#include "support/FrameworkTestKit.h"

#include "engine/LogFile.h"
#include "engine/access/Recipient.h"
#include "engine/access/Right.h"
#include "engine/framework/Service.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/kernel/Clock.h"
#include "support/TimeScale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

void RecordingConsole::QueueMessage(WORD op, const std::string& text1, const std::string& text2,
                                    const std::string& text3) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored as "op|text1|text2|text3", so op 5 with "a", "b", "" gives "5|a|b|".
    m_messages.push_back(std::to_string(op) + "|" + text1 + "|" + text2 + "|" + text3);
}

std::vector<std::string> RecordingConsole::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::string> RecordingConsole::Messages(WORD op) const {
    // The trailing "|" keeps op 1 from also matching messages of op 12.
    const std::string prefix = std::to_string(op) + "|";
    std::vector<std::string> picked;
    // Filters a copy taken under the lock by Messages(), so the loop itself runs unlocked.
    for (const std::string& message : Messages())
        if (message.rfind(prefix, 0) == 0)
            picked.push_back(message);
    return picked;
}

void RecordingConsole::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

// Shared by all instances. It starts at 1000000 ms and moves only through Advance.
std::atomic<std::uint64_t> FakeClock::s_now{1000000};

// Installs Now as the session tick source for this object's lifetime; the destructor clears it
// again.
FakeClock::FakeClock() { CSession::SetTickSource(&FakeClock::Now); }
FakeClock::~FakeClock() { CSession::SetTickSource(nullptr); }
void FakeClock::Advance(std::uint64_t ms) { s_now += ms; }
std::uint64_t FakeClock::Now() { return s_now.load(); }

CCountingSession::CCountingSession(std::string address, BOOL remoteSide) {
    SetClientAddress(address, 40000);
    SetHasRemoteSide(remoteSide);
}

// Records every code, duplicates included, then ends the session as the base does. The lock is
// released before the base call.
void CCountingSession::EndSession(int code) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endCodes.push_back(code);
    }
    CSession::EndSession(code);
}

std::vector<int> CCountingSession::EndCodes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endCodes;
}

void FrameworkTest::SetUp() {
    // The log and audit directories are written to the registry before the engine is made and its
    // log manager started.
    SetRegistryRoot("Urvo Software", "Norvane 2");
    ASSERT_TRUE(RegWriteString("Settings", "LogFileDirectory", m_logs.Path()));
    ASSERT_TRUE(RegWriteString("Settings", "AuditDirectory", m_logs.Path() + "/audit"));
    m_engine = MakeEngine();
    CNorvaneEngine::SetInstance(m_engine.get());
    ASSERT_TRUE(m_engine->GetLogManager().Start());
    m_engine->RegisterConsole(&m_console);
}

void FrameworkTest::TearDown() {
    // The console is unregistered before shutdown, and the engine is destroyed before the global
    // instance is cleared.
    m_engine->UnregisterConsole(&m_console);
    m_engine->ShutDown(FALSE);
    // Threads the test stopped without waiting (services, sessions) end before the engine goes.
    EXPECT_EQ(m_engine->WaitForThreads(10000), 0u);
    m_engine.reset();
    CNorvaneEngine::SetInstance(nullptr);
}

CUser& FrameworkTest::AddUser(const std::string& name, const std::string& password) {
    // The user object is handed to the database with new; the returned reference refers to that
    // entry.
    auto* user = new CUser(name, name, password, "");
    EXPECT_TRUE(m_engine->GetUserDatabase().AddEntry(user));
    return *user;
}

std::size_t FrameworkTest::MachineCount() const {
    // The machine map is locked while its count is read.
    CScopedLock lock(m_engine->GetMachineMap());
    return m_engine->GetMachineMap().GetCount();
}

std::vector<std::string> FrameworkTest::LogLines(const std::string& name) const {
    return LinesOf(m_logs.Path(), name);
}

std::vector<std::string> FrameworkTest::AuditLines(const std::string& name) const {
    return LinesOf(m_logs.Path() + "/audit", name);
}

std::vector<std::string> FrameworkTest::LinesOf(const std::string& folder, const std::string& name) const {
    // Counts across all calls and threads, so each call posts a marker no earlier call used.
    static std::atomic<int> markers{0};
    const std::string marker = "#marker " + std::to_string(++markers);
    CLogFileRef file = CLogFile::Open(folder, name);
    std::vector<std::string> lines;
    // The marker goes through the log manager, not straight to the file, so it lands after entries
    // posted before it. Returns no lines when the file cannot be opened or the post fails.
    if (!file || !m_engine->GetLogManager().PostLogEntry(file, marker + "\r\n"))
        return lines;
    const std::string path = folder + "/" + name + ".log";
    // Rereads the whole file every 10 ms for up to a scaled 5 s. Trailing CRs are stripped and the
    // marker lines of this and earlier calls are dropped.
    for (const std::uint64_t deadline = GetTickCount64() + ScaledMs(5000); GetTickCount64() < deadline;) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(marker) != std::string::npos) {
            std::string line;
            std::istringstream split(text.str());
            while (std::getline(split, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.rfind("#marker ", 0) != 0)
                    lines.push_back(line);
            }
            return lines;
        }
        Sleep(10);
    }
    ADD_FAILURE() << "the log thread did not write " << path;
    return lines;
}

bool WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    // Polls every 5 ms until the scaled deadline, then checks once more, so a condition that turns
    // true at the very end still counts.
    for (const std::uint64_t deadline = GetTickCount64() + ScaledMs(timeoutMs); GetTickCount64() < deadline;) {
        if (ready())
            return true;
        Sleep(5);
    }
    return ready();
}

namespace {

// Binds and closes at once: true only when that loopback port is free for this socket type at the
// moment of the probe.
bool CanBind(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

int EphemeralFloor() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // Falls back to 32768 when the range file is unreadable or its low bound is 12000 or less, so
    // the pick range starting at 10000 keeps at least 2000 ports.
    return range >> low && low > 12000 ? low : 32768;
}

}  // namespace

std::uint16_t FreeTcpPort() {
    // Below the kernel's ephemeral range, so that no outgoing connection of a busy machine
    // takes the port between this probe and the service's bind; free for UDP too, as tests
    // use these ports for datagram services as well.
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    // Every port handed out in this process is remembered and never returned again, even after a
    // test released it. After 500 failed picks the call throws.
    static std::set<std::uint16_t> handed;
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> pick(10000, EphemeralFloor() - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (!handed.count(port) && CanBind(SOCK_STREAM, port) && CanBind(SOCK_DGRAM, port)) {
            handed.insert(port);
            return port;
        }
    }
    throw std::runtime_error("no free test port");
}

RawPeer ConnectFrom(const std::string& source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("test peer could not bind " + source);
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error("test peer could not connect");
    }
    return RawPeer(fd);
}

void AllowEveryone(CService& service) {
    CRight& right = service.GetAccessRights();
    // Clears all recipients, turns default rights off and adds one recipient constructed with no
    // arguments, then creates a Guest account if none exists.
    right.RemoveAll();
    right.SetIncludeDefaultRights(0);
    right.AddRecipient(new CRecipient);  // "Everyone", unrestricted
    // The decision admits only enabled user accounts: the sessions of unknown hosts run as Guest.
    CGroupMemberDatabase& users = CNorvaneEngine::Instance().GetUserDatabase();
    if (users.FindUserAccount("Guest") == nullptr)
        users.AddEntry(new CUser("Guest", "Guest", "", ""));
}

void DenyEveryone(CService& service) {
    // Clears all recipients and turns default rights off, adding none.
    CRight& right = service.GetAccessRights();
    right.RemoveAll();
    right.SetIncludeDefaultRights(0);
}

CallbackThread::CallbackThread() {
    // Starts the thread, then waits until its InitInstance has registered it as the notify
    // window's callback thread.
    EXPECT_TRUE(CreateThread());
    // The registration is made by the thread; wait for it.
    EXPECT_TRUE(WaitFor([&] { return X1SocketNotifyWindow::Instance().GetCallbackThread() == ThreadId(); }));
}

CallbackThread::~CallbackThread() {
    // WM_QUIT ends the thread's message loop; its ExitInstance then clears the registration.
    PostThreadMessage(WM_QUIT, 0, 0);
    WaitForExit();
}

bool CallbackThread::InitInstance() {
    X1SocketNotifyWindow::Instance().SetCallbackThread(ThreadId());
    return true;
}

int CallbackThread::ExitInstance() {
    X1SocketNotifyWindow::Instance().SetCallbackThread(0);
    return 0;
}

std::string WithoutTime(const std::string& line) {
    // Each '0' in the shape matches any digit and every other character must match exactly.
    // "12/31/24 08:05:09\tStarted" gives "Started", while an unstamped line is kept with "NO TIME
    // STAMP: " in front so an assertion on it fails visibly.
    static constexpr char kShape[] = "00/00/00 00:00:00\t";
    const std::size_t length = sizeof kShape - 1;
    bool stamped = line.size() >= length;
    for (std::size_t i = 0; stamped && i < length; ++i) {
        const char c = line[i];
        stamped = kShape[i] == '0' ? (c >= '0' && c <= '9') : c == kShape[i];
    }
    return stamped ? line.substr(length) : "NO TIME STAMP: " + line;
}

std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(WithoutTime(line));
    return out;
}
