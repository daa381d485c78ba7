#include "engine/framework/SocketRelay.h"

#include <algorithm>

std::size_t CSocketRelay::Relay(X1Socket& from, NetMoveCopy* copy, std::uint64_t most) {
    return Burst(from, copy, {}, most);
}

std::size_t CSocketRelay::Relay(X1Socket& from, const Rewrite& rewrite) {
    return Burst(from, nullptr, rewrite);
}

std::size_t CSocketRelay::Burst(X1Socket& from, NetMoveCopy* copy, const Rewrite& rewrite,
                                std::uint64_t most) {
    X1Socket& to = Other(from);
    const std::size_t burst = static_cast<std::size_t>(std::min<std::uint64_t>(kBurstBytes, most));
    std::size_t moved = 0;
    // While a send is under way more bytes usually arrive: they are taken at once rather than
    // on the next notice.
    while (moved < burst) {
        const std::size_t limit = std::min(kChunkBytes, burst - moved);
        // A chunk that cannot end the burst is followed by another move, which looks again:
        // only the burst's last move leaves a read notice for what still waits.
        const std::size_t got = MoveChunk(from, to, limit, copy, rewrite, moved + limit < burst);
        if (got == 0)
            break;
        moved += got;
    }
    Direction(from).moved += moved;
    return moved;
}

std::size_t CSocketRelay::Drain(X1Socket& from, const Rewrite& rewrite) {
    X1Socket& to = Other(from);
    std::size_t total = 0;
    if (to.GetHandle() != INVALID_SOCKET_HANDLE) {
        for (std::size_t got; (got = MoveChunk(from, to, kChunkBytes, nullptr, rewrite, true)) > 0;)
            total += got;
        Direction(from).moved += total;
        return total;
    }
    // Nobody to take them: read, so that the side's end is seen, and dropped.
    m_buffer.resize(kChunkBytes);
    for (int got; (got = from.Receive(m_buffer.data(), static_cast<int>(m_buffer.size()))) > 0;)
        total += static_cast<std::size_t>(got);
    return total;
}

bool CSocketRelay::EndDirection(X1Socket& from) {
    SDirection& direction = Direction(from);
    if (direction.ended)
        return false;
    Drain(from);
    direction.ended = true;
    X1Socket& to = Other(from);
    if (HasEnded(to))
        return true;
    if (to.IsConnected())
        to.ShutdownSend();
    return false;
}

std::size_t CSocketRelay::MoveChunk(X1Socket& from, X1Socket& to, std::size_t limit,
                                    NetMoveCopy* copy, const Rewrite& rewrite, bool again) {
    if (rewrite || (copy == nullptr && (from.IsCipherActive() || to.IsCipherActive())))
        return CopyChunk(from, to, limit, rewrite);
    const int got = from.MoveTo(to, static_cast<int>(limit), copy, again);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t CSocketRelay::CopyChunk(X1Socket& from, X1Socket& to, std::size_t limit,
                                    const Rewrite& rewrite) {
    m_buffer.resize(kChunkBytes);
    limit = std::min(limit, m_buffer.size());
    std::size_t filled = 0;
    // An enciphered receive takes what one system call gives: the buffer is filled from what
    // waits before it is sent on, so large pieces go out in one send.
    while (filled < limit) {
        const int got = from.Receive(m_buffer.data() + filled, static_cast<int>(limit - filled));
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled != 0 && rewrite)
        rewrite(m_buffer.data(), filled);
    if (filled != 0)
        to.SendScratch(m_buffer.data(), static_cast<int>(filled));
    return filled;
}
