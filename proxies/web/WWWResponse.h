#pragma once
// A server's response head, parsed.
//
// ParseResponse is the pure half of the web session's ParseResponse: it reads the head that
// CResponseCollector gathered into a CWWWResponse; the session logs kLogParsingResponse first.
// The status line is "VERSION CODE REASON"; a line end ends it wherever it stands (a status
// line without a code or reason leaves them empty). Header lines are "name: value" (blanks
// around the colon dropped, CR anywhere dropped), so a header is what its name says, to the
// cache as to the client; a line that begins with a blank continues the header before it,
// joined by one space. A line without ":" or with an empty name is dropped, so it can neither
// join the next line's name nor add a line to what the client gets.

#include "platform/kernel/Types.h"
#include "proxies/web/HeaderList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CWWWResponse {
    std::string version;
    std::string codeText;  // as written
    DWORD code = 0;        // decimal value of codeText; 0 unless it is 1 to 9 digits
    std::string reason;
    CHeaderList headers;  // in order, without "Connection"
    // The values of the Connection headers, joined by ", ": the options (headers of this
    // connection only) a cache must not keep.
    std::string connection;
};

// Parses `head` into `response`, which is reset first. Never fails: what a head lacks stays
// empty (code 0, which no rule treats as a success).
void ParseResponse(std::string_view head, CWWWResponse& response);

// How many body bytes follow the head of `response` (RFC 9112 section 6.3): none after the
// answer to a HEAD request (`headRequest`), nor with a 1xx status (but 101, which hands the
// connection over), 204 or 304; else, without Transfer-Encoding, its valid Content-Length.
// None when no length says: the body ends where the connection ends (or where a chunked
// body's own framing ends it).
std::optional<std::uint64_t> ResponseBodyLength(const CWWWResponse& response, bool headRequest);
