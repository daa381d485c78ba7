#pragma once
// CDNSService: answers the address queries (RFC 1035 over UDP) of the inside network by
// looking each name up with the system's host-name resolver, without ever blocking its thread:
// the lookups run on the process's asynchronous resolver (platform/net/AsyncResolver.h), whose
// completions reach the service thread as thread message 0x40A. Each query is one CDNSSession.
// A lookup not done within the resolver's deadline is answered as a server failure; a client
// whose lookups fill its share of the resolver gets server failures at once for more.
//
// Threads. The service thread receives every query. Those of a full receive (more were
// waiting) are served by the threads of its query pool (DNSQueryPool.h) side by side, the
// others on the service thread; either way their replies leave together. Lookups start, and
// their sessions wait in the service's map, on the service thread only.
//
// Registry values: a UDP service's, then AllowAutodial (DWORD, 1 when missing). Archive form:
// a UDP service's, then AllowAutodial (4 bytes). AllowAutodial set: every lookup first asks
// the engine's dial on demand, on the lookup thread.

#include "engine/framework/UDPService.h"
#include "platform/kernel/Types.h"
#include "platform/net/AsyncResolver.h"
#include "platform/net/Sockets.h"
#include "proxies/dns/DNSMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDNSQueryPool;
class CDNSSession;

class CDNSService : public CUDPService {
    DECLARE_SERIAL(CDNSService)
public:
    // "DNS server" on port 53, kind 9, AllowAutodial 1.
    CDNSService();
    ~CDNSService() override;

    void Serialize(CArchive& ar) override;
    BOOL SaveToRegistry(const std::string& keyPath) const override;
    void LoadFromRegistry(const std::string& keyPath) override;
    BOOL HasExtraSettingsPage() const override { return FALSE; }
    // The query pool's threads live as long as the service thread.
    void OnServiceThreadStart() override;
    void OnServiceThreadEnd() override;

    // Datagrams taken from the socket by one receive, at most.
    static constexpr std::size_t kDatagramsPerReceive = 16;
    // The datagrams of one receive, as the socket left them.
    struct QueryBatch {
        std::array<std::array<BYTE, CDNSMessage::Capacity()>, kDatagramsPerReceive> buffers;
        std::array<NetDatagram, kDatagramsPerReceive> datagrams;
        std::size_t count = 0;
    };

    // The queries waiting on the service's socket, each a session made, admitted, checked and
    // either answered at once or left waiting for its lookup; the replies ready at once go
    // together, one send for each receive. While more wait (a full receive) the batch goes to
    // a query pool's thread instead, unless too many wait there. Other sockets' notices are
    // ignored.
    void OnDatagram(int socketHandle) override;
    // On a query pool's thread: the queries of `batch` served as OnDatagram serves them, with
    // the lookups they need handed to the service thread (StartHandedLookups).
    void ServeBatch(QueryBatch& batch);
    // Sends the datagrams together, from the service's socket on its thread, else through its
    // outlet (nothing once the service has stopped); each one that did not go is marked (sent
    // -1, with its error).
    void SendDatagrams(NetOutgoingDatagram* datagrams, std::size_t count);
    // A completed lookup (wParam its id), taken with every other that finished meanwhile: the
    // sessions still waiting for them, answered by the resolver's threads already, end (a reply
    // that could not be sent is logged).
    void OnHostLookupResult(std::uintptr_t wParam, std::intptr_t lParam) override;

    DWORD GetAllowAutodial() const;
    void SetAllowAutodial(DWORD allow);

    // The resolver the sessions' lookups go to: the process's, unless a test set another
    // (which must outlive the service's sessions).
    CAsyncResolver& GetResolver() const { return *m_resolver; }
    void SetResolver(CAsyncResolver& resolver) { m_resolver = &resolver; }

private:
    // The settings every session of a read notice starts with, read once for all of them.
    struct SessionSettings {
        DWORD logOptions = 0;
        CLogFileRef logFile;
        BOOL timeOutSessions = TRUE;
        DWORD sessionTimeout = 0;
        DWORD allowAutodial = 0;
    };
    SessionSettings GetSessionSettings() const;
    // Serves the queries of one receive and sends their ready replies together, from the
    // service thread (`onServiceThread`) or a query pool's.
    void ServeReceived(QueryBatch& batch, const SessionSettings& settings, bool onServiceThread);
    // Serves the query of one datagram from `from`: the session when its reply is ready to
    // send (the caller sends it and ends the session), else null (it waits for its lookup,
    // or it has ended). Off the service thread a session that needs a lookup is handed to the
    // service thread for it.
    CRef<CDNSSession> ServeDatagram(const BYTE* bytes, std::size_t length,
                                    const NetAddress& from, const SessionSettings& settings,
                                    bool onServiceThread);
    // A query that failed part-way: answered as a server failure, ended (code 1).
    void FailQuery(CDNSSession& session);
    // Sends the ready replies of `sessions` (those of one receive) together and ends each
    // session (code 0 when its reply went, 1 when it failed). Gives up the references.
    void SendReplies(CRef<CDNSSession>* sessions, NetOutgoingDatagram* replies, std::size_t count);
    // Queues a session whose lookup is to start on the service thread, and wakes it for it.
    void HandLookup(CRef<CDNSSession> session);
    // On the service thread: starts the lookups handed to it and keeps their sessions, or
    // answers those that could not start with a server failure; `ending` (the thread ends):
    // ends them instead, unanswered.
    void StartHandedLookups(bool ending);

    // Made when the service thread starts, ended before it ends (the sessions it ends never
    // hold the last reference of the service: the thread holds one until then).
    std::unique_ptr<CDNSQueryPool> m_pool;
    std::unique_ptr<QueryBatch> m_received;  // the service thread's room to receive into
    std::mutex m_handedMutex;                // leaf
    std::vector<CRef<CDNSSession>> m_handedLookups;
    bool m_handedWakePosted = false;
    DWORD m_allowAutodial;
    CAsyncResolver* m_resolver;
    std::vector<CAsyncResolver::FinishedLookup> m_finishedLookups;  // room kept between takes
};
