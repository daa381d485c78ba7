#include "engine/framework/SocketRelay.h"

#include "foundation/LinkFormat.h"
#include "platform/kernel/Clock.h"
#include "support/SocketTestKit.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

// An engine-side socket connected to a raw peer.
using Leg = LoopbackSocket;

// An engine-side socket that accepted an enciphered link (the accepting half of the
// handshake, as a TCP mapping with EncryptConnectionsIn does), and the far end's socket.
struct LinkedLeg {
    X1Socket listener;
    X1Socket socket;
    X1Socket far;
    LinkedLeg() {
        listener.Create();
        listener.Bind(0, "127.0.0.1");
        listener.Listen(1);
        socket.SetLinkCredentials(LinkFormat::kLinkConsole, false, "", "");
        std::thread accepting([this] {
            socket.Attach(listener.Accept());
            socket.ServerHandshake([](const std::string& name, std::string& password) {
                password = "secret";
                return name == "admin";
            });
        });
        far.Create();
        far.SetLinkCredentials(LinkFormat::kLinkConsole, false, "admin", "secret");
        far.Connect("127.0.0.1", listener.GetLocalPort());
        accepting.join();
    }
};

std::string Pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t n = 0; n < size; ++n)
        bytes[n] = static_cast<char>((n * 31 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}

// Relays from `from` until `size` bytes have gone; each call moves at most one burst.
std::size_t RelayUntil(CSocketRelay& relay, X1Socket& from, std::size_t size) {
    std::size_t moved = 0;
    const std::uint64_t deadline = GetTickCount64() + ScaledMs(20000);
    while (moved < size && GetTickCount64() < deadline) {
        const std::size_t got = relay.Relay(from);
        EXPECT_LE(got, CSocketRelay::kBurstBytes);
        moved += got;
    }
    return moved;
}

// Reads exactly `size` bytes from an X1Socket (deciphered when its link is).
std::string ReadAll(X1Socket& socket, std::size_t size) {
    std::string data(size, '\0');
    EXPECT_EQ(socket.RecvFixedAmount(data.data(), static_cast<int>(size), ScaledMs(20000)),
              static_cast<int>(size));
    return data;
}

TEST(SocketRelayTest, RelaysBothWaysInBurstsCountsEachWayAndEndsEachDirectionOnItsOwn) {
    Leg client;
    Leg remote;
    CSocketRelay relay(client.socket, remote.socket);
    EXPECT_EQ(relay.Relay(client.socket), 0u);  // nothing waits: at once
    EXPECT_EQ(&relay.Other(client.socket), &remote.socket);
    EXPECT_EQ(&relay.Other(remote.socket), &client.socket);

    // More than a burst one way, a little the other way.
    const std::string up = Pattern(CSocketRelay::kBurstBytes + 3 * CSocketRelay::kChunkBytes, 7);
    const std::string down = Pattern(100000, 3);
    std::thread writer([&] { client.peer.Send(up); });
    std::string arrived;
    std::thread reader([&] { arrived = remote.peer.Receive(up.size(), ScaledMs(20000)); });
    EXPECT_EQ(RelayUntil(relay, client.socket, up.size()), up.size());
    writer.join();
    reader.join();
    EXPECT_EQ(arrived, up);
    remote.peer.Send(down);
    ASSERT_TRUE(WaitUntil([&] { return remote.socket.GetBytesAvailable() == 100000; }));
    EXPECT_EQ(relay.Relay(remote.socket), down.size());
    EXPECT_EQ(client.peer.Receive(down.size(), ScaledMs(5000)), down);
    EXPECT_EQ(relay.Moved(client.socket), up.size());
    EXPECT_EQ(relay.Moved(remote.socket), down.size());
    // The sockets' counters, which the sessions' traffic lines read, count the same bytes.
    EXPECT_EQ(client.socket.GetBytesReceived(), up.size());
    EXPECT_EQ(remote.socket.GetBytesSent(), up.size());
    EXPECT_EQ(remote.socket.GetBytesReceived(), down.size());
    EXPECT_EQ(client.socket.GetBytesSent(), down.size());

    // The client says its last bytes and ends its stream: they are drained to the remote
    // side, which reads the end while it may still answer.
    client.peer.Send("last words");
    client.peer.ShutdownSend();
    ASSERT_TRUE(WaitUntil([&] { return client.socket.HasPeerEnded(); }));
    EXPECT_FALSE(relay.EndDirection(client.socket));
    EXPECT_TRUE(relay.HasEnded(client.socket));
    EXPECT_FALSE(relay.HasEnded(remote.socket));
    EXPECT_EQ(remote.peer.Receive(100, ScaledMs(5000)), "last words");
    EXPECT_TRUE(remote.peer.WaitForEnd(ScaledMs(5000)));
    EXPECT_FALSE(relay.EndDirection(client.socket));  // once only
    remote.peer.Send("the answer");
    ASSERT_TRUE(WaitUntil([&] { return remote.socket.GetBytesAvailable() == 10; }));
    EXPECT_EQ(relay.Relay(remote.socket), 10u);
    EXPECT_EQ(client.peer.Receive(10, ScaledMs(5000)), "the answer");
    remote.peer.Send("bye");
    remote.peer.ShutdownSend();
    ASSERT_TRUE(WaitUntil([&] { return remote.socket.HasPeerEnded(); }));
    EXPECT_TRUE(relay.EndDirection(remote.socket));  // both directions have ended
    EXPECT_EQ(client.peer.Receive(3, ScaledMs(5000)), "bye");
    EXPECT_EQ(relay.Moved(client.socket), up.size() + 10);
    EXPECT_EQ(relay.Moved(remote.socket), down.size() + 13);
}

TEST(SocketRelayTest, ARelayToldWhereAMessageEndsTakesNoBytePastIt) {
    const struct {
        std::size_t sent;
        std::uint64_t most;
    } cases[] = {
        {36, 10},
        {36, 0},
        {10, 36},
        {CSocketRelay::kChunkBytes + 1000, CSocketRelay::kChunkBytes + 5},  // over two moves
    };
    for (const auto& c : cases) {
        Leg remote;
        Leg client;
        CSocketRelay relay(remote.socket, client.socket);
        const std::string bytes = Pattern(c.sent, 9);
        const std::size_t expected = std::min<std::size_t>(c.sent, c.most);
        std::thread writer([&] { remote.peer.Send(bytes); });
        std::string arrived;
        std::thread reader([&] { arrived = client.peer.Receive(expected, ScaledMs(20000)); });
        std::size_t moved = 0;
        const std::uint64_t deadline = GetTickCount64() + ScaledMs(20000);
        while (moved < expected && GetTickCount64() < deadline)
            moved += relay.Relay(remote.socket, nullptr, c.most - moved);
        writer.join();
        reader.join();
        EXPECT_EQ(moved, expected) << c.most;
        EXPECT_EQ(arrived, bytes.substr(0, expected));
        // What follows stays where it was, untaken.
        EXPECT_TRUE(WaitUntil([&] {
            return remote.socket.GetBytesAvailable() == static_cast<int>(c.sent - expected);
        })) << c.most;
        EXPECT_EQ(relay.Relay(remote.socket, nullptr, 0), 0u);
    }
}

TEST(SocketRelayTest, AReadNoticeMovesWhatArrivedAndLeavesNoNoticeForBytesItTookItself) {
    Leg to;
    std::unique_ptr<CSocketRelay> relay;
    std::atomic<int> emptyReads{0};
    std::atomic<int> reads{0};
    OwnedConnection from(
        [&](X1Socket& socket, const ThreadMessage& notice) {
            if (notice.message == X1SocketNotifyWindow::kSocketRead) {
                if (relay->Relay(socket) == 0)
                    ++emptyReads;
                ++reads;
            } else if (notice.message == X1SocketNotifyWindow::kSocketClose) {
                relay->EndDirection(socket);
            }
        },
        FD_READ | FD_CLOSE);
    from.Run([&](X1Socket& socket) { relay = std::make_unique<CSocketRelay>(socket, to.socket); });
    // Each piece arrives whole (one segment on loopback), once the notice before it has been
    // handled, and is moved by the one notice its arrival brings: a move that took bytes
    // leaves no second notice to find nothing.
    const std::size_t sizes[] = {1, 41, 1273, 30000};
    std::size_t total = 0;
    int sent = 0;
    for (const std::size_t size : sizes) {
        const std::string piece = Pattern(size, static_cast<int>(size));
        from.Peer().Send(piece);
        EXPECT_EQ(to.peer.Receive(size, ScaledMs(5000)), piece) << size;
        ASSERT_TRUE(WaitUntil([&] { return reads.load() > sent; }));
        ++sent;
        total += size;
    }
    from.Run([](X1Socket&) {});  // every notice the moves left has run before this
    EXPECT_EQ(emptyReads.load(), 0);
    EXPECT_EQ(from.Count(X1SocketNotifyWindow::kSocketRead), static_cast<int>(std::size(sizes)));
    // More than a burst: its last move leaves a notice for the rest, which follows.
    const std::string large = Pattern(CSocketRelay::kBurstBytes + 3 * CSocketRelay::kChunkBytes, 9);
    std::thread writer([&] { from.Peer().Send(large); });
    EXPECT_EQ(to.peer.Receive(large.size(), ScaledMs(20000)), large);
    writer.join();
    // The end still comes once the last bytes were moved.
    from.Peer().Send("bye");
    from.Peer().ShutdownSend();
    ASSERT_TRUE(from.WaitForCount(X1SocketNotifyWindow::kSocketClose, 1));
    EXPECT_EQ(to.peer.Receive(3, ScaledMs(5000)), "bye");
    EXPECT_TRUE(to.peer.WaitForEnd(ScaledMs(5000)));
    from.Run([&](X1Socket& socket) { EXPECT_EQ(relay->Moved(socket), total + large.size() + 3); });
}

TEST(SocketRelayTest, ASideThatResetsFailsTheSendToItAndIsDrainedWithoutAFailure) {
    Leg client;
    Leg remote;
    CSocketRelay relay(client.socket, remote.socket);
    // The remote side resets: relaying to it fails with the socket error.
    remote.peer.Reset();
    client.peer.Send(std::string(100000, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return client.socket.GetBytesAvailable() > 0; }));
    int code = -1;
    for (int i = 0; i < 100 && code < 0; ++i)
        code = CatchSocketError([&] { relay.Relay(client.socket); }).code;
    EXPECT_TRUE(code == 10054 || code == 10053 || code == 10058) << code;
    // Reading from it ends without a failure: a reset side has nothing left.
    EXPECT_EQ(CatchSocketError([&] { relay.Drain(remote.socket); }).code, -1);

    // A side whose other end is not open any more is drained into nothing: its end is seen.
    Leg lone;
    X1Socket closed;
    CSocketRelay dropping(lone.socket, closed);
    lone.peer.Send(std::string(5000, 'y'));
    lone.peer.ShutdownSend();
    ASSERT_TRUE(WaitUntil([&] { return lone.socket.HasPeerEnded(); }));
    EXPECT_EQ(dropping.Drain(lone.socket), 5000u);
    EXPECT_EQ(dropping.Moved(lone.socket), 0u);
    EXPECT_FALSE(dropping.EndDirection(lone.socket));  // nothing to shut down
}

TEST(SocketRelayTest, AnEncipheredEndIsDecipheredOnReceiptAndEncipheredOnSending) {
    LinkedLeg linked;
    ASSERT_TRUE(linked.socket.IsCipherActive());
    Leg plain;
    CSocketRelay relay(linked.socket, plain.socket);

    // Sizes around the link's cipher chunk and the relay's buffer, each way.
    for (const std::size_t size : {1u, 8193u, 300000u, 1u << 20}) {
        const std::string up = Pattern(size, 11);
        std::thread writer([&] { linked.far.Send(up.data(), static_cast<int>(up.size())); });
        std::string arrived;
        std::thread reader([&] { arrived = plain.peer.Receive(size, ScaledMs(20000)); });
        EXPECT_EQ(RelayUntil(relay, linked.socket, size), size);
        writer.join();
        reader.join();
        EXPECT_EQ(arrived, up) << size;

        const std::string down = Pattern(size, 5);
        std::thread sender([&] { plain.peer.Send(down); });
        std::string back;
        std::thread receiver([&] { back = ReadAll(linked.far, size); });
        EXPECT_EQ(RelayUntil(relay, plain.socket, size), size);
        sender.join();
        receiver.join();
        EXPECT_EQ(back, down) << size;
    }
    const std::size_t total = 1 + 8193 + 300000 + (1u << 20);
    EXPECT_EQ(relay.Moved(linked.socket), total);
    EXPECT_EQ(relay.Moved(plain.socket), total);

    // The far end closes after a last piece: it is drained deciphered, and the plain side's
    // peer reads the end.
    linked.far.Send("enciphered end", 14);
    linked.far.Close();
    ASSERT_TRUE(WaitUntil([&] { return linked.socket.HasPeerEnded(); }));
    EXPECT_FALSE(relay.EndDirection(linked.socket));
    EXPECT_EQ(plain.peer.Receive(14, ScaledMs(5000)), "enciphered end");
    EXPECT_TRUE(plain.peer.WaitForEnd(ScaledMs(5000)));
}

TEST(SocketRelayTest, ARewriteChangesTheBytesOnTheirWay) {
    Leg client;
    Leg remote;
    CSocketRelay relay(client.socket, remote.socket);
    const CSocketRelay::Rewrite nulAsLineFeed = [](char* bytes, std::size_t count) {
        std::replace(bytes, bytes + count, '\0', '\n');
    };
    client.peer.Send(std::string("a\0b\0", 4));
    ASSERT_TRUE(WaitUntil([&] { return client.socket.GetBytesAvailable() == 4; }));
    EXPECT_EQ(relay.Relay(client.socket, nulAsLineFeed), 4u);
    EXPECT_EQ(remote.peer.Receive(4, ScaledMs(5000)), "a\nb\n");
    client.peer.Send(std::string("c\0", 2));
    client.peer.ShutdownSend();
    ASSERT_TRUE(WaitUntil([&] { return client.socket.HasPeerEnded(); }));
    EXPECT_EQ(relay.Drain(client.socket, nulAsLineFeed), 2u);
    EXPECT_EQ(remote.peer.Receive(2, ScaledMs(5000)), "c\n");
    EXPECT_EQ(relay.Moved(client.socket), 6u);
}

}  // namespace
