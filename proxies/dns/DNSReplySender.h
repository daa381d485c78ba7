#pragma once
// CDNSReplySender: sends the replies that the DNS service readied on its thread (the queries
// it answered at once), and ends their sessions, on a thread of its own. The service thread
// goes back to its socket for the next queries meanwhile: delivering a datagram is most of
// what a reply costs (on loopback the system delivers it to the client inside the send), and
// ending a session (its end lines, its traffic booked to its machine) most of the rest.
//
// Replies go in the order handed over, many per system call, from the service's socket
// through its outlet: once the service has stopped nothing more is sent, and those sessions
// end with code 1. A reply sent ends its session with code 0.
//
// Bounded: while kMaxWaiting replies wait, Hand takes no more, and the caller sends them
// itself (SendReplies), so a sender that falls behind slows the service down to its own pace
// without ever holding the service thread up. The service outlives its sender.

#include "platform/framework/Object.h"
#include "platform/net/Sockets.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class CDNSService;
class CDNSSession;

class CDNSReplySender {
public:
    static constexpr std::size_t kMaxWaiting = 1024;

    explicit CDNSReplySender(CDNSService& service);
    // Sends what waits, then ends the thread.
    ~CDNSReplySender();
    CDNSReplySender(const CDNSReplySender&) = delete;
    CDNSReplySender& operator=(const CDNSReplySender&) = delete;

    // Takes `count` replies (their datagrams from the sessions' TakeReply; the references
    // are moved from): false, taking none, when too many wait or the thread cannot run.
    bool Hand(CRef<CDNSSession>* sessions, const NetOutgoingDatagram* replies, std::size_t count);

    // Ends the sessions of replies that were sent (or failed): each counts its reply, then
    // ends with code 0 when it went, 1 when it did not. Gives up the references.
    static void EndReplied(CRef<CDNSSession>* sessions, const NetOutgoingDatagram* replies,
                           std::size_t count);

private:
    void Run();

    CDNSService& m_service;
    std::mutex m_mutex;  // leaf
    std::condition_variable m_wake;
    std::vector<CRef<CDNSSession>> m_sessions;   // waiting, in order
    std::vector<NetOutgoingDatagram> m_replies;  // theirs
    bool m_asleep = false;
    bool m_stopping = false;
    bool m_failed = false;  // the thread could not be made
    std::thread m_thread;
};
