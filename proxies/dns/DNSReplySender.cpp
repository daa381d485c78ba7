/*
 * Runs the sender's thread. Hand appends sessions and their datagrams under the mutex. The thread
 * swaps out everything waiting, sends it in one call through the service's outlet, then ends those
 * sessions with EndReplied. When the thread cannot start, m_failed stays set and Hand refuses
 * every reply, so the caller sends its own.
 */
#include "proxies/dns/DNSReplySender.h"

#include "engine/framework/DatagramOutlet.h"
#include "engine/framework/FrameworkFormat.h"
#include "platform/framework/Exception.h"
#include "proxies/dns/DNSService.h"
#include "proxies/dns/DNSSession.h"

#include <memory>
#include <system_error>
#include <utility>

CDNSReplySender::CDNSReplySender(CDNSService& service) : m_service(service) {
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_failed = true;  // the service thread sends its replies itself
    }
}

CDNSReplySender::~CDNSReplySender() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Clearing m_asleep makes the wait's predicate true, so a sleeping thread wakes. It sends
        // what is queued and returns only once the queue is empty.
        m_asleep = false;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool CDNSReplySender::Hand(CRef<CDNSSession>* sessions, const NetOutgoingDatagram* replies,
                           std::size_t count) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The bound covers the whole group: with 1000 waiting, 30 more (1030 > 1024) are all
        // refused rather than split.
        if (m_failed || m_stopping || m_sessions.size() + count > kMaxWaiting)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            m_sessions.push_back(std::move(sessions[i]));
            m_replies.push_back(replies[i]);
        }
        // A thread that is awake takes them when it is done with what it has: no wake-up.
        wake = std::exchange(m_asleep, false);
    }
    // The exchange clears m_asleep, so only the first Hand after the thread went to sleep notifies
    // it.
    if (wake)
        m_wake.notify_one();
    return true;
}

void CDNSReplySender::EndReplied(CRef<CDNSSession>* sessions, const NetOutgoingDatagram* replies,
                                 std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The reference is moved into a local, so each session is released at the end of its
        // iteration even when Terminate throws.
        const CRef<CDNSSession> session = std::move(sessions[i]);
        try {
            if (replies[i].sent >= 0) {
                session->CountReplySent(replies[i]);
                session->Terminate(FrameworkFormat::kExitNormal);
            } else {
                session->Terminate(FrameworkFormat::kExitError);
            }
        } catch (...) {
            DropCurrentException();  // its end is logged as far as it went
        }
    }
}

void CDNSReplySender::Run() {
    std::vector<CRef<CDNSSession>> sessions;
    std::vector<NetOutgoingDatagram> replies;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_sessions.empty()) {
            if (m_stopping)
                return;
            m_asleep = true;
            m_wake.wait(lock, [this] { return !m_asleep; });
            continue;
        }
        // Swapping with the emptied locals takes the whole queue at once and gives its storage
        // back to Hand.
        sessions.swap(m_sessions);
        replies.swap(m_replies);
        lock.unlock();
        const std::shared_ptr<CDatagramOutlet> outlet = m_service.GetOutlet();
        // A missing outlet or a failed send marks every reply in the group as not sent, so each
        // session ends with the error code.
        if (!outlet || outlet->Send(replies.data(), static_cast<int>(replies.size())) < 0) {
            for (NetOutgoingDatagram& reply : replies) {
                reply.sent = -1;
                reply.error = WSAENOTSOCK;  // the service has stopped
            }
        }
        EndReplied(sessions.data(), replies.data(), sessions.size());
        sessions.clear();
        replies.clear();
        lock.lock();
    }
}
