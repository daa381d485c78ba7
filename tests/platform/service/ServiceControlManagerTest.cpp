/*
 * Drives the service control manager end to end. Service records are keys under the Services key
 * of the machine hive, and starting one runs the fixture program, which writes what it sees to a
 * log file named through the environment. SetUp sets those variables and opens a manager handle;
 * tests read the log to learn the service's pid and what its handler got. Waits use WaitUntil on
 * state or process checks instead of fixed sleeps. TearDown kills any service a failed test left
 * running, closes the manager and clears the fixture variables.
 */
#include "platform/kernel/Clock.h"
#include "platform/registry/Registry.h"
#include "platform/service/ControlEndpoint.h"
#include "platform/service/ServiceControlManager.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Parent key of every service record in the machine hive.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Returns an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the process has ended (gone, or a zombie nobody has reaped yet).
bool ProcessEnded(pid_t pid) {
    // The state letter comes two characters after the last ')' in /proc/<pid>/stat, since the
    // command name in parentheses may itself hold ')'. A missing or short file, or state Z or X,
    // counts as ended.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::string::size_type paren = stat.rfind(')');
    return stat.empty() || paren == std::string::npos || paren + 2 >= stat.size() ||
           stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

class ServiceControlManager : public ::testing::Test {
protected:
    void SetUp() override {
        // These tell the fixture program where to log and which service name it runs as; they are
        // set before any service is started.
        setenv("NORVANE_FIXTURE_LOG", LogPath().c_str(), 1);
        setenv("NORVANE_FIXTURE_SERVICE", "Fixture", 1);
        m_manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr);
    }

    void TearDown() override {
        // A test that failed half-way may leave its service running.
        pid_t pid = ServicePid();
        if (pid > 0 && !ProcessEnded(pid))
            kill(pid, SIGKILL);
        if (m_manager)
            CloseServiceHandle(m_manager);
        // Clears every fixture variable a test may set, so mode and delays do not carry over to
        // the next test.
        for (const char* name : {"NORVANE_FIXTURE_LOG", "NORVANE_FIXTURE_SERVICE",
                                 "NORVANE_FIXTURE_MODE", "NORVANE_FIXTURE_STOP_DELAY_MS",
                                 "NORVANE_FIXTURE_START_DELAY_MS"})
            unsetenv(name);
    }

    std::string LogPath() const { return m_state.Path() + "/fixture.log"; }
    std::string Log() const { return ReadFile(LogPath()); }

    pid_t ServicePid() const {
        std::string log = Log();
        std::string::size_type at = log.rfind(" pid ");
        // The pid is the number after the last " pid " in the log, so after a restart it belongs
        // to the newest run; 5 is the length of " pid ". When nothing has been logged yet the
        // result is 0.
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(log.c_str() + at + 5));
    }

    // Defaults to a demand-start service running the fixture program. It returns null on refusal,
    // with the reason in GetLastError.
    SC_HANDLE Create(const char* name = "Fixture", const char* program = NORVANE_SERVICE_FIXTURE,
                     DWORD startType = SERVICE_DEMAND_START) {
        return CreateService(m_manager, name, "Fixture Display", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, program,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    DWORD State(SC_HANDLE service) {
        SERVICE_STATUS status;
        // Returns 0 when the status query fails.
        return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    }

    TempStateDir m_state;
    SC_HANDLE m_manager = nullptr;
};

// Returns the raw stored bytes of one value, or an empty string when the key cannot be opened. The
// query result is not checked, and type is left as passed in when nothing is read.
std::string RawValue(const std::string& key, const char* name, DWORD& type) {
    HKEY handle = nullptr;
    std::string data;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &handle) == ERROR_SUCCESS) {
        RegQueryValueEx(handle, name, &type, &data);
        RegCloseKey(handle);
    }
    return data;
}

}  // namespace

// CreateService writes the record as registry values; names match in any case, and deleting a
// stopped service removes its key.
TEST_F(ServiceControlManager, RecordsAreCreatedOpenedAndDeleted) {
    CScHandle service(Create());
    ASSERT_TRUE(service);

    const std::string key = std::string(kServicesKey) + "\\Fixture";
    DWORD type = 0;
    // Type, Start and ErrorControl hold what Create passed, each as a 4-byte little-endian
    // REG_DWORD.
    EXPECT_EQ(RawValue(key, "Type", type), std::string("\x10\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RawValue(key, "Start", type), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(RawValue(key, "ErrorControl", type), std::string("\x01\0\0\0", 4));
    // ImagePath is REG_EXPAND_SZ, and the strings are stored with their NUL. ObjectName is
    // LocalSystem when no account was given.
    EXPECT_EQ(RawValue(key, "ImagePath", type), std::string(NORVANE_SERVICE_FIXTURE) + '\0');
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(RawValue(key, "DisplayName", type), std::string("Fixture Display") + '\0');
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RawValue(key, "ObjectName", type), std::string("LocalSystem") + '\0');

    // A second record with the same name, in any case, is refused with ERROR_SERVICE_EXISTS.
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(Create("FIXTURE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

    // Opened by a spelling in another case, and asked only for SERVICE_QUERY_CONFIG.
    CScHandle opened(OpenService(m_manager, "fIXTURE", SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(opened);
    QUERY_SERVICE_CONFIG config;
    ASSERT_TRUE(QueryServiceConfig(opened.Get(), &config));
    EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config.dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(config.lpBinaryPathName, NORVANE_SERVICE_FIXTURE);
    EXPECT_EQ(config.lpDisplayName, "Fixture Display");
    EXPECT_EQ(config.lpServiceStartName, "LocalSystem");
    EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);

    EXPECT_EQ(OpenService(m_manager, "Nope", SERVICE_QUERY_CONFIG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    // After the delete the name is gone, a second delete through the old handle reports
    // ERROR_SERVICE_DOES_NOT_EXIST, and the record's registry key is removed.
    EXPECT_TRUE(DeleteService(service.Get()));
    EXPECT_EQ(OpenService(m_manager, "Fixture", SERVICE_QUERY_CONFIG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(DeleteService(service.Get()));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(ServiceControlManager, HandlesAllowOnlyWhatTheyWereOpenedFor) {
    CScHandle created(Create());
    // A handle opened with only SERVICE_QUERY_STATUS may query status and nothing else.
    CScHandle readOnly(OpenService(m_manager, "Fixture", SERVICE_QUERY_STATUS));
    ASSERT_TRUE(readOnly);
    SERVICE_STATUS status;
    EXPECT_TRUE(QueryServiceStatus(readOnly.Get(), &status));
    QUERY_SERVICE_CONFIG config;
    EXPECT_FALSE(QueryServiceConfig(readOnly.Get(), &config));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(StartService(readOnly.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ControlService(readOnly.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(readOnly.Get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // GENERIC_READ includes querying the configuration.
    CScHandle generic(OpenService(m_manager, "Fixture", GENERIC_READ));
    EXPECT_TRUE(QueryServiceConfig(generic.Get(), &config));

    // A manager opened with GENERIC_READ may not create services.
    CScHandle readManager(OpenSCManager(nullptr, nullptr, GENERIC_READ));
    ASSERT_TRUE(readManager);
    EXPECT_EQ(CreateService(readManager.Get(), "Other", nullptr, SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A service handle is no manager handle, and a closed handle is no handle at all.
    EXPECT_EQ(OpenService(readOnly.Get(), "Fixture", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SC_HANDLE closed = OpenService(m_manager, "Fixture", SERVICE_QUERY_STATUS);
    EXPECT_TRUE(CloseServiceHandle(closed));
    EXPECT_FALSE(CloseServiceHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Only the local machine is served: any machine name is a parameter error.
    EXPECT_EQ(OpenSCManager("elsewhere", nullptr, GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceControlManager, BadNamesAndSettingsAreRefused) {
    // Empty, dot names, either slash and control characters are refused as ERROR_INVALID_NAME.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "tab\there"}) {
        EXPECT_EQ(Create(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
    }
    // A 257-character name is refused; the error code is not checked here.
    EXPECT_EQ(Create(std::string(257, 'n').c_str()), nullptr);
    // The program path must be absolute, and boot start and kernel-driver types are refused as
    // parameter errors.
    EXPECT_EQ(Create("Relative", "bin/true"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create("Boot", "/bin/true", SERVICE_BOOT_START), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateService(m_manager, "Driver", nullptr, SERVICE_ALL_ACCESS,
                            SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Nothing of a refused service was left behind.
    EXPECT_EQ(OpenService(m_manager, "Relative", SERVICE_QUERY_CONFIG), nullptr);
}

// A key under Services that holds no record values is not a service for OpenService. Creating a
// service of that name is still refused, because the key is taken.
TEST_F(ServiceControlManager, KeysThatAreNoRecordsAreNoServices) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                             "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\X",
                             KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // EventLog was made only as the parent of a deeper key and has no values of its own.
    EXPECT_EQ(OpenService(m_manager, "EventLog", SERVICE_QUERY_CONFIG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(Create("EventLog"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(ServiceControlManager, ConfigurationChangesOnlyWhatIsGiven) {
    CScHandle service(Create());
    // SERVICE_NO_CHANGE and null pointers leave their fields as they were; only the type changes
    // here.
    ASSERT_TRUE(ChangeServiceConfig(service.Get(),
                                    SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                    SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    QUERY_SERVICE_CONFIG config;
    ASSERT_TRUE(QueryServiceConfig(service.Get(), &config));
    // 0x110 is the two type flags ORed together.
    EXPECT_EQ(config.dwServiceType, 0x110u);
    EXPECT_EQ(config.dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(config.lpDisplayName, "Fixture Display");
    ASSERT_TRUE(ChangeServiceConfig(service.Get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                    SERVICE_ERROR_IGNORE, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, "New Display"));
    ASSERT_TRUE(QueryServiceConfig(service.Get(), &config));
    EXPECT_EQ(config.dwServiceType, 0x110u);
    EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_IGNORE);
    EXPECT_EQ(config.lpDisplayName, "New Display");
    EXPECT_EQ(config.lpBinaryPathName, NORVANE_SERVICE_FIXTURE);
    // A start type of 7 is refused, and nothing else in the call is applied through it.
    EXPECT_FALSE(ChangeServiceConfig(service.Get(), SERVICE_NO_CHANGE, 7, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceControlManager, StartRunsTheProgramDetachedAndStopWaitsForItsEnd) {
    // The fixture waits 400 ms in its stop handler, which checks that STOP waits for the real end
    // rather than returning early.
    setenv("NORVANE_FIXTURE_STOP_DELAY_MS", "400", 1);
    CScHandle service(Create());
    ASSERT_TRUE(StartService(service.Get(), 0, nullptr)) << GetLastError();
    // The start line is already in the log when StartService returns: no arguments, and stdin not
    // a terminal.
    EXPECT_NE(Log().find("started with 0 arguments, stdin not a terminal"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return ServicePid() > 0; }));
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    // The service runs in a session of its own, apart from the test's.
    EXPECT_NE(getsid(pid), getsid(0));  // a session of its own
    ASSERT_TRUE(WaitUntil([&] { return State(service.Get()) == SERVICE_RUNNING; }));

    // A second start while running is refused as ERROR_SERVICE_ALREADY_RUNNING.
    EXPECT_FALSE(StartService(service.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS status;
    // Control 200 is accepted and returns the running status; SHUTDOWN is refused as a parameter
    // error.
    EXPECT_TRUE(ControlService(service.Get(), 200, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_SHUTDOWN, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // STOP returns only after the handler ran and the service reported SERVICE_STOPPED. The
    // process then ends, its dispatcher returns, and its endpoint is gone.
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_NE(Log().find("handler returns"), std::string::npos);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }));
    EXPECT_NE(Log().find("dispatcher returned"), std::string::npos);
    EXPECT_FALSE(EndpointIdentityOf(ServiceEndpointPath("Fixture")).valid);
    EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);
    // Stopping a stopped service reports ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    // Straight after a stop, a start works.
    ASSERT_TRUE(StartService(service.Get(), 0, nullptr)) << GetLastError();
    // The new run shows up as a new pid in the log.
    EXPECT_TRUE(WaitUntil([&] { return ServicePid() != pid; }));
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
}

TEST_F(ServiceControlManager, SigtermStopsTheServiceThroughItsHandler) {
    CScHandle service(Create());
    ASSERT_TRUE(StartService(service.Get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return State(service.Get()) == SERVICE_RUNNING; }));
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    // SIGTERM reaches the service's handler as a control, logged as "control 5", and the service
    // ends through its dispatcher in SERVICE_STOPPED.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }));
    EXPECT_NE(Log().find("control 5"), std::string::npos);
    EXPECT_NE(Log().find("dispatcher returned"), std::string::npos);
    EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);
}

// Deleting a running service only marks it. The record stays until the service stops, and
// meanwhile a second delete or a create of the same name reports ERROR_SERVICE_MARKED_FOR_DELETE.
TEST_F(ServiceControlManager, ARunningServiceIsDeletedWhenItStops) {
    CScHandle service(Create());
    ASSERT_TRUE(StartService(service.Get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(DeleteService(service.Get()));
    EXPECT_FALSE(DeleteService(service.Get()));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    CScHandle again(OpenService(m_manager, "Fixture", SERVICE_ALL_ACCESS));
    // Opening still works while the marked service runs.
    ASSERT_TRUE(again);  // still there while it runs
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(again.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(WaitUntil([&] {
        CScHandle probe(OpenService(m_manager, "Fixture", SERVICE_QUERY_CONFIG));
        return !probe && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
    // A record marked by a service that died without removing it goes at the next look.
    const pid_t first = ServicePid();
    CScHandle recreated(Create());
    ASSERT_TRUE(recreated);
    ASSERT_TRUE(StartService(recreated.Get(), 0, nullptr));
    ASSERT_TRUE(DeleteService(recreated.Get()));
    ASSERT_TRUE(WaitUntil([&] { return ServicePid() != first; }));
    const pid_t pid = ServicePid();
    // SIGKILL leaves the service no chance to remove its record itself, so the manager has to
    // clear the marked record at the next look.
    kill(pid, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] {
        CScHandle probe(OpenService(m_manager, "Fixture", SERVICE_QUERY_CONFIG));
        return !probe && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
}

// A start fails with a code matching why the program could not run, and no endpoint is left
// behind.
TEST_F(ServiceControlManager, ProgramsThatCannotRunOrNeverConnectFailTheStart) {
    const std::string missing = m_state.Path() + "/missing";
    const std::string plain = m_state.Path() + "/plain";
    const std::string text = m_state.Path() + "/text";
    // plain has no execute bit; text is made executable, but its contents are not a program.
    std::ofstream(plain) << "data";
    std::ofstream(text) << "not a program\n";
    chmod(text.c_str(), 0700);
    struct Case {
        const char* name;
        std::string program;
        DWORD error;
    };
    // Missing maps to ERROR_FILE_NOT_FOUND, no execute bit to ERROR_ACCESS_DENIED, and not a
    // program to ERROR_BAD_EXE_FORMAT.
    for (const Case& c : {Case{"Missing", missing, ERROR_FILE_NOT_FOUND},
                          Case{"Plain", plain, ERROR_ACCESS_DENIED},
                          Case{"Text", text, ERROR_BAD_EXE_FORMAT}}) {
        CScHandle service(Create(c.name, c.program.c_str()));
        ASSERT_TRUE(service);
        EXPECT_FALSE(StartService(service.Get(), 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_FALSE(EndpointIdentityOf(ServiceEndpointPath(c.name)).valid) << c.name;
    }
    // In this mode the fixture exits without connecting, so the start ends in
    // ERROR_SERVICE_REQUEST_TIMEOUT.
    setenv("NORVANE_FIXTURE_MODE", "exit", 1);
    CScHandle quitter(Create());
    EXPECT_FALSE(StartService(quitter.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_FALSE(EndpointIdentityOf(ServiceEndpointPath("Fixture")).valid);

    // A disabled service is refused as ERROR_SERVICE_DISABLED.
    CScHandle disabled(Create("Disabled", "/bin/true", SERVICE_DISABLED));
    EXPECT_FALSE(StartService(disabled.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
    const char* args[] = {"x"};
    // With an argument the same call gives a parameter error instead, so arguments are checked
    // before the disabled state.
    EXPECT_FALSE(StartService(disabled.Get(), 1, args));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ServiceControlManager, AStaleEndpointIsReplacedAndLongStatePathsWork) {
    // A state folder whose endpoint path is longer than a socket address can hold.
    const std::string deep = m_state.Path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    // Set before this test's manager is opened, so the service and its endpoint live under the
    // deep folder.
    setenv("NORVANE_STATE_DIR", deep.c_str(), 1);
    CScHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    CScHandle service(CreateService(manager.Get(), "Fixture", nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, NORVANE_SERVICE_FIXTURE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service);
    const std::string endpoint = ServiceEndpointPath("Fixture");
    ASSERT_GT(endpoint.size(), sizeof(sockaddr_un::sun_path));

    // Before any start there is not even a run folder: the service simply does not run.
    EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);
    SERVICE_STATUS status;
    EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    // Leave a dead socket file where the endpoint goes.
    ASSERT_EQ(PrepareServiceRunDirectory(), ERROR_SUCCESS);
    {
        CUniqueFd listener;
        ASSERT_EQ(ListenEndpoint(endpoint, listener), ERROR_SUCCESS);
    }
    // The leftover file is a valid endpoint identity; the start below must replace it, not fail on
    // it.
    ASSERT_TRUE(EndpointIdentityOf(endpoint).valid);

    // Start and stop both work through the overlong endpoint path.
    ASSERT_TRUE(StartService(service.Get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return State(service.Get()) == SERVICE_RUNNING; }));
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
}
