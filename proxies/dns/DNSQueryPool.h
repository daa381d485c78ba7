#pragma once
// CDNSQueryPool: serves, on threads of its own, the queries the DNS service thread received
// while more were waiting (a full receive), so that the service thread goes back to its socket
// at once and the queries of a busy client are served side by side. A pool thread makes,
// admits and checks each query's session as the service thread would (CDNSService::ServeBatch),
// sends the replies ready at once together from the service's socket through its outlet, and
// ends their sessions; a query that needs a lookup is handed back to the service thread, which
// starts every lookup and keeps the sessions that wait for one.
//
// Bounded: while kMaxWaiting batches wait, Hand takes no more and the service thread serves
// the batch itself, so a pool that falls behind slows the service down to its own pace without
// holding the service thread up. Batches still waiting when the pool ends are dropped unserved
// (no session was made for them), as datagrams that arrived at a stopping service are. The
// service outlives its pool.

#include "proxies/dns/DNSService.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDNSQueryPool {
public:
    static constexpr std::size_t kThreads = 3;
    static constexpr std::size_t kMaxWaiting = 64;

    explicit CDNSQueryPool(CDNSService& service);
    // Ends the threads once each has served the batch it holds.
    ~CDNSQueryPool();
    CDNSQueryPool(const CDNSQueryPool&) = delete;
    CDNSQueryPool& operator=(const CDNSQueryPool&) = delete;

    // Takes the batch (a full receive) for a pool thread, and leaves in `batch` an empty one
    // to receive into (one served before, or null): false, leaving the batch, when too many
    // wait or no thread runs.
    bool Hand(std::unique_ptr<CDNSService::QueryBatch>& batch);

private:
    void Run();

    CDNSService& m_service;
    std::mutex m_mutex;  // leaf
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<CDNSService::QueryBatch>> m_waiting;
    std::vector<std::unique_ptr<CDNSService::QueryBatch>> m_spare;  // served, to receive into
    std::size_t m_asleep = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
