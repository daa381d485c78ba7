// The delivery rules of socket notices, as owner threads and callback threads see them, on
// real loopback sockets and real threads.

#include "foundation/X1Socket.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/net/SocketDispatcher.h"
#include "support/SocketTestKit.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Short names for the four notice messages that owner threads receive.
constexpr UINT kAccept = X1SocketNotifyWindow::kSocketAccept;
constexpr UINT kRead = X1SocketNotifyWindow::kSocketRead;
constexpr UINT kWrite = X1SocketNotifyWindow::kSocketWrite;
constexpr UINT kClose = X1SocketNotifyWindow::kSocketClose;

// How long a test waits to see that nothing more arrives.
constexpr DWORD kQuietMs = 200;

// One shared window instance; the tests register owners and callback sockets with it directly.
X1SocketNotifyWindow& Window() { return X1SocketNotifyWindow::Instance(); }

TEST(SocketDeliveryTest, OneBytePerReadNoticeAssemblesA300ByteLine) {
    std::string line;  // owner thread only
    std::atomic<int> bytes{0}, emptyReads{0};
    OwnedConnection c([&](X1Socket& s, const ThreadMessage& m) {
        if (m.message != kRead)
            return;
        char ch;
        if (s.Receive(&ch, 1) == 1) {
            line += ch;
            ++bytes;
        } else {
            ++emptyReads;
        }
    });
    // 299 letters cycling a to z plus a newline make 300 bytes, each consumed through its own
    // notice.
    std::string sent(299, 'x');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    sent += '\n';
    // Two sends 20 ms apart, so the line arrives in at least two batches and the window must go on
    // announcing the bytes each one-byte receive leaves behind.
    c.Peer().Send(sent.substr(0, 100));
    Sleep(20);
    c.Peer().Send(sent.substr(100));
    ASSERT_TRUE(WaitUntil([&] { return bytes == 300; }));
    Sleep(kQuietMs);
    std::string got;
    // Run executes on the owner thread, so the string is not being appended to while it is copied.
    c.Run([&](X1Socket&) { got = line; });
    EXPECT_EQ(got, sent);
    // Each notice found a byte, give or take a notice that raced with a receive: no spinning.
    EXPECT_LE(emptyReads, 5);
    // 300 bytes allow at most 305 notices, the same five of slack as for the empty reads.
    EXPECT_LE(c.Count(kRead), 305);
}

TEST(SocketDeliveryTest, AHandlerThatWaitsForAWholeRecordNeitherStallsNorSpins) {
    std::atomic<int> records{0};
    OwnedConnection c([&](X1Socket& s, const ThreadMessage& m) {
        if (m.message != kRead || s.GetBytesAvailable() < 11)
            return;  // reads nothing until a whole record waits
        char record[11];
        if (s.Receive(record, 11) == 11)
            ++records;
    });
    // Eleven one-byte arrivals 15 ms apart; the handler ignores every notice but the one that
    // finds 11 bytes waiting.
    for (int i = 0; i < 11; ++i) {
        c.Peer().Send("r");
        Sleep(15);
    }
    ASSERT_TRUE(WaitUntil([&] { return records == 1; }));
    const int afterFirst = c.Count(kRead);
    EXPECT_GE(afterFirst, 1);
    EXPECT_LE(afterFirst, 13);  // at most one notice per arrival, nothing more
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kRead), afterFirst);  // quiet while nothing arrives
    // Two records at once: the receive of the first leaves bytes, which are announced again.
    c.Peer().Send(std::string(22, 'q'));
    ASSERT_TRUE(WaitUntil([&] { return records == 3; }));
}

TEST(SocketDeliveryTest, CloseComesOnlyAfterEveryByteWasRead) {
    std::atomic<int> total{0}, totalAtClose{-1};
    OwnedConnection c([&](X1Socket& s, const ThreadMessage& m) {
        if (m.message == kRead) {
            char buf[10];
            // Reads take at most 10 bytes, so the 100 bytes need several notices before the close
            // may come.
            total += s.Receive(buf, sizeof buf);
        } else if (m.message == kClose) {
            totalAtClose = total.load();
        }
    });
    c.Peer().Send(std::string(100, 'd'));
    c.Peer().Close();
    ASSERT_TRUE(c.WaitForCount(kClose, 1));
    c.Run([](X1Socket&) {});  // the close is counted before its handler runs
    EXPECT_EQ(totalAtClose, 100);
    Sleep(kQuietMs);
    // The close is announced once, not again while the socket stays at end of stream.
    EXPECT_EQ(c.Count(kClose), 1);
}

// Whether or not the owner says it reads on every notice (the close is then found by its
// receive rather than by counting the bytes left), the close comes once, after every byte,
// and receives after the end keep giving 0 without an error.
TEST(SocketDeliveryTest, TheCloseFollowsTheLastByteWhetherTheEndIsCountedOrReceived) {
    struct Row {
        bool readsEveryNotice;
        std::string sent;
    };
    // Both modes with an empty and a 100-byte stream, and the read-every-notice mode with 5000
    // bytes, far more than one 64-byte read.
    for (const Row& row : {Row{false, ""}, Row{false, std::string(100, 'd')}, Row{true, ""},
                           Row{true, std::string(100, 'd')}, Row{true, std::string(5000, 'e')}}) {
        SCOPED_TRACE(std::to_string(row.readsEveryNotice) + " " + std::to_string(row.sent.size()));
        std::atomic<int> total{0}, totalAtClose{-1}, afterEnd{-1}, errorAtClose{-1};
        OwnedConnection c([&](X1Socket& s, const ThreadMessage& m) {
            char buf[64];
            if (m.message == kRead) {
                total += s.Receive(buf, sizeof buf);
            } else if (m.message == kClose) {
                totalAtClose = total.load();
                // Two further receives sum to 0, so each gives 0 at the end without raising
                // anything.
                afterEnd = s.Receive(buf, sizeof buf) + s.Receive(buf, sizeof buf);
                errorAtClose = s.GetReceiveError();
            }
        });
        if (row.readsEveryNotice)
            c.Run([](X1Socket& s) { s.ReadOnEveryNotice(); });
        c.Peer().Send(row.sent);
        c.Peer().Close();
        ASSERT_TRUE(c.WaitForCount(kClose, 1));
        c.Run([](X1Socket&) {});  // the close is counted before its handler runs
        EXPECT_EQ(totalAtClose, static_cast<int>(row.sent.size()));
        EXPECT_EQ(afterEnd, 0);
        EXPECT_EQ(errorAtClose, 0);
        Sleep(kQuietMs);
        EXPECT_EQ(c.Count(kClose), 1);
    }
}

// A reset is no end of stream: after it the receive reports the failure, however the end was
// first seen.
TEST(SocketDeliveryTest, AResetAfterTheBytesIsReportedByTheReceive) {
    for (const bool readsEveryNotice : {false, true}) {
        SCOPED_TRACE(readsEveryNotice);
        std::atomic<int> errorAtClose{-1};
        OwnedConnection c([&](X1Socket& s, const ThreadMessage& m) {
            char buf[64];
            if (m.message == kClose) {
                // Drains what is left until a receive gives 0 or less, then reads the error that
                // receive left behind.
                while (s.Receive(buf, sizeof buf) > 0) {
                }
                errorAtClose = s.GetReceiveError();
            }
        });
        if (readsEveryNotice)
            c.Run([](X1Socket& s) { s.ReadOnEveryNotice(); });
        c.Peer().Send("answer");
        c.Peer().Reset();
        ASSERT_TRUE(c.WaitForCount(kClose, 1));
        c.Run([](X1Socket&) {});  // the close is counted before its handler runs
        EXPECT_NE(errorAtClose, 0);
    }
}

TEST(SocketDeliveryTest, AResetIsAnnouncedAtOnceEvenWithBytesUnread) {
    OwnedConnection c;  // reads nothing
    c.Peer().Send(std::string(50, 'u'));
    // The handler reads nothing, so 50 bytes still wait when the reset comes; unlike an orderly
    // close, the reset is not held back behind them.
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    c.Peer().Reset();
    ASSERT_TRUE(c.WaitForCount(kClose, 1));
}

TEST(SocketDeliveryTest, RestartingSelectionAnnouncesWaitingBytesAndAFinishedPeerAgain) {
    // No handler and a mask of FD_CLOSE only, so the early bytes go unannounced until FD_READ is
    // asked for.
    OwnedConnection c({}, FD_CLOSE);  // no read events asked for yet
    c.Peer().Send("early");
    Sleep(50);
    EXPECT_EQ(c.Count(kRead), 0);
    // Widening the mask announces the bytes already waiting.
    c.Run([](X1Socket& s) { s.SetEventMask(FD_READ | FD_CLOSE); });
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    c.Run([](X1Socket& s) { s.StartAsyncSelect(); });  // a restart: the bytes still wait
    ASSERT_TRUE(c.WaitForCount(kRead, 2));

    c.Run([](X1Socket& s) {
        char buf[16];
        // Taking all five bytes empties the socket before the peer closes.
        EXPECT_EQ(s.Receive(buf, sizeof buf), 5);
    });
    c.Peer().Close();
    ASSERT_TRUE(c.WaitForCount(kClose, 1));
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kClose), 1);
    // Restarting selection announces the close again, because the peer is still finished.
    c.Run([](X1Socket& s) { s.StartAsyncSelect(); });
    ASSERT_TRUE(c.WaitForCount(kClose, 2));
    c.Run([](X1Socket& s) {
        char buf[4];
        EXPECT_EQ(s.Receive(buf, sizeof buf), 0);  // a receive alone does not repeat the close
    });
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kClose), 2);
}

TEST(SocketDeliveryTest, WriteComesOnceAfterConnectAndAgainOnlyAfterASendHadToWait) {
    OwnedConnection c;
    // Completing the connect gives exactly one write notice.
    ASSERT_TRUE(c.WaitForCount(kWrite, 1));
    c.Run([](X1Socket& s) {
        for (int i = 0; i < 10; ++i)
            s.Send("ping", 4);
    });
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kWrite), 1);  // never because the socket is merely writable

    // A send far larger than both buffers together must wait until the peer reads, which it
    // begins to do only once the sender waits: bytes have arrived and its thread sleeps.
    const std::string big(32 << 20, 'b');
    std::atomic<int> sending{0};
    std::thread sender([&] {
        // Run sends on the owner thread, which blocks there; this helper thread only waits, and
        // gettid records the owner's id for ThreadSleeps.
        c.Run([&](X1Socket& s) {
            sending = static_cast<int>(gettid());
            s.Send(big.data(), int(big.size()));
        });
    });
    // The send is known to be waiting once the peer has unread bytes and the owner thread sleeps.
    ASSERT_TRUE(WaitUntil([&] {
        int waiting = 0;
        return sending != 0 && ioctl(c.Peer().Fd(), FIONREAD, &waiting) == 0 && waiting > 0 &&
               ThreadSleeps(sending);
    }));
    EXPECT_EQ(c.Count(kWrite), 1);
    std::size_t received = 0;
    while (received < big.size()) {
        // Each receive waits up to 5000 ms and must bring something, so a stalled send fails the
        // test instead of hanging it.
        std::string got = c.Peer().Receive(big.size() - received, 5000);
        ASSERT_FALSE(got.empty());
        received += got.size();
    }
    sender.join();
    // Only now, after a send had to wait, does the second write notice come.
    ASSERT_TRUE(c.WaitForCount(kWrite, 2));
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kWrite), 2);
}

TEST(SocketDeliveryTest, ListeningSocketsAnnounceNothingBeforeListenThenOneAcceptPerConnection) {
    std::unique_ptr<X1Socket> listener;
    std::vector<std::unique_ptr<X1Socket>> accepted;  // owner thread only
    std::atomic<int> acceptedCount{0}, failures{0};
    NoticeThread owner([&](const ThreadMessage& m) {
        if (m.message != kAccept)
            return;
        auto s = std::make_unique<X1Socket>();
        // CatchSocketError reports code -1 when nothing was thrown; any other code counts as a
        // failed accept.
        if (CatchSocketError([&] { s->Attach(listener->Accept()); }).code != -1) {
            ++failures;
            return;
        }
        accepted.push_back(std::move(s));
        ++acceptedCount;
    });
    int handle = -1;
    owner.Call([&] {
        listener = std::make_unique<X1Socket>();
        listener->Create();
        // Selection starts before bind and listen, as the TCP services do.
        listener->SetEventMask(FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE);
        listener->StartAsyncSelect();
        handle = listener->GetHandle();
    });
    // Selection has started, but the socket is neither bound nor listening, so nothing may arrive.
    Sleep(kQuietMs);
    EXPECT_TRUE(owner.Notices().empty());
    UINT port = 0;
    owner.Call([&] {
        listener->Bind(0, "127.0.0.1");
        listener->Listen(5);
        port = listener->GetLocalPort();
    });
    Sleep(50);
    EXPECT_TRUE(owner.Notices().empty());
    std::vector<RawPeer> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(RawPeer::Connect(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(WaitUntil([&] { return acceptedCount == 3; }));
    Sleep(kQuietMs);
    // Exactly one accept notice per connection, counted by the listener's handle.
    EXPECT_EQ(owner.Count(kAccept, handle), 3);
    EXPECT_EQ(failures, 0);  // no notice without a connection to take
    EXPECT_EQ(owner.Count(kClose, handle), 0);
    // The sockets are destroyed on the owner thread that made and used them.
    owner.Call([&] {
        accepted.clear();
        listener.reset();
    });
}

TEST(SocketDeliveryTest, HandingASocketToAnotherOwnerAnnouncesWaitingBytesThere) {
    OwnedConnection c;  // reads nothing
    NoticeThread other;
    c.Peer().Send("waiting");
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    // Registering another owner moves notices to that thread, and the bytes already waiting are
    // announced there at once.
    Window().RegisterOwner(c.Handle(), other.ThreadId());
    ASSERT_TRUE(other.WaitForCount(kRead, c.Handle(), 1));
    c.Peer().Send("more");
    ASSERT_TRUE(other.WaitForCount(kRead, c.Handle(), 2));
    // The first owner saw only the notice from before the move.
    EXPECT_EQ(c.Count(kRead), 1);
    Window().RegisterCurrentThread(c.Handle());  // the fixture closes it on its owner
    Window().RegisterOwner(c.Handle(), c.Owner().ThreadId());
}

TEST(SocketDeliveryTest, DetachAndAttachOnAnotherThreadKeepsWaitingBytesAnnounced) {
    OwnedConnection c({}, FD_READ | FD_CLOSE);
    c.Peer().Send("GET / HTTP/1.0\r\n");
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    int handle = -1;
    // Detach hands back the descriptor without closing it.
    c.Run([&](X1Socket& s) { handle = s.Detach(); });
    X1Socket* adopted = nullptr;
    NoticeThread next;
    // The descriptor is adopted on another thread, where Attach and SetEventMask make that thread
    // receive the notices, starting with the 16 request bytes still waiting.
    next.Call([&] {
        adopted = new X1Socket;
        adopted->Attach(handle);
        adopted->SetEventMask(FD_READ | FD_CLOSE);
    });
    ASSERT_TRUE(next.WaitForCount(kRead, handle, 1));
    c.Peer().Close();
    next.Call([&] {
        char buf[64];
        // All 16 bytes of the request line, CR LF included, are still there.
        EXPECT_EQ(adopted->Receive(buf, sizeof buf), 16);
    });
    ASSERT_TRUE(next.WaitForCount(kClose, handle, 1));
    next.Call([&] { delete adopted; });
}

TEST(SocketDeliveryTest, AReusedDescriptorNumberNeverReceivesTheOldSocketsClose) {
    RawListener first, second;
    NoticeThread owner;
    std::unique_ptr<X1Socket> a, b;
    int oldHandle = -1, newHandle = -1;
    owner.Call([&] {
        a = std::make_unique<X1Socket>();
        a->Create();
        a->Connect("127.0.0.1", first.Port());
        a->SetEventMask(FD_READ | FD_CLOSE);
        oldHandle = a->GetHandle();
    });
    RawPeer firstPeer = first.Accept();
    // ownerBusy starts the closer only once the owner thread is held inside Call; closeQueued
    // keeps the owner there until the close has had time to be queued for it.
    CEvent ownerBusy(true, false), closeQueued(true, false);
    std::thread peerCloser([&] {
        ownerBusy.Wait();
        firstPeer.Close();
        Sleep(100);  // the dispatcher queues the close for the busy owner meanwhile
        closeQueued.Set();
    });
    // The owner is busy while the close arrives; then it closes the socket itself and makes a
    // new one, which gets the same descriptor number.
    owner.Call([&] {
        ownerBusy.Set();
        closeQueued.Wait();
        // Closing a frees its descriptor number, which b's new socket then gets, as checked below.
        a.reset();
        b = std::make_unique<X1Socket>();
        b->Create();
        b->Connect("127.0.0.1", second.Port());
        b->SetEventMask(FD_READ | FD_CLOSE);
        newHandle = b->GetHandle();
    });
    peerCloser.join();
    RawPeer secondPeer = second.Accept();
    EXPECT_EQ(newHandle, oldHandle);
    Sleep(kQuietMs);
    // The close queued for the old socket must not reach the new one that has the same number.
    EXPECT_EQ(owner.Count(kClose, newHandle), 0);
    secondPeer.Close();
    ASSERT_TRUE(owner.WaitForCount(kClose, newHandle, 1));
    Sleep(kQuietMs);
    EXPECT_EQ(owner.Count(kClose, newHandle), 1);
    owner.Call([&] { b.reset(); });
}

TEST(SocketDeliveryTest, NoticesStopAtALocalClose) {
    OwnedConnection c;
    ASSERT_TRUE(c.WaitForCount(kWrite, 1));
    // After a local Close no notices come for the socket, not even for data and a close the peer
    // sends afterwards.
    c.Run([](X1Socket& s) { s.Close(); });
    c.Peer().Send("late");
    c.Peer().Close();
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kRead), 0);
    EXPECT_EQ(c.Count(kClose), 0);
}

TEST(SocketDeliveryTest, DatagramsEmptyTruncatedAndFromAnUnreachablePeer) {
    std::vector<std::string> datagrams;  // owner thread only
    std::atomic<int> got{0}, truncations{0}, otherFailures{0};
    std::unique_ptr<X1Socket> udp;
    NoticeThread owner([&](const ThreadMessage& m) {
        if (m.message != kRead)
            return;
        const int failure = CatchSocketError([&] {
                                // A service that waits for bytes: an empty datagram must not hold it up.
                                if (udp->GetBytesAvailable() <= 0)
                                    return;
                                char buf[16];
                                std::string host;
                                UINT port = 0;
                                // A datagram longer than the 16-byte buffer makes ReceiveFrom
                                // throw, with the code counted as a truncation below.
                                int n = udp->ReceiveFrom(buf, sizeof buf, host, port);
                                datagrams.emplace_back(buf, static_cast<std::size_t>(n));
                                ++got;
                            }).code;
        if (failure == 10040)
            ++truncations;
        else if (failure != -1)
            ++otherFailures;
    });
    UINT port = 0;
    owner.Call([&] {
        udp = std::make_unique<X1Socket>();
        udp->Create(NET_SOCK_DGRAM);
        EXPECT_EQ(udp->GetMode(), X1Socket::kModeDatagram);
        udp->Bind(0, "127.0.0.1");
        udp->SetEventMask(FD_READ);
        port = udp->GetLocalPort();
    });
    RawUdp peer;
    // An empty datagram comes ahead of "hello"; the handler skips it, yet "hello" must still
    // arrive and be the first one stored.
    peer.SendTo(static_cast<std::uint16_t>(port), "");
    peer.SendTo(static_cast<std::uint16_t>(port), "hello");
    ASSERT_TRUE(WaitUntil([&] { return got == 1; }));
    peer.SendTo(static_cast<std::uint16_t>(port), std::string(100, 'T'));
    // The oversized datagram fails one receive, and the next datagram is then received normally.
    ASSERT_TRUE(WaitUntil([&] { return truncations == 1; }));
    peer.SendTo(static_cast<std::uint16_t>(port), "after");
    ASSERT_TRUE(WaitUntil([&] { return got == 2; }));
    owner.Call([&] { EXPECT_EQ(datagrams, (std::vector<std::string>{"hello", "after"})); });
    EXPECT_EQ(otherFailures, 0);

    // A receive after an ICMP "port unreachable" neither fails nor reports the error.
    std::uint16_t deadPort;
    {
        // Takes a port number and closes the socket, so nothing is bound there any more.
        RawUdp gone;
        deadPort = gone.Port();
    }
    owner.Call([&] {
        // The same object is closed and made anew as a datagram socket connected to the dead port.
        udp->Close();
        udp->Create(NET_SOCK_DGRAM);
        udp->Connect("127.0.0.1", deadPort);
        udp->Send("x", 1);
    });
    Sleep(50);
    owner.Call([&] {
        char buf[4];
        // Right after the rejected send, both the receive and the byte count give 0.
        EXPECT_EQ(udp->Receive(buf, sizeof buf), 0);
        EXPECT_EQ(udp->GetBytesAvailable(), 0);
        udp->Send("y", 1);
    });
    Sleep(50);
    owner.Call([&] {
        std::string host;
        UINT from = 0;
        char buf[4];
        EXPECT_EQ(udp->ReceiveFrom(buf, sizeof buf, host, from), 0);
        udp.reset();
    });
}

TEST(SocketDeliveryTest, BatchedDatagramReceivesTakeAllAndOnlyAFullBatchIsAnnouncedAgain) {
    std::unique_ptr<X1Socket> udp;
    NoticeThread owner;
    UINT port = 0;
    int handle = -1;
    owner.Call([&] {
        udp = std::make_unique<X1Socket>();
        udp->Create(NET_SOCK_DGRAM);
        udp->Bind(0, "127.0.0.1");
        udp->SetEventMask(FD_READ);
        port = udp->GetLocalPort();
        handle = udp->GetHandle();
    });
    RawUdp peer;
    // Five datagrams wait before the first receive: an empty one, "a", a 100-byte one that a
    // 16-byte buffer must cut, "bb" and "ccc".
    for (const std::string& text : {std::string(), std::string("a"), std::string(100, 'T'),
                                    std::string("bb"), std::string("ccc")})
        peer.SendTo(static_cast<std::uint16_t>(port), text);
    ASSERT_TRUE(owner.WaitForCount(kRead, handle, 1));
    Sleep(kQuietMs);

    char buffers[8][16];
    NetDatagram datagrams[8];
    // Resets all eight slots, each pointing at its own 16-byte buffer, and receives up to count
    // datagrams on the owner thread.
    const auto receive = [&](int count) {
        int got = -1;
        owner.Call([&] {
            for (int i = 0; i < 8; ++i) {
                datagrams[i] = NetDatagram{};
                datagrams[i].buffer = buffers[i];
                datagrams[i].size = sizeof buffers[i];
            }
            got = udp->ReceiveDatagrams(datagrams, count);
        });
        return got;
    };
    // A full batch may have left more: announced again.
    int notices = owner.Count(kRead, handle);
    // Two asked for and two received: the batch was full, so more may wait, and a new notice
    // follows.
    ASSERT_EQ(receive(2), 2);
    EXPECT_EQ(datagrams[0].length, 0u);
    EXPECT_EQ(std::string(buffers[1], datagrams[1].length), "a");
    EXPECT_EQ(datagrams[1].from.port, peer.Port());
    EXPECT_TRUE(owner.WaitForCount(kRead, handle, notices + 1));
    // The rest, one of them cut to the buffer; the socket was found empty: no notice.
    notices = owner.Count(kRead, handle);
    // Eight asked for and three left: the short batch shows the socket is empty, so no notice
    // follows.
    ASSERT_EQ(receive(8), 3);
    EXPECT_TRUE(datagrams[0].truncated);
    EXPECT_EQ(datagrams[0].length, sizeof buffers[0]);
    EXPECT_EQ(std::string(buffers[1], datagrams[1].length), "bb");
    EXPECT_FALSE(datagrams[1].truncated);
    EXPECT_EQ(std::string(buffers[2], datagrams[2].length), "ccc");
    Sleep(kQuietMs);
    EXPECT_EQ(owner.Count(kRead, handle), notices);
    // The next datagram announces itself.
    peer.SendTo(static_cast<std::uint16_t>(port), "d");
    EXPECT_TRUE(owner.WaitForCount(kRead, handle, notices + 1));
    // The lone datagram is taken; a second call finds nothing and returns 0.
    EXPECT_EQ(receive(8), 1);
    EXPECT_EQ(receive(8), 0);
    owner.Call([&] { udp.reset(); });
}

// A session thread that adopts one accepted connection, reads until the peer closes, closes
// and ends (deleting itself).
struct SessionCounts {
    std::atomic<int> accepted{0};
    std::atomic<int> ended{0};
};

class ShortSession : public CThread {
public:
    // m_bAutoDelete makes the thread object delete itself when its thread ends.
    ShortSession(int handle, std::atomic<int>& ended) : m_handle(handle), m_ended(ended) {
        m_bAutoDelete = true;
    }

protected:
    // This runs on the new thread, so attaching and setting the mask here makes this thread
    // receive the socket's notices.
    bool InitInstance() override {
        m_socket = std::make_unique<X1Socket>();
        m_socket->Attach(m_handle);
        m_socket->SetEventMask(FD_READ | FD_CLOSE);
        return true;
    }
    void OnThreadMessage(const ThreadMessage& m) override {
        if (m.message == kRead) {
            char buf[64];
            // Reads up to 64 bytes per notice; anything left is announced again.
            m_socket->Receive(buf, sizeof buf);
        } else if (m.message == kClose) {
            m_socket->Close();
            // Closing and quitting here lets ExitInstance free the socket and count the session as
            // ended.
            PostQuitMessage(0);
        }
    }
    int ExitInstance() override {
        m_socket.reset();
        ++m_ended;
        return 0;
    }

private:
    int m_handle;
    std::atomic<int>& m_ended;
    std::unique_ptr<X1Socket> m_socket;
};

// Listener callback: each accept notice hands the new descriptor to a fresh session thread, and if
// that thread cannot start, the session object is deleted here.
void AcceptIntoSession(void* userData, X1Socket* listener, unsigned event) {
    if (event != FD_ACCEPT)
        return;
    auto* counts = static_cast<SessionCounts*>(userData);
    auto* session = new ShortSession(listener->Accept(), counts->ended);
    ++counts->accepted;
    if (!session->CreateThread())
        delete session;
}

TEST(SocketDeliveryTest, AThousandShortConnectionsLeaveNoDescriptorOrThreadBehind) {
    NoticeThread engine;  // the callback thread, as the engine thread is in the engine
    std::unique_ptr<X1SocketCallbackThread> registration;
    engine.Call([&] { registration = std::make_unique<X1SocketCallbackThread>(); });
    {
        X1Socket warmUp;  // the dispatcher and the read worker exist from here on
    }
    Sleep(50);
    // The baseline is taken after the warm-up, so the shared dispatcher and worker are part of it.
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadCount();

    SessionCounts counts;
    X1Socket listener;
    listener.SetCallback(AcceptIntoSession, &counts);
    listener.Create();
    listener.SetEventMask(FD_ACCEPT);
    listener.Bind(0, "127.0.0.1");
    listener.Listen(64);
    const auto port = static_cast<std::uint16_t>(listener.GetLocalPort());
    constexpr int kConnections = 1000;
    for (int i = 0; i < kConnections; ++i) {
        // Clients that outrun the accepting fill the listen queue, and the kernel then drops
        // their connection attempts for a second: keep at most 32 waiting.
        ASSERT_TRUE(WaitUntil([&] { return counts.accepted >= i - 32; }));
        RawPeer client = RawPeer::Connect(port);
        // Every third client sends five bytes before closing, so sessions see both a read followed
        // by a close and a bare close.
        if (i % 3 == 0)
            client.Send("hello");
        client.Close();
    }
    // All 1000 sessions must have seen their close and ended within 60 seconds.
    ASSERT_TRUE(WaitUntil([&] { return counts.ended == kConnections; }, 60000)) << counts.ended;
    listener.Close();
    engine.Call([&] { registration.reset(); });
    // Once the listener and the callback registration are gone, the descriptor count must fall
    // back to the baseline.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors; }, 10000))
        << OpenDescriptorCount() << " descriptors, " << descriptors << " before";
    // Session threads stay parked for reuse a short while, then end; threads parked by
    // earlier work may end meanwhile too, so fewer than before is fine.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, 10000))
        << ThreadCount() << " threads, " << threads << " before";
}

struct CallbackProbe {
    std::atomic<DWORD> thread{0};
    std::atomic<bool> onDispatcher{false};
    std::atomic<int> calls{0};
    // Set before the gate, so a test can tell that the callback has started while it is still
    // held.
    std::atomic<bool> entered{false};
    // Open at first; a test resets it to hold a callback inside ProbeCallback.
    CEvent gate{true, true};
    bool closeItself = false;
};

void ProbeCallback(void* userData, X1Socket* socket, unsigned event) {
    auto* probe = static_cast<CallbackProbe*>(userData);
    probe->thread = GetCurrentThreadId();
    probe->onDispatcher = SocketDispatcher::IsDispatcherThread();
    probe->entered = true;
    probe->gate.Wait();
    // The connection is accepted into a local socket, which closes it again when the block ends.
    if (event == FD_ACCEPT) {
        X1Socket accepted;
        accepted.Attach(socket->Accept());
    }
    if (probe->closeItself)
        socket->Close();
    ++probe->calls;  // last: a test that saw the count may look at the socket
}

class CallbackListener {
public:
    // A callback-mode listener on an ephemeral loopback port, made on whatever thread constructs
    // it.
    explicit CallbackListener(CallbackProbe& probe) {
        socket.SetCallback(ProbeCallback, &probe);
        socket.Create();
        socket.SetEventMask(FD_ACCEPT);
        socket.Bind(0, "127.0.0.1");
        socket.Listen(5);
        port = static_cast<std::uint16_t>(socket.GetLocalPort());
    }
    X1Socket socket;
    std::uint16_t port;
};

TEST(SocketCallbackTest, CallbacksRunOnTheRegisteredThreadWhoeverCreatedTheSocket) {
    NoticeThread engine;
    std::unique_ptr<X1SocketCallbackThread> registration;
    engine.Call([&] { registration = std::make_unique<X1SocketCallbackThread>(); });
    CallbackProbe probe;
    CallbackListener listener(probe);  // made on this thread, not the callback thread
    // The window maps the handle to the socket object it calls back for.
    EXPECT_EQ(Window().GetCallbackSocket(listener.socket.GetHandle()), &listener.socket);
    RawPeer client = RawPeer::Connect(listener.port);
    ASSERT_TRUE(WaitUntil([&] { return probe.calls == 1; }));
    // The callback runs on the registered engine thread, neither on the test thread that made the
    // socket nor on the dispatcher.
    EXPECT_EQ(probe.thread, engine.ThreadId());
    EXPECT_FALSE(probe.onDispatcher);
    listener.socket.Close();
    engine.Call([&] { registration.reset(); });
}

TEST(SocketCallbackTest, WithoutACallbackThreadCallbacksRunOnTheDispatcher) {
    ASSERT_EQ(Window().GetCallbackThread(), 0u);
    CallbackProbe probe;
    CallbackListener listener(probe);
    RawPeer client = RawPeer::Connect(listener.port);
    ASSERT_TRUE(WaitUntil([&] { return probe.calls == 1; }));
    EXPECT_TRUE(probe.onDispatcher);
}

TEST(SocketCallbackTest, AnEndedCallbackThreadHandsCallbacksToTheDispatcher) {
    {
        NoticeThread shortLived;
        // The thread registers itself as the callback thread and then ends.
        shortLived.Call([] { Window().SetCallbackThread(GetCurrentThreadId()); });
    }
    CallbackProbe probe;
    CallbackListener listener(probe);
    RawPeer client = RawPeer::Connect(listener.port);
    ASSERT_TRUE(WaitUntil([&] { return probe.calls == 1; }));
    EXPECT_TRUE(probe.onDispatcher);
    // The callback after that runs on the dispatcher, and the registration of the ended thread is
    // cleared.
    EXPECT_EQ(Window().GetCallbackThread(), 0u);
}

TEST(SocketCallbackTest, CloseWaitsForACallbackInProgressOnAnotherThread) {
    CallbackProbe probe;
    // Holds the callback inside ProbeCallback until the gate is set.
    probe.gate.Reset();
    auto listener = std::make_unique<CallbackListener>(probe);
    RawPeer client = RawPeer::Connect(listener->port);
    ASSERT_TRUE(WaitUntil([&] { return probe.entered.load(); }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        listener->socket.Close();
        closed = true;
    });
    Sleep(kQuietMs);
    EXPECT_FALSE(closed);  // the callback still runs with the socket
    probe.gate.Set();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(probe.calls, 1);
    listener.reset();
}

TEST(SocketCallbackTest, ACallbackMayCloseItsOwnSocket) {
    CallbackProbe probe;
    probe.closeItself = true;
    CallbackListener listener(probe);
    RawPeer first = RawPeer::Connect(listener.port);
    ASSERT_TRUE(WaitUntil([&] { return probe.calls == 1; }));
    // A closed socket reports the handle -1.
    EXPECT_EQ(listener.socket.GetHandle(), -1);
    Sleep(kQuietMs);
    EXPECT_EQ(probe.calls, 1);
}

// Routing by the two maps, driven by real events.

TEST(SocketRoutingTest, ASocketInNeitherMapGetsNoNoticesAndStillWorks) {
    OwnedConnection c;
    ASSERT_TRUE(c.WaitForCount(kWrite, 1));
    // Unregister takes the handle out of both maps: no notice reaches anyone, but the socket still
    // receives the 8 bytes of "unrouted".
    Window().Unregister(c.Handle());
    c.Peer().Send("unrouted");
    Sleep(kQuietMs);
    EXPECT_EQ(c.Count(kRead), 0);
    c.Run([](X1Socket& s) {
        char buf[16];
        EXPECT_EQ(s.Receive(buf, sizeof buf), 8);
    });
}

TEST(SocketRoutingTest, ConnectAndOutOfBandEventsAreNotForwarded) {
    OwnedConnection c([](X1Socket& s, const ThreadMessage& m) {
        char buf[16];
        if (m.message == kRead)
            s.Receive(buf, sizeof buf);
    });
    ASSERT_TRUE(c.WaitForCount(kWrite, 1));  // the connect itself gives the write notice only
    // An urgent byte sent out of band produces no notice of its own.
    ASSERT_EQ(send(c.Peer().Fd(), "!", 1, MSG_OOB), 1);
    c.Peer().Send("x");
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    Sleep(kQuietMs);
    for (const auto& notice : c.Owner().Notices())
        EXPECT_TRUE(notice.message == kRead || notice.message == kWrite) << notice.message;
}

TEST(SocketRoutingTest, ANoticeForAnEndedOwnerRemovesTheRegistration) {
    RawListener server;
    X1Socket socket;
    socket.Create();
    socket.Connect("127.0.0.1", server.Port());
    RawPeer peer = server.Accept();
    {
        NoticeThread owner;
        // The owner thread ends at the end of this block, with the socket still registered to it.
        Window().RegisterOwner(socket.GetHandle(), owner.ThreadId());
        socket.SetEventMask(FD_READ | FD_CLOSE);
        socket.StartAsyncSelect();
        EXPECT_EQ(Window().GetOwner(socket.GetHandle()), owner.ThreadId());
    }
    peer.Send("after");
    // The next notice finds the owner gone and removes the registration, so GetOwner returns 0.
    EXPECT_TRUE(WaitUntil([&] { return Window().GetOwner(socket.GetHandle()) == 0u; }));
}

struct ThrowingProbe {
    std::mutex mutex;
    std::vector<unsigned> events;
};

// Each kind of event throws something different: a socket exception pointer after reading, a
// standard exception, or an int. The event is recorded first, under the mutex, because the test
// reads the list from another thread.
void ThrowingCallback(void* userData, X1Socket* socket, unsigned event) {
    auto* probe = static_cast<ThrowingProbe*>(userData);
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->events.push_back(event);
    }
    if (event == FD_READ) {
        char buf[64];
        socket->Receive(buf, sizeof buf);
        throw new X1SocketException(10054);
    }
    if (event == FD_WRITE)
        throw std::runtime_error("not a socket failure");
    throw 42;
}

TEST(SocketRoutingTest, ACallbackThatThrowsDoesNotStopLaterNotifications) {
    ThrowingProbe probe;
    RawListener server;
    X1Socket socket;
    socket.SetCallback(ThrowingCallback, &probe);
    socket.Create();
    socket.SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    socket.StartAsyncSelect();
    socket.Connect("127.0.0.1", server.Port());
    RawPeer peer = server.Accept();
    peer.Send("one");
    // At least two events are recorded, the write after the connect and the read, each of which
    // ended in a throw.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(probe.mutex);
        return probe.events.size() >= 2;
    }));
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(probe.mutex);
        // The close is still delivered after the earlier callbacks threw.
        return !probe.events.empty() && probe.events.back() == FD_CLOSE;
    }));
    socket.Close();
}

// Without a callback function, a callback-mode socket's own operations serve the events.
class SelfServedSocket : public X1Socket {
public:
    // Closes while the members below still exist, so no handler can be running on the mutex or the
    // list as they are destroyed.
    ~SelfServedSocket() override { Close(); }
    // Returns a copy taken under the lock, because the handlers append on another thread.
    std::vector<unsigned> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void OnAccept() override {
        X1Socket accepted;
        // Accepts the connection into a local socket, which closes it when the handler returns.
        accepted.Attach(Accept());
        Record(FD_ACCEPT);
    }
    void OnRead() override {
        char buf[64];
        Receive(buf, sizeof buf);
        Record(FD_READ);
    }
    void OnWrite() override { Record(FD_WRITE); }
    void OnClose() override { Record(FD_CLOSE); }

private:
    void Record(unsigned event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<unsigned> m_events;
};

TEST(SocketRoutingTest, CallbackModeWithoutAFunctionCallsTheSocketsOwnHandlers) {
    SelfServedSocket listener;
    listener.Create();
    // Registering for callbacks with no callback function set makes the window call the socket's
    // own OnAccept and the other handlers.
    Window().RegisterCallback(listener.GetHandle(), &listener);
    listener.SetEventMask(FD_ACCEPT);
    listener.StartAsyncSelect();
    listener.Bind(0, "127.0.0.1");
    listener.Listen(5);
    RawPeer client = RawPeer::Connect(static_cast<std::uint16_t>(listener.GetLocalPort()));
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 1; }));
    EXPECT_EQ(listener.Events(), std::vector<unsigned>{FD_ACCEPT});

    RawListener server;
    SelfServedSocket socket;
    socket.Create();
    Window().RegisterCallback(socket.GetHandle(), &socket);
    socket.SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    socket.StartAsyncSelect();
    socket.Connect("127.0.0.1", server.Port());
    RawPeer peer = server.Accept();
    ASSERT_TRUE(WaitUntil([&] { return socket.Events().size() == 1; }));
    peer.Send("data");
    ASSERT_TRUE(WaitUntil([&] { return socket.Events().size() == 2; }));
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return socket.Events().size() == 3; }));
    // The connected socket sees, in order, the write after connecting, the read of "data" and the
    // peer's close.
    EXPECT_EQ(socket.Events(), (std::vector<unsigned>{FD_WRITE, FD_READ, FD_CLOSE}));
}

}  // namespace
