#pragma once
// CSocketRelay: the one relay between two joined stream sockets of a session, used on the
// session's thread by every service that passes bytes through unread (SOCKS, the web tunnel
// and bodies, TCP mapping, FTP data connections, POP3, Telnet, the streaming proxies once
// they relay blindly).
//
// - A read notice moves what is waiting, in chunks of at most kChunkBytes, until nothing
//   waits or kBurstBytes have gone (the dispatcher notices the side again while bytes wait,
//   so a busy side never keeps the session from its other sockets).
// - Between two plain sockets the bytes go by splice and never pass through the process
//   (X1Socket::MoveTo); when either end is an enciphered link they go through the relay's one
//   buffer of kChunkBytes, deciphered on receipt and enciphered on sending.
// - A side that ended its stream is drained to the other, whose sending is then shut down
//   (the peer reads end of stream while it may still answer).
// - It counts the bytes it moved each way; the sockets' own counters (the sessions' traffic
//   figures) count them as well.
// Sends block the session's thread until the socket has taken the bytes (X1Socket::Send);
// socket failures are thrown (X1SocketException*), as every socket call does.

#include "foundation/X1Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CSocketRelay {
public:
    // The sizes every service relays by.
    static constexpr std::size_t kChunkBytes = 262144;
    static constexpr std::size_t kBurstBytes = 4194304;

    // Changes bytes in place on their way (a protocol's small rewrite of a stream that is
    // otherwise relayed unread); given one, a relay goes through the buffer.
    using Rewrite = std::function<void(char* bytes, std::size_t count)>;

    // Both sockets must outlive the relay; either may be opened, closed and reopened between
    // calls.
    CSocketRelay(X1Socket& first, X1Socket& second) : m_first(first), m_second(second) {}
    CSocketRelay(const CSocketRelay&) = delete;
    CSocketRelay& operator=(const CSocketRelay&) = delete;

    // Moves what waits on `from` (one of the two) to the other, at most kBurstBytes and at most
    // `most` (a message that ends there: no byte past it is taken from `from`): the count
    // moved, 0 when nothing waited. With `copy`, the bytes are also written into its file
    // (X1Socket::MoveTo).
    std::size_t Relay(X1Socket& from, NetMoveCopy* copy = nullptr,
                      std::uint64_t most = kBurstBytes);
    std::size_t Relay(X1Socket& from, const Rewrite& rewrite);
    // Everything `from` still holds goes to the other (rewritten when `rewrite` is given),
    // dropped when the other is not open: the count moved or dropped. It ends only when
    // `from` has nothing left.
    std::size_t Drain(X1Socket& from, const Rewrite& rewrite = {});
    // `from` ended its stream: Drain, then the other's sending is shut down (unless the
    // other's stream ended too, or it is not connected). True when both directions have now
    // ended. A second call for the same side does nothing (false).
    bool EndDirection(X1Socket& from);
    bool HasEnded(const X1Socket& from) const { return Direction(from).ended; }
    // Bytes moved from `from` to the other (dropped ones are not counted).
    std::uint64_t Moved(const X1Socket& from) const { return Direction(from).moved; }

    X1Socket& Other(const X1Socket& socket) { return &socket == &m_first ? m_second : m_first; }

private:
    struct SDirection {
        std::uint64_t moved = 0;
        bool ended = false;
    };

    std::size_t Burst(X1Socket& from, NetMoveCopy* copy, const Rewrite& rewrite,
                      std::uint64_t most = kBurstBytes);
    // One chunk of at most `limit` bytes from `from` to `to`: the count, 0 when nothing
    // waited. `again`: the caller moves again when this one took bytes (X1Socket::MoveTo).
    std::size_t MoveChunk(X1Socket& from, X1Socket& to, std::size_t limit, NetMoveCopy* copy,
                          const Rewrite& rewrite, bool again);
    // Through the buffer: receive until `limit` bytes are in or nothing waits, then one send.
    std::size_t CopyChunk(X1Socket& from, X1Socket& to, std::size_t limit,
                          const Rewrite& rewrite);
    SDirection& Direction(const X1Socket& from) {
        return &from == &m_first ? m_fromFirst : m_fromSecond;
    }
    const SDirection& Direction(const X1Socket& from) const {
        return &from == &m_first ? m_fromFirst : m_fromSecond;
    }

    X1Socket& m_first;
    X1Socket& m_second;
    SDirection m_fromFirst;
    SDirection m_fromSecond;
    std::vector<char> m_buffer;  // kChunkBytes once an enciphered end needs it
};
