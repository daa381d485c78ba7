/*
 * Implements a service control dispatcher for a program started by a service manager.
 * StartServiceCtrlDispatcher takes a listening endpoint socket and a start channel from the
 * environment, checks them, picks the matching table entry and runs one CDispatcher on the calling
 * thread. Dispatch starts an endpoint thread and a service thread. The endpoint thread accepts
 * controllers, reads fixed-size requests and turns SIGTERM into a control through a self-pipe. The
 * service thread runs the main function. Controls queue in m_pending under m_mutex, are judged
 * against the last reported status and handed to the registered handler, and answers return
 * through m_results and an eventfd wake.
 */
#include "platform/service/ServiceDispatcher.h"

#include "platform/kernel/Clock.h"
#include "platform/service/ControlEndpoint.h"
#include "platform/service/ControlProtocol.h"
#include "platform/service/ServiceRecords.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A control judged ERROR_IO_PENDING, because the service is START_PENDING or has no handler yet,
// is held this long from its arrival and then answered ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
constexpr DWORD kHoldLimitMs = 30000;        // a control waits this long for a start to finish
// Enforced through Connection::deadline: a connection that has not delivered all kRequestSize
// bytes by then is dropped without a reply.
constexpr DWORD kRequestReadLimitMs = 5000;  // a controller has this long to send its request
constexpr DWORD kMainEndWaitMs = 30000;      // after STOPPED, the main function has this long
// Once this many connections are open, whether still reading or awaiting an answer, newly accepted
// ones are closed unanswered.
constexpr std::size_t kMaxConnections = 64;

// The write end of the SIGTERM self-pipe, read by the signal handler.
std::atomic<int> g_signalWrite{-1};

// Runs in signal context, so it only writes one byte to the self-pipe and restores errno for the
// interrupted code. If the nonblocking pipe is full the byte is dropped, which loses nothing
// because an unread byte is already pending.
void OnTerminateSignal(int) {
    int saved = errno;
    int fd = g_signalWrite.load();
    if (fd >= 0) {
        char byte = 1;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// Connections whose stop was accepted: kept open, unread, until the process ends, so their
// controllers learn of the end by end of stream. Never closed, never freed.
std::vector<int>& ParkedConnections() {
    // Heap-allocated and never deleted, so the vector is not destroyed during static teardown.
    static auto* parked = new std::vector<int>;
    return *parked;
}

// Accepts only a whole decimal number from 0 to 1<<20 (1048576); unset, empty, trailing text,
// overflow or a negative value returns false and leaves value untouched. For example, "7" yields 7
// and "7x" fails.
bool GetIntVariable(const char* name, int& value) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // Cleared first because strtol reports overflow only through ERANGE.
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 0 || parsed > 1 << 20)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// True only for an AF_UNIX socket whose listening state matches the flag: true requires
// SO_ACCEPTCONN (the endpoint) and false requires a non-listening socket (the start channel). Any
// failing fstat or getsockopt counts as no.
bool IsUnixSocket(int fd, bool listening) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int domain = 0, accepting = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
        return false;
    size = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0)
        return false;
    return (accepting != 0) == listening;
}

// A control waiting to be judged; since is its GetTickCount64 arrival time, which starts its
// kHoldLimitMs hold.
struct PendingControl {
    std::uint64_t connection = 0;  // 0: from a signal, nobody to answer
    DWORD control = 0;
    // A signal-born entry carries no code; RunControls chooses SHUTDOWN or STOP from the status at
    // delivery time.
    bool fromSignal = false;
    std::uint64_t since = 0;
};

// An answer for the endpoint thread, carrying the status as it was when posted; park keeps the
// connection open after the reply.
struct ControlResult {
    std::uint64_t connection = 0;
    DWORD error = 0;
    SERVICE_STATUS status;
    bool park = false;
};

// Owned through shared_ptr so the service thread's lambda can keep the object alive if Dispatch
// detaches that thread.
class CDispatcher : public std::enable_shared_from_this<CDispatcher> {
public:
    CDispatcher(std::string name, LPSERVICE_MAIN_FUNCTION main, SERVICE_STATUS_HANDLE handle)
        : m_name(std::move(name)), m_main(main), m_handle(handle) {
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // Starting as START_PENDING makes JudgeServiceControl hold every control until the service
        // reports another state.
        m_status.dwCurrentState = SERVICE_START_PENDING;
    }

    const std::string& Name() const { return m_name; }
    SERVICE_STATUS_HANDLE Handle() const { return m_handle; }

    // Runs the whole dispatch on the calling thread; false (error set) before the service's
    // main function was started.
    bool Dispatch(CUniqueFd listener, CUniqueFd startChannel);

    // The notify lets RunControls re-judge held controls, which wait while m_handler is null. A
    // later call replaces the handler.
    void RegisterHandler(LPHANDLER_FUNCTION handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = handler;
        m_cv.notify_all();
    }

    // Each report wakes RunControls to re-judge the queue; STOPPED also ends its loop.
    void ReportStatus(const SERVICE_STATUS& status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        if (status.dwCurrentState == SERVICE_STOPPED)
            m_stopped = true;
        m_cv.notify_all();
    }

private:
    void ServeEndpoint();
    void RunControls(std::unique_lock<std::mutex>& lock);
    void PostResult(const PendingControl& control, DWORD error, bool park);
    void Wake();

    const std::string m_name;
    const LPSERVICE_MAIN_FUNCTION m_main;
    const SERVICE_STATUS_HANDLE m_handle;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    LPHANDLER_FUNCTION m_handler = nullptr;
    SERVICE_STATUS m_status;
    bool m_stopped = false;
    bool m_mainReturned = false;
    bool m_quit = false;
    // Filled by the endpoint thread and drained by RunControls; a list, so erasing while iterating
    // keeps the remaining iterators valid.
    std::list<PendingControl> m_pending;
    // Filled by PostResult under m_mutex and swapped out whole by the endpoint thread after an
    // eventfd wake.
    std::deque<ControlResult> m_results;

    CUniqueFd m_listener;
    CUniqueFd m_wake;  // eventfd: results or quit for the endpoint thread
    // Read end of the SIGTERM self-pipe, polled by the endpoint thread.
    int m_signalRead = -1;
    // Backs m_argv, which is {name, null}, so the argument vector stays valid for the lifetime of
    // the object.
    std::vector<std::string> m_argStorage;
    std::vector<char*> m_argv;
};

// The dispatcher of this process, if one runs, and the counter that makes handles unique.
std::mutex g_currentMutex;
std::shared_ptr<CDispatcher> g_current;
// Handles start at 1 and grow per dispatcher, so 0 can signal failure from
// RegisterServiceCtrlHandler.
SERVICE_STATUS_HANDLE g_nextHandle = 1;

// Returns a copy, so a caller keeps the dispatcher alive even if g_current is cleared meanwhile.
std::shared_ptr<CDispatcher> CurrentDispatcher() {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_current;
}

// Adds 1 to the eventfd counter. Several wakes before a read coalesce into one readable event,
// which is enough because the endpoint thread swaps out all results at once.
void CDispatcher::Wake() {
    std::uint64_t one = 1;
    ssize_t ignored = write(m_wake.Get(), &one, sizeof one);
    (void)ignored;
}

// The caller must hold m_mutex. Signal-born controls (connection 0) produce no result. The status
// is copied at posting time.
void CDispatcher::PostResult(const PendingControl& control, DWORD error, bool park) {
    if (control.connection == 0)
        return;
    m_results.push_back({control.connection, error, m_status, park});
    Wake();
}

bool CDispatcher::Dispatch(CUniqueFd listener, CUniqueFd startChannel) {
    m_listener = std::move(listener);
    m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int signalPipe[2];
    // Either failure is reported as ERROR_OUTOFMEMORY, and false is returned before any thread
    // starts.
    if (!m_wake.IsValid() || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    m_signalRead = signalPipe[0];
    // Stored before sigaction, so the first SIGTERM already has a pipe to write to.
    g_signalWrite = signalPipe[1];
    struct sigaction action {
    }, previous{};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, restartable calls interrupted by SIGTERM resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previous);

    const std::string endpointPath = ServiceEndpointPath(m_name);
    const EndpointIdentity endpointIdentity = EndpointIdentityOf(endpointPath);

    m_argStorage = {m_name};
    m_argv = {m_argStorage[0].data(), nullptr};

    std::thread endpointThread;
    std::thread serviceThread;
    bool started = false;
    try {
        // Captures raw this; Dispatch joins this thread before returning, so the object outlives
        // it.
        endpointThread = std::thread(&CDispatcher::ServeEndpoint, this);
        auto self = shared_from_this();
        // Holds its own shared_ptr, because this thread may be detached and outlive Dispatch.
        serviceThread = std::thread([self] {
            self->m_main(1, self->m_argv.data());
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_mainReturned = true;
            self->m_cv.notify_all();
        });
        started = true;
    } catch (const std::system_error&) {
        SetLastError(ERROR_SERVICE_NO_THREAD);
    }

    if (started) {
        // Tells the manager the process connected, with its pid. The channel is then closed in
        // every case, so on failure the manager sees end of stream without this message.
        auto message = ControlProtocol::EncodeStartMessage(
            {ControlProtocol::kStartConnected, static_cast<DWORD>(getpid())});
        SendAll(startChannel.Get(), message.data(), message.size(), 5000);
    }
    startChannel.Reset();

    std::unique_lock<std::mutex> lock(m_mutex);
    if (started) {
        // Returns with m_mutex held once STOPPED is reported or the main function returns.
        RunControls(lock);
        // The service said it stopped (or its main function ended): give the main function the
        // time to finish its tail before the process goes on to exit.
        m_cv.wait_for(lock, std::chrono::milliseconds(kMainEndWaitMs),
                      [this] { return m_mainReturned; });
        // Reached when the main function ended without reporting SERVICE_STOPPED; the status is
        // forced to STOPPED so the replies below carry that state.
        if (!m_stopped) {
            m_status.dwCurrentState = SERVICE_STOPPED;
            m_stopped = true;
        }
    }
    // Controls still queued are answered ERROR_SERVICE_NOT_ACTIVE. They are posted before m_quit
    // is set, so the endpoint thread sends them in the same swap that tells it to quit.
    for (const PendingControl& control : m_pending)
        PostResult(control, ERROR_SERVICE_NOT_ACTIVE, false);
    m_pending.clear();
    // Read under the lock. If the kMainEndWaitMs wait ran out, the main function may still be
    // running, and its thread is detached rather than joined.
    const bool mainEnded = m_mainReturned;
    m_quit = true;
    Wake();
    lock.unlock();

    if (endpointThread.joinable())
        endpointThread.join();
    if (serviceThread.joinable()) {
        if (mainEnded)
            serviceThread.join();
        else
            serviceThread.detach();  // it holds its own reference to this object
    }
    // Closed only after the endpoint thread has stopped polling it.
    m_listener.Reset();
    RemoveEndpoint(endpointPath, endpointIdentity);

    // The old SIGTERM disposition is restored before the pipe is closed, and the atomic exchange
    // means a late handler finds -1 rather than a closed descriptor.
    sigaction(SIGTERM, &previous, nullptr);
    close(g_signalWrite.exchange(-1));
    close(m_signalRead);
    m_signalRead = -1;

    if (started)
        ServiceRecords::RemoveIfMarked(m_name);
    return started;
}

// Called with the lock held and returns with it held. The lock is released only while a handler
// runs and while waiting on m_cv. Each pass scans m_pending in arrival order and delivers at most
// one control.
void CDispatcher::RunControls(std::unique_lock<std::mutex>& lock) {
    while (!m_stopped && !m_mainReturned) {
        const std::uint64_t now = GetTickCount64();
        std::uint64_t nextExpiry = UINT64_MAX;
        bool delivered = false;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            DWORD control = it->control;
            // For example, if dwControlsAccepted holds only SERVICE_ACCEPT_STOP, a SIGTERM is
            // delivered as SERVICE_CONTROL_STOP; after that it is judged like any other control.
            if (it->fromSignal)
                control = (m_status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN)
                              ? SERVICE_CONTROL_SHUTDOWN
                              : SERVICE_CONTROL_STOP;
            // Without a registered handler every control is held, as if the start were still
            // pending.
            DWORD verdict = m_handler ? JudgeServiceControl(control, m_status) : ERROR_IO_PENDING;
            if (verdict == ERROR_IO_PENDING) {
                // For example, a control that arrived at tick 1000 expires at 31000. At now =
                // 20000 it is held and the wait is bounded to 11000 ms; at 31000 or later it is
                // answered ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
                std::uint64_t expiry = it->since + kHoldLimitMs;
                if (now < expiry) {
                    nextExpiry = std::min(nextExpiry, expiry);
                    ++it;
                    continue;
                }
                verdict = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            }
            PendingControl pending = *it;
            it = m_pending.erase(it);
            // A rejected control is answered and removed, and the scan goes on to the next one.
            if (verdict != ERROR_SUCCESS) {
                PostResult(pending, verdict, false);
                continue;
            }
            LPHANDLER_FUNCTION handler = m_handler;
            // The handler runs unlocked because it may call SetServiceStatus, which takes m_mutex.
            lock.unlock();
            try {
                handler(control);
            } catch (...) {
                // A handler that throws has still handled the control; the dispatcher goes on.
            }
            lock.lock();
            // An accepted STOP or SHUTDOWN asks for the connection to be parked, so its controller
            // learns of process exit through end of stream.
            PostResult(pending, ERROR_SUCCESS,
                       control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN);
            delivered = true;
            break;  // the handler may have changed the status: judge the rest afresh
        }
        if (delivered)
            continue;
        // With nothing held, it waits for a new control, a handler registration or a status
        // report; otherwise it wakes at the earliest expiry. A spurious wake only causes a rescan.
        if (nextExpiry == UINT64_MAX)
            m_cv.wait(lock);
        else
            m_cv.wait_for(lock, std::chrono::milliseconds(nextExpiry - now));
    }
}

// The endpoint thread's loop, where all socket I/O happens. Each pass polls the eventfd, the
// signal pipe, the listener and each connection still reading its request, with a timeout set by
// the nearest read deadline.
void CDispatcher::ServeEndpoint() {
    // Request bytes accumulate in request and got counts them. A deadline of 0 marks the
    // connection for removal; waiting means its control is queued and a result is awaited.
    struct Connection {
        std::uint64_t id;
        CUniqueFd fd;
        BYTE request[ControlProtocol::kRequestSize];
        std::size_t got = 0;
        std::uint64_t deadline;
        bool waiting = false;
    };
    std::list<Connection> connections;
    std::uint64_t nextId = 1;

    auto reply = [](int fd, DWORD error, const SERVICE_STATUS& status) {
        auto bytes = ControlProtocol::EncodeReply({error, status});
        SendAll(fd, bytes.data(), bytes.size(), 1000);
    };
    // Copies the status under the lock for answers given at once.
    auto snapshot = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    };

    for (;;) {
        std::vector<pollfd> fds = {{m_wake.Get(), POLLIN, 0},
                                   {m_signalRead, POLLIN, 0},
                                   {m_listener.Get(), POLLIN, 0}};
        // polled[i] pairs with fds[3 + i], so both must be filled in the same order.
        std::vector<Connection*> polled;
        std::uint64_t nextDeadline = UINT64_MAX;
        for (Connection& c : connections) {
            if (c.waiting)
                continue;  // nothing to read until the answer; a hang-up is met when answering
            fds.push_back({c.fd.Get(), POLLIN, 0});
            polled.push_back(&c);
            nextDeadline = std::min(nextDeadline, c.deadline);
        }
        std::uint64_t now = GetTickCount64();
        // For example, with now = 2000 and the nearest deadline 7000, the timeout is 5000 ms. A
        // deadline already past gives 0, so the expired connection is dropped in this pass.
        int timeout = nextDeadline == UINT64_MAX
                          ? -1
                          : static_cast<int>(nextDeadline > now ? nextDeadline - now : 0);
        // EINTR only starts another pass; any other poll error ends the thread.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;

        // Results are swapped out under the lock and sent without it, so replies do not block
        // RunControls.
        if (fds[0].revents) {
            std::uint64_t count;
            ssize_t ignored = read(m_wake.Get(), &count, sizeof count);
            (void)ignored;
            std::deque<ControlResult> results;
            bool quit;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                results.swap(m_results);
                quit = m_quit;
            }
            for (const ControlResult& result : results) {
                auto it = std::find_if(connections.begin(), connections.end(),
                                       [&](const Connection& c) { return c.id == result.connection; });
                if (it == connections.end())
                    continue;
                reply(it->fd.Get(), result.error, result.status);
                // Only a successful stop or shutdown parks. Release takes the descriptor from
                // CUniqueFd so that erasing the Connection does not close it.
                if (result.park && result.error == ERROR_SUCCESS)
                    ParkedConnections().push_back(it->fd.Release());
                connections.erase(it);
            }
            // Checked after the results are sent, so the final ERROR_SERVICE_NOT_ACTIVE answers go
            // out first.
            if (quit)
                break;
        }
        if (fds[1].revents) {
            char drain[64];
            // Drains every byte, so repeated SIGTERMs collapse into one readiness.
            while (read(m_signalRead, drain, sizeof drain) > 0) {
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // At most one signal-born control is queued at a time; further SIGTERMs while it waits
            // are absorbed.
            bool queued = std::any_of(m_pending.begin(), m_pending.end(),
                                      [](const PendingControl& p) { return p.fromSignal; });
            if (!queued) {
                m_pending.push_back({0, 0, true, GetTickCount64()});
                m_cv.notify_all();
            }
        }
        if (fds[2].revents) {
            // The listener is nonblocking, so this loops until accept4 fails, which drains the
            // backlog.
            for (;;) {
                CUniqueFd accepted(accept4(m_listener.Get(), nullptr, nullptr,
                                           SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!accepted.IsValid())
                    break;
                // A refused peer gets ERROR_ACCESS_DENIED with the current status, and its socket
                // closes when accepted goes out of scope.
                if (!PeerMayControl(accepted.Get())) {
                    reply(accepted.Get(), ERROR_ACCESS_DENIED, snapshot());
                    continue;
                }
                if (connections.size() >= kMaxConnections)
                    continue;  // closed unanswered; the controller sees a failed exchange
                Connection c{nextId++, std::move(accepted), {}, 0, GetTickCount64() + kRequestReadLimitMs, false};
                connections.push_back(std::move(c));
            }
        }
        now = GetTickCount64();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            if (fds[3 + i].revents) {
                // Reads only the missing bytes, so a request arrives in pieces across passes and
                // never exceeds kRequestSize.
                ssize_t n = recv(c.fd.Get(), c.request + c.got, sizeof c.request - c.got, 0);
                if (n <= 0) {
                    // EAGAIN or EINTR leaves the connection to retry; end of stream or any other
                    // error sets deadline 0 so it is removed.
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        c.deadline = 0;  // gone: dropped below
                } else {
                    c.got += static_cast<std::size_t>(n);
                }
            }
            // A complete control request is queued under the connection's id, and the connection
            // is no longer read. Any other request is answered at once and the connection dropped.
            if (c.got == sizeof c.request) {
                auto request = ControlProtocol::DecodeRequest(c.request, c.got);
                if (request && request->op == ControlProtocol::kOpControl) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_pending.push_back({c.id, request->argument, false, now});
                    m_cv.notify_all();
                    c.waiting = true;
                    continue;
                }
                // Undecodable bytes give ERROR_INVALID_DATA, a status query gives ERROR_SUCCESS,
                // and any other op gives ERROR_INVALID_PARAMETER, each with the current status.
                reply(c.fd.Get(),
                      !request                                         ? ERROR_INVALID_DATA
                      : request->op == ControlProtocol::kOpQueryStatus ? ERROR_SUCCESS
                                                                       : ERROR_INVALID_PARAMETER,
                      snapshot());
                c.deadline = 0;
            }
        }
        // A waiting connection stays whatever its deadline until its result arrives; the others go
        // once past their deadline, including those set to 0.
        connections.remove_if([now](const Connection& c) { return !c.waiting && c.deadline <= now; });
    }
}

}  // namespace

// Returns ERROR_IO_PENDING to hold a control, ERROR_SUCCESS to deliver it, or the error to answer
// with. It checks the range, then the state, then the accept bit. For example, STOP while RUNNING
// without SERVICE_ACCEPT_STOP gives ERROR_INVALID_SERVICE_CONTROL.
DWORD JudgeServiceControl(DWORD control, const SERVICE_STATUS& status) {
    if (control == 0 || control > SERVICE_USER_CONTROL_LAST)
        return ERROR_INVALID_PARAMETER;
    switch (status.dwCurrentState) {
    case SERVICE_START_PENDING:
        return ERROR_IO_PENDING;
    case SERVICE_STOPPED:
        return ERROR_SERVICE_NOT_ACTIVE;
    case SERVICE_STOP_PENDING:
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    default:
        break;
    }
    DWORD needed = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        needed = SERVICE_ACCEPT_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        needed = SERVICE_ACCEPT_SHUTDOWN;
        break;
    case SERVICE_CONTROL_PARAMCHANGE:
        needed = SERVICE_ACCEPT_PARAMCHANGE;
        break;
    default:
        return ERROR_SUCCESS;  // interrogate and the service's own codes always reach it
    }
    return (status.dwControlsAccepted & needed) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
}

// Blocks for the whole service run. The three variables are read and then unset whether valid or
// not. The descriptors must be distinct and above 2.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    int endpointFd = -1, startFd = -1;
    const char* nameText = std::getenv(ControlProtocol::kEnvServiceName);
    std::string name = nameText ? nameText : "";
    bool handed = !name.empty() && GetIntVariable(ControlProtocol::kEnvEndpointFd, endpointFd) &&
                  GetIntVariable(ControlProtocol::kEnvStartFd, startFd) &&
                  endpointFd != startFd && endpointFd > 2 && startFd > 2;
    unsetenv(ControlProtocol::kEnvServiceName);
    unsetenv(ControlProtocol::kEnvEndpointFd);
    unsetenv(ControlProtocol::kEnvStartFd);
    // The start channel must be the manager's: a socket pair made by root or by our own user.
    if (!handed || !IsUnixSocket(endpointFd, true) || !IsUnixSocket(startFd, false) ||
        !PeerMayControl(startFd)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    LPSERVICE_MAIN_FUNCTION main = nullptr;
    // The table ends at the first entry with a null name; the first case-insensitive match that
    // has a procedure wins.
    for (const SERVICE_TABLE_ENTRY* entry = table; entry && entry->lpServiceName; ++entry)
        if (!main && strcasecmp(entry->lpServiceName, name.c_str()) == 0 && entry->lpServiceProc)
            main = entry->lpServiceProc;
    if (!main) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }

    std::shared_ptr<CDispatcher> dispatcher;
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        // Only one dispatcher runs per process at a time; a concurrent second call fails.
        if (g_current) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        dispatcher = std::make_shared<CDispatcher>(name, main, g_nextHandle++);
        g_current = dispatcher;
    }
    // FD_CLOEXEC keeps the handed sockets out of programs the service execs; the listener is also
    // made nonblocking for the accept loop.
    fcntl(endpointFd, F_SETFD, FD_CLOEXEC);
    fcntl(endpointFd, F_SETFL, fcntl(endpointFd, F_GETFL) | O_NONBLOCK);
    fcntl(startFd, F_SETFD, FD_CLOEXEC);
    bool ok = dispatcher->Dispatch(CUniqueFd(endpointFd), CUniqueFd(startFd));
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        // Cleared after Dispatch, so later RegisterServiceCtrlHandler and SetServiceStatus calls
        // fail; a detached service thread still holds its own reference.
        g_current.reset();
    }
    return ok ? TRUE : FALSE;
}

// Works only during a dispatch; the name is compared case-insensitively with the dispatched name,
// and 0 is returned on failure.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler) {
    auto dispatcher = CurrentDispatcher();
    if (!dispatcher || !serviceName || !handler ||
        strcasecmp(serviceName, dispatcher->Name().c_str()) != 0) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    dispatcher->RegisterHandler(handler);
    return dispatcher->Handle();
}

// The handle must match the current dispatcher. The status is stored as given, and SERVICE_STOPPED
// ends RunControls.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    auto dispatcher = CurrentDispatcher();
    if (!dispatcher || handle == 0 || dispatcher->Handle() != handle || !status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dispatcher->ReportStatus(*status);
    return TRUE;
}
