/*
 * Keeps the record of one client address: its user, log-on level and live sessions, held by
 * reference and keyed by session id. Admit finds or creates the address's machine in the engine's
 * machine map and attaches the session. EndSession, HandOver and CloseAllSessions book each ending
 * session's traffic to the user's account and tell the consoles. Once the last session ends,
 * RemoveIfEmpty takes the machine out of the map and Close reports its removal. Where both locks
 * are held, the map's lock is taken before the machine's.
 */
#include "engine/framework/Machine.h"

#include "engine/access/LocationArray.h"
#include "engine/access/User.h"
#include "engine/framework/EngineHost.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Session.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Archive.h"
#include "foundation/MachineMap.h"
#include "foundation/ScopedLock.h"
#include "platform/framework/Exception.h"

#include <algorithm>
#include <limits>
#include <utility>

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CMachine, CLockableObject, 1)

CMachine::CMachine() : CMachine(std::string()) {}

CMachine::CMachine(std::string address)
    : m_address(std::move(address)),
      m_userName(kGuest),
      m_connectTime(std::time(nullptr)),
      m_connectTick(CSession::Now()) {}

CMachine::~CMachine() {
    // Only a machine made by Admit and not yet closed is closed here; Close may throw, and a
    // destructor must not let it escape.
    if (m_live && !m_closed.load()) {
        try {
            Close();
        } catch (...) {
            DropCurrentException();
        }
    }
}

// --- Admission and removal ------------------------------------------------------------------

BOOL CMachine::Admit(CSession& session) {
    IEngineHost& engine = IEngineHost::Instance();
    CMachineMap& machines = engine.GetMachineMap();
    const std::string address = session.GetClientAddress();

    CScopedLock mapLock(machines);
    // A machine found closed is not reused; a fresh one is made in its place.
    CRef<CMachine> machine(dynamic_cast<CMachine*>(machines.FindMachine(address)));
    if (machine && !machine->IsClosed()) {
        machine->AttachSession(session);
        return TRUE;
    }

    // A new machine is complete (user and level) before it enters the map, where other
    // sessions of the address find it.
    const std::string assumed = engine.GetLocations().GetUserForAddress(address);
    auto* fresh = new CMachine(address);
    fresh->m_live = true;
    fresh->m_userName = assumed.empty() ? std::string(kGuest) : assumed;
    // An empty or "Guest" user gives level 0 (unknown); any other user a location names gives
    // level 1 (assumed).
    fresh->m_logonLevel = assumed.empty() || assumed == kGuest ? kLevelUnknown : kLevelAssumed;
    machines.AddMachine(fresh);  // the map keeps the first reference
    machine = CRef<CMachine>(fresh);

    // For a named user the consoles first see level 1; a user named "Guest" is then corrected to
    // level 0, which matches the level stored above.
    if (!assumed.empty()) {
        engine.NotifyMachineChanged(address, assumed, kLevelAssumed);
        if (assumed == kGuest)
            engine.NotifyMachineChanged(address, assumed, kLevelUnknown);
    } else {
        engine.NotifyMachineChanged(address, kGuest, kLevelUnknown);
    }
    machine->AttachSession(session);
    engine.NotifyMachineAdded(address, machine->GetUserName(),
                              static_cast<DWORD>(machine->GetLogonState()));
    return TRUE;
}

void CMachine::AttachSession(CSession& session) {
    CScopedLock lock(*this);
    session.AttachToMachine(this, m_userName, m_logonLevel);
    // Id 0 means none has been assigned yet; a session that already has an id keeps it.
    if (session.GetSessionId() == 0)
        session.m_sessionId = CSession::NextSessionId();
    AddSession(&session);
}

void CMachine::RemoveIfEmpty() {
    CMachineMap& machines = IEngineHost::Instance().GetMachineMap();
    CScopedLock mapLock(machines);
    // Only the machine the map holds for this address is removed, so a machine already removed or
    // replaced is left alone.
    if (machines.FindMachine(m_address) != this)
        return;
    {
        CScopedLock lock(*this);
        // Checked again under the lock, since a session may have attached after the caller saw the
        // machine empty.
        if (!m_sessions.empty())
            return;
        machines.RemoveMachine(this);
    }
    // Ended under the map's lock, so a new machine of the same address is announced only
    // after this one's removal.
    Close();
    Release();  // the map's reference; the caller still holds one
}

void CMachine::Close() {
    // The exchange lets only the first caller run the close, whether that is RemoveIfEmpty, the
    // destructor or another thread.
    if (m_closed.exchange(true))
        return;
    CloseAllSessions(kExitMachineDeleted);
    const DWORD seconds = GetSecondsConnected();
    const bool found = WithUserAccount(GetUserName(), [&](CUser& user) {
        user.AddUsage(0, 0, 0, 0, seconds);
    });
    // The connected time is reported only when a user account took it; otherwise 0 is sent.
    IEngineHost::Instance().NotifyMachineRemoved(m_address, found ? seconds : 0);
}

// --- Record ---------------------------------------------------------------------------------

std::string CMachine::GetUserName() const {
    CScopedLock lock(*this);
    return m_userName;
}

void CMachine::SetUserName(const std::string& userName) {
    CScopedLock lock(*this);
    m_userName = userName;
}

int CMachine::GetLogonState() const {
    CScopedLock lock(*this);
    return m_logonLevel;
}

void CMachine::SetLogonState(int level) {
    std::string user;
    {
        CScopedLock lock(*this);
        m_logonLevel = level;
        user = m_userName;
    }
    IEngineHost::Instance().NotifyMachineChanged(m_address, user, static_cast<DWORD>(level));
}

void CMachine::LogOn(CSession& session, const std::string& userName, int level) {
    {
        CScopedLock lock(*this);
        m_userName = userName;
    }
    SetLogonState(level);
    // The session takes the user it logged on, even when another log-on from this machine
    // has changed the machine's user meanwhile: its rights are its own user's.
    session.SetUser(userName, level);
}

DWORD CMachine::GetSecondsConnected() const {
    const std::uint64_t seconds = (CSession::Now() - m_connectTick) / 1000;
    // Clamped to the largest DWORD: a tick difference of 5,000,000,000,000 gives 5,000,000,000
    // seconds, which is reported as 4294967295.
    return static_cast<DWORD>(std::min<std::uint64_t>(seconds, std::numeric_limits<DWORD>::max()));
}

// --- Sessions -------------------------------------------------------------------------------

void CMachine::AddSession(CSession* session) {
    if (session == nullptr)
        return;
    CScopedLock lock(*this);
    // A second session with the same id replaces the first entry and drops its reference.
    m_sessions[session->GetSessionId()] = CRef<CSession>(session);
}

void CMachine::RemoveSession(DWORD sessionId) {
    CRef<CMachine> self(this);  // the session's reference to us goes below
    CRef<CSession> session;
    {
        CScopedLock lock(*this);
        auto it = m_sessions.find(sessionId);
        if (it == m_sessions.end())
            return;
        session = std::move(it->second);
        m_sessions.erase(it);
        session->DetachFromMachine();
    }
}

CSession* CMachine::FindSession(DWORD sessionId) const {
    CScopedLock lock(*this);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? nullptr : it->second.Get();
}

CRef<CSession> CMachine::FindSessionRef(DWORD sessionId) const {
    CScopedLock lock(*this);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? CRef<CSession>() : it->second;
}

std::size_t CMachine::GetSessionCount() const {
    CScopedLock lock(*this);
    return m_sessions.size();
}

std::vector<CRef<CSession>> CMachine::GetSessions() const {
    CScopedLock lock(*this);
    std::vector<CRef<CSession>> sessions;
    sessions.reserve(m_sessions.size());
    for (const auto& entry : m_sessions)
        sessions.push_back(entry.second);
    return sessions;
}

void CMachine::DeleteAllSessions() {
    // The sessions are swapped out under the lock and released after it, without being detached or
    // ended.
    std::map<DWORD, CRef<CSession>> sessions;
    {
        CScopedLock lock(*this);
        sessions.swap(m_sessions);
    }
}

void CMachine::StoreLogonState(int level) {
    CScopedLock lock(*this);
    m_logonLevel = level;
}

void CMachine::AddSessionRecord(CSession& session, DWORD sessionId) {
    // Declared before the lock, so a replaced session's reference is dropped only after the lock
    // is released.
    CRef<CSession> replaced;
    CScopedLock lock(*this);
    session.AttachToMachine(this, m_userName, m_logonLevel);
    session.m_sessionId = sessionId;
    CRef<CSession>& entry = m_sessions[sessionId];
    replaced = std::move(entry);
    entry = CRef<CSession>(&session);
    // The entry it replaced is detached, unless that entry is this same session.
    if (replaced && replaced.Get() != &session)
        replaced->DetachFromMachine();
}

void CMachine::CopyUserTo(CSession& session) const {
    CScopedLock lock(*this);
    session.SetUser(m_userName, m_logonLevel);
}

CMachine::Traffic CMachine::BookTraffic(CSession& session) {
    Traffic t;
    t.clientSent = session.GetClientBytesSent();
    t.clientReceived = session.GetClientBytesReceived();
    // Without a remote side, the remote counts stay 0.
    if (session.HasRemoteSide()) {
        t.remoteSent = session.GetRemoteBytesSent();
        t.remoteReceived = session.GetRemoteBytesReceived();
    }
    const bool found = WithUserAccount(m_userName, [&](CUser& user) {
        user.AddUsage(t.clientSent, t.clientReceived, t.remoteSent, t.remoteReceived, 0);
    });
    // When no account matches the machine's user, the caller gets zero traffic, so the consoles
    // see nothing booked.
    return found ? t : Traffic{};
}

BOOL CMachine::EndSession(DWORD sessionId, int reason) {
    CRef<CMachine> self(this);  // the session's reference to us goes below
    CRef<CSession> session;
    bool empty;
    {
        CScopedLock lock(*this);
        auto it = m_sessions.find(sessionId);
        if (it == m_sessions.end())
            return FALSE;
        session = std::move(it->second);
        m_sessions.erase(it);
        session->DetachFromMachine();
        // Detach, book, notify, then end. A failed notification is dropped so that EndOnce still
        // runs.
        const Traffic t = BookTraffic(*session);
        try {
            IEngineHost::Instance().NotifySessionEnded(m_address, sessionId, t.clientSent,
                                                       t.clientReceived, t.remoteSent,
                                                       t.remoteReceived);
        } catch (...) {
            DropCurrentException();
        }
        session->EndOnce(reason);
        empty = m_sessions.empty();
    }
    // Called after this machine's lock is released, because RemoveIfEmpty takes the map's lock
    // first; taking it while holding this lock would reverse that order.
    if (empty)
        RemoveIfEmpty();
    return TRUE;
}

// The successor is attached before the predecessor's entry goes, so the machine never becomes
// empty and is not removed during a hand-over. The whole exchange happens under one lock.
BOOL CMachine::HandOver(CSession& predecessor, CSession& successor, int code) {
    CRef<CMachine> self(this);  // the predecessor's reference to us goes below
    CRef<CSession> ended;
    CScopedLock lock(*this);
    auto it = m_sessions.find(predecessor.GetSessionId());
    // Nothing happens when the id now belongs to another session object.
    if (it == m_sessions.end() || it->second.Get() != &predecessor)
        return FALSE;
    if (!predecessor.CountTerminate())
        return FALSE;  // another thread is ending it
    successor.m_handedOver = true;
    AttachSession(successor);
    ended = std::move(it->second);
    m_sessions.erase(it);
    ended->DetachFromMachine();
    const Traffic t = BookTraffic(*ended);
    try {
        IEngineHost::Instance().NotifySessionEnded(m_address, ended->GetSessionId(),
                                                   t.clientSent, t.clientReceived,
                                                   t.remoteSent, t.remoteReceived);
    } catch (...) {
        DropCurrentException();
    }
    ended->EndOnce(code);
    return TRUE;
}

void CMachine::CloseAllSessions(int reason) {
    // Declared before the lock, released after it: the sessions' references to us go below.
    // Taken only when there are sessions, since a machine without sessions may be ending in
    // its destructor, where it must not be counted again.
    CRef<CMachine> self;
    // Like self, this map is destroyed after the lock, so the sessions' references are dropped
    // outside it.
    std::map<DWORD, CRef<CSession>> sessions;
    CScopedLock lock(*this);
    if (m_sessions.empty())
        return;
    self = CRef<CMachine>(this);
    sessions.swap(m_sessions);
    for (auto& entry : sessions) {
        CSession& session = *entry.second;
        session.CountTerminate();  // a later Terminate does nothing
        session.DetachFromMachine();
        // A failure in one session is dropped so that the rest still end.
        try {
            BookTraffic(session);
            session.EndOnce(reason);
        } catch (...) {
            DropCurrentException();
        }
    }
}

void CMachine::CheckIdleSessions() {
    // Expired sessions are gathered under the lock, then terminated without holding it.
    std::vector<CRef<CSession>> expired;
    {
        CScopedLock lock(*this);
        for (const auto& entry : m_sessions) {
            try {
                if (entry.second->HasIdleExpired())
                    expired.push_back(entry.second);
            } catch (...) {
                DropCurrentException();
            }
        }
    }
    for (const CRef<CSession>& session : expired) {
        // Rechecked by id and object, so a session that ended or was replaced meanwhile is
        // skipped.
        if (FindSession(session->GetSessionId()) != session.Get())
            continue;  // it ended meanwhile
        try {
            session->Terminate(kExitIdle);
        } catch (...) {
            DropCurrentException();
        }
    }
}

// --- Archive --------------------------------------------------------------------------------

void CMachine::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CScopedLock lock(*this);
        // The level is written as 32 bits, and the connect time as a time value; the connect tick
        // is not archived.
        ar << m_address << m_userName << static_cast<std::int32_t>(m_logonLevel);
        ar.WriteTime(m_connectTime);
        return;
    }
    // Fields are read into locals first, so a read that throws leaves the record unchanged; they
    // are then assigned together under the lock.
    std::string address;
    std::string user;
    std::int32_t level;
    ar >> address >> user >> level;
    const std::time_t connected = ar.ReadTime();
    CScopedLock lock(*this);
    m_address = std::move(address);
    m_userName = std::move(user);
    m_logonLevel = level;
    m_connectTime = connected;
}
