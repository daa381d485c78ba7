#pragma once
// The engine of the process as its client machines, services and sessions see it: the parts
// they share (machine map, locations, log manager, session ceiling, thread roster), the
// admission of a session, the event log, and the consoles' notifications of machines and
// sessions. It is also their access context (engine/access/AccessContext.h).
//
// The engine object (CNorvaneEngine, engine/NorvaneEngine.h) is the one implementation, and
// Instance() answers the process's engine object; the framework names only this interface, so
// it needs nothing of the layers above it. Every operation may be called from any thread; the
// engine object's header states what each does.

#include "engine/access/AccessContext.h"
#include "platform/kernel/Types.h"

#include <string>

class CLocationArray;
class CLogManager;
class CMachineMap;
class CSession;
class CSessionCeiling;
class CThreadRoster;

class IEngineHost : public CAccessContext {
public:
    // CNorvaneEngine::Instance(): the engine object the program made, else a default one.
    static IEngineHost& Instance();

    virtual CMachineMap& GetMachineMap() = 0;
    virtual CLocationArray& GetLocations() = 0;
    virtual CLogManager& GetLogManager() = 0;
    virtual CSessionCeiling& GetSessionCeiling() = 0;
    virtual CThreadRoster& GetThreadRoster() = 0;

    // Admission of a new session to its client machine; FALSE (the session terminated) once a
    // shut-down has begun.
    virtual BOOL RegisterSession(CSession* session) = 0;
    // An event for the event log.
    virtual void ReportEvent(WORD type, const std::string& text) = 0;

    virtual void NotifyMachineAdded(const std::string& address, const std::string& user,
                                    DWORD level) = 0;
    virtual void NotifyMachineChanged(const std::string& address, const std::string& user,
                                      DWORD level) = 0;
    virtual void NotifyMachineRemoved(const std::string& address, DWORD secondsConnected) = 0;
    virtual void NotifySessionStarted(const std::string& address, DWORD sessionId,
                                      const std::string& description) = 0;
    virtual void NotifySessionStatus(const std::string& address, DWORD sessionId,
                                     const std::string& text) = 0;
    virtual void NotifySessionEnded(const std::string& address, DWORD sessionId,
                                    DWORD clientSent, DWORD clientReceived, DWORD remoteSent,
                                    DWORD remoteReceived) = 0;

protected:
    IEngineHost() = default;
    IEngineHost(const IEngineHost&) = default;
    IEngineHost& operator=(const IEngineHost&) = default;
    ~IEngineHost() = default;
};
