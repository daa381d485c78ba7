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
// is rechecked with its server. A qualified no-cache="Field" is not: its fields are not kept
// (OmitListedFields, StoredHead.h), and the rest of the copy is fresh as its lifetime says.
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
    bool noCache = false;                      // no-cache, Pragma: no-cache, or max-age=0: ask the server
    bool fetchAnew = false;                    // Pragma: no-cache without a Cache-Control no-cache or
                                               // max-age=0: fetch whole, without the copy's validators
    bool noStore = false;                      // no-store: keep nothing of this exchange
    bool onlyIfCached = false;                 // only-if-cached: a stored copy or 504, never the server
    std::optional<std::int64_t> maxAge;        // max-age: no copy older than this
    std::optional<std::int64_t> minFresh;      // min-fresh: fresh for at least this much longer
    std::optional<std::int64_t> maxStale;      // max-stale: stale by at most this much (2^31 when it
                                               // has no value; 0 when its value is no number)
    std::optional<std::int64_t> staleIfError;  // stale-if-error: stale by at most this much when
                                               // the server fails
};

SRequestDirectives ParseRequestDirectives(const CHeaderList& headers);

// What a stored response's own Cache-Control allows of its copy once it is stale.
struct SStalePermits {
    // must-revalidate, proxy-revalidate, s-maxage or no-cache: never served stale. So is a
    // copy whose head is not known.
    bool forbidden = true;
    // stale-if-error: when its server fails, served at most this long past its lifetime.
    std::optional<std::int64_t> ifError;
    // stale-while-revalidate: served at most this long past its lifetime while a recheck
    // goes out after the answer.
    std::optional<std::int64_t> whileRevalidate;
};

SStalePermits StalePermits(const CHeaderList& headers);

// Whether a copy of `lifetime` and current `age` may answer the request without its server:
// it is fresh (younger than its lifetime), or stale by no more than the request's max-stale
// and its own head (`stale`) allows that; no older than max-age; and fresh for min-fresh more
// seconds. Never with no-cache.
bool MayServeCopy(std::int64_t lifetime, std::int64_t age, const SStalePermits& stale,
                  const SRequestDirectives& request);

// Whether the stale copy may answer the request when the recheck of it fails (no connection,
// no head, or a 500, 502, 503 or 504): not when its head forbids stale use, nor past its own
// stale-if-error. The request's stale-if-error, when it has one, bounds how stale; else a
// request that wants a fresh answer (no-cache, max-age, min-fresh) refuses a stale one, and
// max-stale bounds it.
bool MayServeStaleOnError(std::int64_t lifetime, std::int64_t age, const SStalePermits& stale,
                          const SRequestDirectives& request);

// Whether the stale copy may answer the request at once, its recheck going out afterwards:
// within its own stale-while-revalidate, unless its head forbids stale use or the client
// wants a fresh answer (no-cache, max-age, min-fresh, or a max-stale it is past).
bool MayServeWhileRevalidating(std::int64_t lifetime, std::int64_t age,
                               const SStalePermits& stale, const SRequestDirectives& request);
