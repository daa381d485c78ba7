/*
 * Runs the pool's threads. Hand queues a full batch under the mutex and gives back a spare one to
 * receive into. Each thread takes batches in arrival order, serves them through the service with
 * the mutex released, and keeps each emptied batch as a spare.
 */
#include "proxies/dns/DNSQueryPool.h"

#include "platform/framework/Exception.h"

#include <system_error>
#include <utility>

CDNSQueryPool::CDNSQueryPool(CDNSService& service) : m_service(service) {
    // If a thread cannot be made the loop stops; with m_threads empty, Hand refuses every batch.
    for (std::size_t i = 0; i < kThreads; ++i) {
        try {
            m_threads.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            break;  // fewer threads serve; with none the service thread serves everything
        }
    }
}

CDNSQueryPool::~CDNSQueryPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool CDNSQueryPool::Hand(std::unique_ptr<CDNSService::QueryBatch>& batch) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_threads.empty() || m_stopping || m_waiting.size() >= kMaxWaiting)
            return false;
        m_waiting.push_back(std::move(batch));
        if (!m_spare.empty()) {
            batch = std::move(m_spare.back());
            m_spare.pop_back();
        }
        // A thread that is awake takes it when it is done with what it has: no wake-up.
        wake = m_asleep != 0 && m_waiting.size() > m_threads.size() - m_asleep;
    }
    // With 3 threads and 1 asleep, 2 are awake: the third waiting batch (3 > 2) wakes a sleeper,
    // while the first two do not.
    if (wake)
        m_wake.notify_one();
    return true;
}

void CDNSQueryPool::Run() {
    std::unique_ptr<CDNSService::QueryBatch> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The batch just served becomes a spare unless kMaxWaiting spares exist already, in which
        // case reset frees it.
        if (batch) {
            if (m_spare.size() < kMaxWaiting)
                m_spare.push_back(std::move(batch));
            batch.reset();
        }
        // Stopping is checked only between batches, so batches still in m_waiting are dropped
        // unserved.
        if (m_stopping)
            return;
        if (m_waiting.empty()) {
            ++m_asleep;
            // m_asleep counts the threads inside this wait, which Hand uses to decide whether to
            // notify.
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            --m_asleep;
            continue;
        }
        batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        try {
            m_service.ServeBatch(*batch);
        } catch (...) {
            DropCurrentException();  // each query's failure is handled where it is served
        }
        lock.lock();
    }
}
