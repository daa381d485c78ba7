#pragma once
// Reads a request body sent with the chunked transfer coding (RFC 9112 section 7.1) and frames
// it anew for the server.
//
// Each chunk is a size line (hexadecimal digits, then optional extensions after ";"), CR LF,
// that many bytes of data and CR LF; a chunk of size 0 is the last, followed by trailer lines
// and an empty line. The reader checks every line, skips the extensions and reads the
// trailers past, and what it gives out is the same data in chunks of its own: "size CR LF data
// CR LF" with the size in lower-case hexadecimal and no extensions, and "0 CR LF CR LF" at the
// end (the trailers are dropped). So the server sees the body end exactly where the proxy saw
// it end, and bytes after the body's end are no part of it.
//
// Read in the decoded form, it gives out only the data: the body as it was before it was
// framed in chunks (a chunked response kept in the web cache).
//
// Lines end in CR LF only. A line is at most kMaxLineLength bytes, the trailers together at
// most kMaxTrailerSize, so a client cannot make the reader hold more than that.

#include "proxies/web/HeaderList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether a head's Transfer-Encoding is the chunked coding alone ("chunked", in any case):
// a body that CChunkedBody can decode to what its sender meant.
bool IsChunkedAlone(const CHeaderList& headers);

class CChunkedBody {
public:
    enum class EOutput {
        reframed,  // chunks of its own, for the next hop
        decoded,   // the data alone
    };
    explicit CChunkedBody(EOutput output = EOutput::reframed) : m_output(output) {}

    static constexpr std::size_t kMaxLineLength = 4096;
    static constexpr std::size_t kMaxTrailerSize = 65536;

    enum EState {
        reading,    // the body goes on
        complete,   // the last chunk and the trailers were read
        malformed,  // the framing is broken: the request is refused (400)
    };

    // Reads the next `bytes` of the body and appends to `out` what goes to the server. Returns
    // how many of `bytes` belong to the body: all of them while it goes on; once it ends (or is
    // found malformed), the bytes after that point are not read.
    std::size_t Read(std::string_view bytes, std::string& out);
    EState GetState() const { return m_state; }

private:
    enum EPart {
        sizeLine,  // the chunk's size line (m_line collects it)
        data,      // m_remaining data bytes to come
        dataEnd,   // the CR LF after the data (m_line collects it)
        trailer,   // trailer lines up to the empty one (m_line collects each)
    };

    // A whole line (without its CR LF) of the part the reader is in.
    void TakeSizeLine(std::string& out);
    void TakeTrailerLine(std::string& out);

    EOutput m_output;
    EState m_state = reading;
    EPart m_part = sizeLine;
    std::uint64_t m_remaining = 0;
    std::string m_line;
    std::size_t m_trailerBytes = 0;
};
