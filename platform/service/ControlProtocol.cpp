/*
 * Encodes and decodes the fixed-size messages of the service control channel: a request (operation
 * and argument), a reply (error plus the seven SERVICE_STATUS fields) and a start message (kind
 * and value). Each message is a run of 32-bit little-endian words whose first word is kMagic.
 * Decoding accepts only a buffer of exactly the expected size that starts with that word, and
 * returns nothing otherwise.
 */
#include "platform/service/ControlProtocol.h"

namespace ControlProtocol {

namespace {

// Writes the low byte first: 0x12345678 becomes the bytes 78 56 34 12.
void Put(BYTE* out, DWORD value) {
    out[0] = static_cast<BYTE>(value);
    out[1] = static_cast<BYTE>(value >> 8);
    out[2] = static_cast<BYTE>(value >> 16);
    out[3] = static_cast<BYTE>(value >> 24);
}

// Reverses Put through shifts, so the bytes 78 56 34 12 give 0x12345678 whatever the host's byte
// order.
DWORD Get(const BYTE* in) {
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
           static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
}

// Places the i-th word at byte 4*i; bytes past the last word stay zero.
template <std::size_t N>
std::array<BYTE, N> Words(std::initializer_list<DWORD> words) {
    std::array<BYTE, N> out{};
    std::size_t at = 0;
    for (DWORD word : words) {
        Put(out.data() + at, word);
        at += 4;
    }
    return out;
}

// A null buffer, or a size off by even one byte, is refused before any byte is read.
bool Valid(const BYTE* data, std::size_t size, std::size_t expected) {
    return data && size == expected && Get(data) == kMagic;
}

}  // namespace

std::array<BYTE, kRequestSize> EncodeRequest(const Request& request) {
    return Words<kRequestSize>({kMagic, request.op, request.argument});
}

std::array<BYTE, kReplySize> EncodeReply(const Reply& reply) {
    const SERVICE_STATUS& s = reply.status;
    return Words<kReplySize>({kMagic, reply.error, s.dwServiceType, s.dwCurrentState,
                              s.dwControlsAccepted, s.dwWin32ExitCode,
                              s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint});
}

std::array<BYTE, kStartMessageSize> EncodeStartMessage(const StartMessage& message) {
    return Words<kStartMessageSize>({kMagic, message.kind, message.value});
}

std::optional<Request> DecodeRequest(const BYTE* data, std::size_t size) {
    if (!Valid(data, size, kRequestSize))
        return std::nullopt;
    return Request{Get(data + 4), Get(data + 8)};
}

std::optional<Reply> DecodeReply(const BYTE* data, std::size_t size) {
    if (!Valid(data, size, kReplySize))
        return std::nullopt;
    Reply reply;
    reply.error = Get(data + 4);
    SERVICE_STATUS& s = reply.status;
    DWORD* fields[] = {&s.dwServiceType, &s.dwCurrentState,
                       &s.dwControlsAccepted, &s.dwWin32ExitCode,
                       &s.dwServiceSpecificExitCode, &s.dwCheckPoint,
                       &s.dwWaitHint};
    for (std::size_t i = 0; i < 7; ++i)
        *fields[i] = Get(data + 8 + 4 * i);
    return reply;
}

std::optional<StartMessage> DecodeStartMessage(const BYTE* data, std::size_t size) {
    if (!Valid(data, size, kStartMessageSize))
        return std::nullopt;
    return StartMessage{Get(data + 4), Get(data + 8)};
}

}  // namespace ControlProtocol
