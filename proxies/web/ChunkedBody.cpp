/*
 * Decodes a chunked body piece by piece and writes out either a chunked copy of its own or the
 * bare data. Read may be called with any split of the input: it keeps its place between calls in
 * m_part, m_remaining and m_line. Data bytes are copied straight out, while each line is collected
 * up to its CR LF and then handed to TakeSizeLine or TakeTrailerLine. Any framing error sets
 * m_state to malformed, after which Read takes no more bytes.
 */
#include "proxies/web/ChunkedBody.h"

#include "foundation/HexText.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A byte no line of the body may hold: a control byte other than HTAB (CR and LF only end it).
bool IsForbidden(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

}  // namespace

bool IsChunkedAlone(const CHeaderList& headers) {
    const std::vector<std::string_view> codings = HeaderElements(headers, "Transfer-Encoding");
    // A list such as "gzip, chunked" has two elements and fails; only a single chunked element
    // passes.
    return codings.size() == 1 && EqualsNoCase(codings.front(), "chunked");
}

std::size_t CChunkedBody::Read(std::string_view bytes, std::string& out) {
    std::size_t at = 0;
    while (at < bytes.size() && m_state == reading) {
        if (m_part == data) {
            // Taking the minimum against the bytes left keeps the cast exact, even for a 64-bit
            // size larger than size_t can hold.
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_remaining, bytes.size() - at));
            out.append(bytes.substr(at, take));
            at += take;
            m_remaining -= take;
            // After the data, the CR LF that ends the chunk must follow.
            if (m_remaining == 0)
                m_part = dataEnd;
            continue;
        }
        // A line: up to its LF, which must follow a CR.
        const char c = bytes[at++];
        if (c != '\n') {
            m_line += c;
            // This caps what one line can hold; the loop then ends because the state is no longer
            // reading.
            if (m_line.size() > kMaxLineLength)
                m_state = malformed;
            continue;
        }
        // A bare LF, or an LF without a CR before it, is malformed.
        if (m_line.empty() || m_line.back() != '\r') {
            m_state = malformed;
            break;
        }
        m_line.pop_back();
        switch (m_part) {
        case sizeLine: TakeSizeLine(out); break;
        case dataEnd:
            if (!m_line.empty()) {
                m_state = malformed;
                break;
            }
            // Decoded output drops the CR LF that ends each chunk.
            if (m_output == EOutput::reframed)
                out += kLineEnd;
            m_part = sizeLine;
            break;
        case trailer: TakeTrailerLine(out); break;
        case data: break;
        }
        m_line.clear();
    }
    return at;
}

void CChunkedBody::TakeSizeLine(std::string& out) {
    std::uint64_t size = 0;
    std::size_t i = 0;
    for (; i < m_line.size(); ++i) {
        const int digit = HexDigitValue(m_line[i]);
        if (digit < 0)
            break;
        // The check comes before the shift: once 16 hex digits are taken, for example
        // "ffffffffffffffff", a further digit would push high bits out, so the line is refused.
        if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            m_state = malformed;
            return;
        }
        size = size << 4 | static_cast<std::uint64_t>(digit);
    }
    // After the digits: nothing, or blanks and ";" and the extensions, which are skipped.
    std::size_t rest = i;
    while (rest < m_line.size() && IsBlank(m_line[rest]))
        ++rest;
    const bool extensions = rest < m_line.size() && m_line[rest] == ';';
    // No digits at all, or digits followed by anything other than blanks and ';', is malformed.
    // "1a ; x=y" passes with size 26, while "1a " with only trailing blanks fails.
    if (i == 0 || !(i == m_line.size() || extensions)) {
        m_state = malformed;
        return;
    }
    for (char c : std::string_view(m_line).substr(rest))
        if (IsForbidden(c)) {
            m_state = malformed;
            return;
        }
    // A size of 0 is the last chunk; in reframed mode kLastChunk is written only when the empty
    // line ends the trailers.
    if (size == 0) {
        m_part = trailer;
        return;
    }
    m_remaining = size;
    m_part = data;
    if (m_output == EOutput::decoded)
        return;
    // The size is written anew in lower-case hex without leading zeros or extensions, so "001A;x"
    // goes out as "1a" CR LF. A nonzero size always yields at least one digit.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint64_t v = size; v != 0; v >>= 4)
        text.insert(text.begin(), kDigits[v & 0xF]);
    out += text;
    out += kLineEnd;
}

void CChunkedBody::TakeTrailerLine(std::string& out) {
    // The empty line ends the trailers and the body.
    if (m_line.empty()) {
        if (m_output == EOutput::reframed)
            out += kLastChunk;
        m_state = complete;
        return;
    }
    // The count includes each line's CR LF, so kMaxTrailerSize limits the trailer section as it
    // was sent.
    m_trailerBytes += m_line.size() + kLineEnd.size();
    if (m_trailerBytes > kMaxTrailerSize) {
        m_state = malformed;
        return;
    }
    // A trailer is dropped, but it must be a field line ("name: value") like any other.
    const std::size_t colon = m_line.find(':');
    // This rejects a line with no colon, a line with an empty name (colon first) and a line that
    // starts with a blank.
    if (colon == 0 || colon == std::string::npos || IsBlank(m_line.front())) {
        m_state = malformed;
        return;
    }
    for (char c : m_line)
        if (IsForbidden(c)) {
            m_state = malformed;
            return;
        }
}
