#pragma once
// The origin's head of one cached copy, kept in a head file beside the copy's content file
// (layout in proxies/web/cache/CacheFormat.h): the status line and end-to-end headers as the
// origin sent them, and the two times the copy's age is counted from (RFC 9111 4.2.3).
//
// A store makes it from the response (MakeStoredHead), the cache writes it with the entry's
// registration (CWWWCache::AddEntry) and a 304 from the origin rewrites it (UpdateStoredHead,
// CWWWCache::UpdateHead). A hit reads it (CWWWCache::ReadHead) and serves the copy with it
// (BuildStoredResourceHead). The formatting and the reading are pure functions over bytes;
// ParseStoredHead takes anything (a damaged file, another program's) and either returns the
// whole head or none.

#include "platform/kernel/Types.h"
#include "proxies/web/HeaderList.h"
#include "proxies/web/WWWResponse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SStoredHead {
    std::string key;                // the cache key the copy was stored under
    std::uint64_t size = 0;         // bytes of the body (the index record's size)
    std::int64_t requestTime = 0;   // when the request that brought it went out
    std::int64_t responseTime = 0;  // when its response (or the last 304) arrived
    // For a copy in a content coding: the Accept-Encoding of the request the origin sent it
    // for (RequestCodings), when that request had one. The origin's answer to such a request
    // may go to another that asks the same way (AcceptsStoredCoding, CacheCheck.h).
    std::optional<std::string> requestCodings;
    std::string version;  // the status line: "HTTP/1.1", 200, "OK"
    DWORD code = 0;
    std::string reason;
    CHeaderList headers;  // end-to-end headers, in the order received
};

// The head a store keeps of `response` to the request for `key`: its status line and every
// header but the hop-by-hop ones (IsHopByHop) and those its Cache-Control lists
// (OmitListedFields). A response without a Date gets one, the time it
// arrived (as a cache must add one before it stores or forwards such a response). A response
// with Content-Encoding keeps the RequestCodings of `request` (the request's headers).
SStoredHead MakeStoredHead(const CWWWResponse& response, std::string key, std::int64_t requestTime,
                           std::int64_t responseTime, const CHeaderList& request = {});

// A request's Accept-Encoding as a head file keeps it and copies compare it: its elements
// joined by ", "; none when it has no Accept-Encoding.
std::optional<std::string> RequestCodings(const CHeaderList& request);

// Removes the fields that the qualified no-cache="..." and private="..." of the headers' own
// Cache-Control name: a shared cache may keep the rest of the response, not those (RFC 9111
// sections 5.2.2.4 and 5.2.2.7). Done on every head that is stored or served.
void OmitListedFields(CHeaderList& headers);

// Whether the header named `name` belongs to one connection only, never to a stored copy:
// those the proxy does not relay either (IsConnectionHeader of ResponseHead.h, `connection`
// the values of the response's Connection headers), Proxy-* and Transfer-Encoding.
bool IsHopByHop(std::string_view name, std::string_view connection);

// A 304 from the origin for the stored copy (RFC 9111 4.3.4): each header it carries replaces
// every stored header of that name, except the hop-by-hop ones and Content-Length (the stored
// body keeps its own length), and those the head's Cache-Control then lists go
// (OmitListedFields); the times become those of the 304's exchange, and the Age and
// Date the stored copy was received with go unless the 304 gives its own (its Date, or the
// time it arrived, as MakeStoredHead adds one).
void UpdateStoredHead(SStoredHead& head, const CWWWResponse& notModified, std::int64_t requestTime,
                      std::int64_t responseTime);

// Whether a 200 to a HEAD request, with `headers`, describes the stored copy (RFC 9111 4.3.5):
// each validator it carries (ETag, Last-Modified) is the copy's own, and its Content-Length,
// when it has one, is the copy's size. A HEAD answer that carries none of them matches.
bool HeadAnswerMatches(const SStoredHead& head, const CHeaderList& headers);

// The head file's text; none when a field cannot be written in it (a key, version, reason or
// header holding a line end or a NUL, or a file over CacheFormat::kMaxHeadFileSize).
std::optional<std::string> FormatStoredHead(const SStoredHead& head);
// The head file `text` holds; none unless it is whole and well formed (see CacheFormat.h).
std::optional<SStoredHead> ParseStoredHead(std::string_view text);

// The copy's current age in seconds at `now` (CurrentAge of Freshness.h over its headers and
// its two times).
std::int64_t StoredCurrentAge(const SStoredHead& head, std::int64_t now);

// The head a hit is served with: the stored status line and headers, without the stored
// Content-Length and Age and the fields its Cache-Control lists (OmitListedFields), then "Age: <currentAge>" and "Content-Length: <size>" (the index
// record's size, which the content file was checked against), and the connection's own
// closing headers (BuildRelayedResponseHead).
std::string BuildStoredResourceHead(const SStoredHead& head, std::int64_t currentAge,
                                    std::uint64_t size);
