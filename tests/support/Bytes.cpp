/*
 * Builds test byte buffers by chaining appends of hex text, raw text, single bytes, little-endian
 * 16- and 32-bit values and repeats, and formats a byte vector as hex for failure messages. Each
 * appender returns the same object, so calls chain.
 */
#include "support/Bytes.h"

#include "foundation/HexText.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Maps one hex digit to 0-15 and throws std::invalid_argument for any other character.
int Nibble(char c) {
    const int value = HexDigitValue(c);
    if (value < 0)
        throw std::invalid_argument("not a hex digit");
    return value;
}

}  // namespace

Bytes& Bytes::Hex(std::string_view hexText) {
    // high holds the first digit of an unfinished pair, or -1 when none is pending. Spaces are
    // skipped anywhere, even inside a pair, so "4 1" gives 0x41.
    int high = -1;
    for (char c : hexText) {
        if (c == ' ')
            continue;
        const int n = Nibble(c);
        if (high < 0) {
            high = n;
        } else {
            // The pending digit is the upper half, so "a5" gives 10*16+5 = 165.
            m_bytes.push_back(static_cast<std::uint8_t>(high * 16 + n));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return *this;
}

Bytes& Bytes::Text(std::string_view text) {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
}

Bytes& Bytes::Byte(std::uint8_t value) {
    m_bytes.push_back(value);
    return *this;
}

Bytes& Bytes::Word(std::uint16_t value) {
    // Low byte first: Word(0x1234) appends 0x34 then 0x12.
    return Byte(static_cast<std::uint8_t>(value)).Byte(static_cast<std::uint8_t>(value >> 8));
}

Bytes& Bytes::Dword(std::uint32_t value) {
    // Dword(0x11223344) appends 44 33 22 11.
    return Word(static_cast<std::uint16_t>(value)).Word(static_cast<std::uint16_t>(value >> 16));
}

Bytes& Bytes::Repeat(const Bytes& piece, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i)
        m_bytes.insert(m_bytes.end(), piece.m_bytes.begin(), piece.m_bytes.end());
    return *this;
}

std::string HexDump(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::string out;
    char part[4];
    // Emits at most limit bytes as "xx " each. With 5 bytes and limit 2 the result is "01 02 ...
    // (5 bytes)".
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(part, sizeof part, "%02x ", bytes[i]);
        out += part;
    }
    if (bytes.size() > limit)
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}
