#pragma once
// How long a stored response may be served without asking its server again (its freshness
// lifetime), how old it is (its current age), and what the client's own Cache-Control asks
// of a copy; HTTP caching's rules (RFC 9111 sections 4.2 and 5.2.1). Pure functions of the
// stored head and the times of the exchange that brought or last confirmed it. Times are
// seconds since 1970 UTC.

#include "proxies/web/HeaderList.h"

#include <cstdint>
#include <optional>

// The lifetime the server gives the response: Cache-Control s-maxage (the cache is shared),
// else max-age, else Expires minus Date. A missing or unreadable Date counts as
// `responseTime` (the response was dated when it arrived); an Expires that cannot be read,
// or more than one, has passed already (0). None when the response gives none of these.
std::optional<std::int64_t> ExplicitLifetime(const CHeaderList& headers,
                                             std::int64_t responseTime);

// The freshness lifetime the cache allows: the server's, but never longer than the
// administrator's recheck period for the copy's type; without one the recheck period stands
// (the heuristic). A response with Cache-Control no-cache is never fresh (0): each use of it
// is rechecked with its server.
std::int64_t FreshnessLifetime(const CHeaderList& headers, std::int64_t responseTime,
                               std::int64_t recheckPeriod);

// The Age header's seconds: its first member when it holds several, without any parameter
// (";foo=bar": a sender's extension, which leaves the age it states alone), decimal digits
// only, at most 2^31. None when there is no Age or it is not a number (it is then ignored).
std::optional<std::int64_t> AgeValue(const CHeaderList& headers);

// The current age of a stored response whose request went out at `requestTime` and whose
// head arrived at `responseTime` (RFC 9111 section 4.2.3): the larger of the age its Date
// shows on arrival and its Age corrected by the exchange's delay, plus the time it has been
// stored. An unreadable Date shows no age; clocks that went back count as no time. Never
// below 0.
std::int64_t CurrentAge(const CHeaderList& headers, std::int64_t requestTime,
                        std::int64_t responseTime, std::int64_t now);

// What a request's Cache-Control (and Pragma) asks of the cache.
struct SRequestDirectives {
    bool noCache = false;                  // no-cache, Pragma: no-cache, or max-age=0: ask the server
    bool noStore = false;                  // no-store: keep nothing of this exchange
    bool onlyIfCached = false;             // only-if-cached: a stored copy or 504, never the server
    std::optional<std::int64_t> maxAge;    // max-age: no copy older than this
    std::optional<std::int64_t> minFresh;  // min-fresh: fresh for at least this much longer
};

SRequestDirectives ParseRequestDirectives(const CHeaderList& headers);

// Whether a copy of `lifetime` and current `age` may answer the request without its server:
// it is fresh (younger than its lifetime), no older than max-age, and stays fresh for
// min-fresh more seconds. Never with no-cache.
bool MayServeCopy(std::int64_t lifetime, std::int64_t age, const SRequestDirectives& request);
