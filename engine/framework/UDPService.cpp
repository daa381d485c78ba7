/*
 * Runs a UDP service on a thread of its own. StartThread gives the thread its own reference.
 * InitInstance enters it in the thread roster and starts the socket when enabled, Run pumps
 * messages until WM_QUIT, and ExitInstance stops the socket and terminates the sessions left.
 * Start and Stop called from other threads are queued to that thread and awaited for a bounded
 * time. The datagram outlet exists under its own mutex only while the socket is bound, and the
 * session map holds a counted reference to each session under the session mutex.
 */
#include "engine/framework/UDPService.h"

#include "engine/LogFormat.h"
#include "engine/ThreadRoster.h"
#include "engine/framework/DatagramOutlet.h"
#include "engine/framework/EngineHost.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "engine/framework/UDPSession.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/framework/Exception.h"

#include <memory>
#include <utility>
#include <vector>

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CUDPService, CService, 1)

CUDPService::CUDPService() { SetSessionCeilingBound(kMaxUDPSessions); }

CUDPService::CUDPService(UINT port, std::string name, std::string description, BOOL critical)
    : CService(port, std::move(name), std::move(description), critical) {
    SetSessionCeilingBound(kMaxUDPSessions);
}

CUDPService::~CUDPService() = default;

// --- Thread ---------------------------------------------------------------------------------

bool CUDPService::StartThread() {
    if (HasStarted())
        return !HasEnded();
    m_bAutoDelete = true;
    // This is the thread's reference, which the thread's end gives up through auto-delete. When
    // CreateThread fails, it is released again and auto-delete reset, so the caller alone still
    // owns the service.
    AddRef();  // the thread's own
    if (CreateThread())
        return true;
    m_bAutoDelete = false;
    Release();
    return false;
}

void CUDPService::StartIfEnabled() { StartThread(); }

void CUDPService::StopAndDelete() {
    // Without a thread only the caller's reference goes; with one, the thread's end stops the
    // socket and releases the thread's own.
    if (HasStarted())
        PostThreadMessage(WM_QUIT, 0, 0);
    Release();
}

bool CUDPService::InitInstance() {
    IEngineHost::Instance().GetThreadRoster().Enter(*this);
    try {
        m_ownerWait = std::make_unique<X1SocketOwnerWait>();
        OnServiceThreadStart();
        // StartOnThread reports its own socket failures; anything else thrown here is dropped and
        // the thread still runs, so a later Start can reach it.
        if (GetEnabled())
            StartOnThread();
    } catch (...) {
        DropCurrentException();
    }
    return true;
}

int CUDPService::Run() {
    for (;;) {
        try {
            // A handler's exception is logged and the loop goes on; only WM_QUIT (PumpMessage
            // false) ends the thread.
            if (!PumpMessage())
                return ExitInstance();
        } catch (CException* e) {
            e->Delete();
            WriteLog(LogFormat::kLogError, "%s", kUDPRunIgnoring);
        } catch (...) {
            WriteLog(LogFormat::kLogError, "%s", kUDPRunIgnoring);
        }
    }
}

int CUDPService::ExitInstance() {
    try {
        StopOnThread();
    } catch (...) {
        DropCurrentException();
    }
    try {
        OnServiceThreadEnd();  // whatever the stop did
    } catch (...) {
        DropCurrentException();
    }
    // The sessions still here end with the service (their machines hold them too).
    std::map<DWORD, CRef<CUDPSession>> sessions;
    {
        CMutexLock lock(m_sessionsMutex);
        // The sessions are swapped out under the lock and terminated after it, so Terminate runs
        // without the session mutex held, and any RemoveSession it causes finds an empty map and
        // returns.
        sessions.swap(m_sessions);
    }
    for (auto& entry : sessions) {
        try {
            entry.second->Terminate(kExitNormal);
        } catch (...) {
            DropCurrentException();
        }
    }
    m_ownerWait.reset();
    return 0;
}

void CUDPService::OnThreadMessage(const ThreadMessage& msg) {
    if (msg.message == X1SocketNotifyWindow::kSocketRead)
        OnDatagram(static_cast<int>(msg.wParam));
    else if (msg.message == kHostLookupMessage)
        OnHostLookupResult(msg.wParam, msg.lParam);
}

// --- Start and stop -------------------------------------------------------------------------

void CUDPService::Start() {
    if (IsServiceThread()) {
        StartOnThread();
        return;
    }
    if (!HasStarted()) {
        // Its start-up starts the socket when Enabled; a call queued behind it tells when.
        if (StartThread())
            RunOnServiceThread(nullptr);
        return;
    }
    RunOnServiceThread(&CUDPService::StartOnThread);
}

void CUDPService::Stop() {
    // With no thread to run on (never started, or already ended) the stop runs on the caller's
    // thread.
    if (IsServiceThread() || !HasStarted() || HasEnded()) {
        StopOnThread();
        return;
    }
    RunOnServiceThread(&CUDPService::StopOnThread);
}

void CUDPService::RunOnServiceThread(void (CUDPService::*step)()) {
    // self keeps the service alive while the call is queued, and done is shared, so the call can
    // still set it after the bounded wait has given up; when posting fails there is no wait.
    CRef<CUDPService> self(this);
    auto done = std::make_shared<CEvent>(true, false);
    if (PostThreadCall(ThreadId(), [self, step, done] {
            if (step != nullptr)
                (self.Get()->*step)();
            done->Set();
        }))
        done->Wait(kServiceControlWaitMs);
}

void CUDPService::StartOnThread() {
    CMutexLock run(RunMutex());
    if (!GetEnabled() || GetRunState() == kRunning)
        return;
    try {
        m_socket.SetCallback(nullptr, nullptr);
        m_socket.Create(NET_SOCK_DGRAM);
        m_socket.SetEventMask(FD_READ | FD_WRITE);
        m_socket.StartAsyncSelect();
        // A failure to set re-use-address is logged and the start goes on.
        if (GetCriticalService()) {
            try {
                m_socket.SetReuseAddress(true);
            } catch (X1SocketException* e) {
                e->Delete();
                WriteLog(LogFormat::kLogError, kReuseAddressFailed, GetDescription().c_str());
            }
        }
        BindServiceSocket();
        FitSessionCeiling();
        RememberListeningPort(m_socket.GetLocalPort(), OutboundTransport::Udp);
        {
            std::lock_guard<std::mutex> lock(m_outletMutex);
            // The outlet is made only after the bind, under the leaf mutex, so GetOutlet returns
            // null until the socket can send.
            m_outlet = std::make_shared<CDatagramOutlet>(m_socket.GetHandle());
        }
        SetRunState(kRunning);
        WriteLog(LogFormat::kLogServiceEvent, "%s", kServiceStarted);
    } catch (X1SocketException* e) {
        // Code and text are read before Delete frees the exception.
        const int code = e->GetErrorCode();
        const std::string text = e->GetErrorText();
        e->Delete();
        CloseQuietly(m_socket);
        SetRunState(kStartFailed);
        ReportStartFailure(code, text, kTransportUDP);
    }
}

void CUDPService::StopOnThread() {
    std::shared_ptr<CDatagramOutlet> outlet;
    {
        std::lock_guard<std::mutex> lock(m_outletMutex);
        // The outlet is swapped out first, so GetOutlet returns null from here on.
        outlet.swap(m_outlet);
    }
    if (outlet)
        outlet->Revoke();  // before the descriptor can be closed and reused
    StopListening();
}

std::shared_ptr<CDatagramOutlet> CUDPService::GetOutlet() const {
    std::lock_guard<std::mutex> lock(m_outletMutex);
    return m_outlet;
}

// --- Sessions -------------------------------------------------------------------------------

void CUDPService::AddSession(CUDPSession* session) {
    if (session == nullptr)
        return;
    // The replaced session's reference leaves the map inside the lock but is given up only as this
    // method returns, after the mutex.
    CRef<CUDPSession> replaced;
    {
        CMutexLock lock(m_sessionsMutex);
        CRef<CUDPSession>& entry = m_sessions[session->GetKey()];
        replaced = std::move(entry);
        entry = CRef<CUDPSession>(session);
    }
}

void CUDPService::RemoveSession(CUDPSession* session) {
    if (session == nullptr)
        return;
    CRef<CUDPSession> removed;
    {
        CMutexLock lock(m_sessionsMutex);
        auto it = m_sessions.find(session->GetKey());
        // An entry of the same key that holds another session (the one that replaced it) is left
        // alone.
        if (it == m_sessions.end() || it->second.Get() != session)
            return;
        removed = std::move(it->second);
        m_sessions.erase(it);
    }
}

CUDPSession* CUDPService::FindSession(DWORD key) {
    CMutexLock lock(m_sessionsMutex);
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second.Get();
}

CRef<CUDPSession> CUDPService::FindSessionRef(DWORD key) {
    CMutexLock lock(m_sessionsMutex);
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? CRef<CUDPSession>() : it->second;
}

std::size_t CUDPService::GetSessionCount() const {
    CMutexLock lock(m_sessionsMutex);
    return m_sessions.size();
}

void CUDPService::ScheduleRemoveSession(CUDPSession* session) {
    if (session == nullptr)
        return;
    if (IsServiceThread() || !HasStarted()) {
        RemoveSession(session);
        return;
    }
    CRef<CUDPService> self(this);
    // Both references travel with the call, so the service and the session outlive it even if the
    // session ends meanwhile.
    CRef<CUDPSession> held(session);
    // When the thread has ended its map was emptied at its end: nothing is left to remove.
    PostThreadCall(ThreadId(), [self, held] { self->RemoveSession(held.Get()); });
}
