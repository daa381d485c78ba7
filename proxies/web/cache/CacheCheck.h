#pragma once
// Whether the web cache answers a request, and how the request goes to the server when it
// does not (the web session's CheckCache).
//
// The session's CheckCache, run for protocol codes 2 and 3 before HTTPProcessRequest, is:
//   if MayUseCache(...):  look the request's cache key up (CWWWCache::Lookup); with an entry,
//                         describe it in an SCachedCopy (its freshness lifetime and current
//                         age, Freshness.h, from its stored head, or for an entry stored
//                         without one the recheck period and the time since its last check);
//                         check = CheckCache(request, copy or null), and the session keeps
//                         the entry for the response side.
//   else: the state stays kCacheFetch and the response is not considered for the cache, but
//         a request with only-if-cached gets kCacheNotCached all the same.
// Judging a copy never marks it checked: only the server's confirmation does (a 200 that
// stores it, or a 304 to the cache's own recheck, CWWWCache::MarkChecked), so a copy in
// demand still goes stale when its lifetime ends.

#include "platform/kernel/Types.h"
#include "proxies/web/WWWRequest.h"
#include "proxies/web/cache/Freshness.h"
#include "proxies/web/cache/StoredHead.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The session's cache state.
enum ECacheState : DWORD {
    kCacheFetch = 0,            // fetch from the server; store the response when it may be
    kCacheServe = 2,            // serve the cached copy
    kCacheNotModified = 3,      // answer kUseCachedCopyResponse ("304 Use cached copy")
    kCacheRevalidate = 4,       // the request carries the cache's own validators only
    kCachePassConditional = 5,  // the request goes out with the client's own conditional
    kCacheNotCached = 6,        // only-if-cached and no copy may answer: the 504 page
};

// Whether the cache takes part at all: a proxy request (or a relative one when the service
// caches those, but not a handed-over one whose Host names another host), without a query, while the cache answers requests (CacheOptions bit value 2,
// CWWWCache::IsLookupEnabled) and the cache's own test admits it (CWWWCache::IsCacheable).
bool MayUseCache(const CWWWRequest& request, bool cacheNonProxyRequests, bool lookupEnabled,
                 bool cacheable);

// What the cache holds for the request's key.
struct SCachedCopy {
    std::int64_t lastModified = 0;  // the entry's last-modified time
    std::int64_t lifetime = 0;      // its freshness lifetime, seconds
    std::int64_t age = 0;           // its current age, seconds
    std::string etag;               // the ETag of its stored head ("": none)
    // What its stored head allows of it once stale (a copy stored without a head: nothing).
    SStalePermits stale{};
};

struct SCacheCheck {
    ECacheState state = kCacheFetch;
    bool considered = false;    // the response may be stored (the cache-considered flag)
    bool onlyIfCached = false;  // the client asked for a cached copy or nothing
    // kCacheRevalidate: the stale copy answers when the recheck fails (MayServeStaleOnError).
    bool staleOnError = false;
    // kCacheRevalidate: the stale copy answers at once, and the recheck goes out afterwards
    // (MayServeWhileRevalidating).
    bool recheckAfter = false;
    // The client's own If-Modified-Since and If-None-Match, as it sent them (none: it sent
    // none). CheckCache may replace or remove them; RestoreClientRequest puts them back.
    std::optional<std::string> clientIfModifiedSince;
    std::optional<std::string> clientIfNoneMatch;
};

// The decision for a request that MayUseCache admitted, with the cached copy or null. Sets,
// replaces or removes the request's validators as the state needs. Nothing is considered
// for storing under the request's no-store. In order:
//   only-if-cached                       a copy MayServeCopy admits answers as below ("fresh"),
//                                        else kCacheNotCached; the request is left alone
//   Pragma no-cache alone (fetchAnew),   fetch, the client's If-Modified-Since removed (the
//   or no-cache or max-age=0 and no copy response replaces a copy held)
//   no copy                              pass-conditional with a client validator, else fetch
//   a copy MayServeCopy admits (fresh,   not-modified when the client's validator matches
//   or stale within max-stale)           it (ClientValidatorMatches), else serve
//   otherwise (stale, too old for the    revalidate: the client's If-Modified-Since and
//   client's max-age or min-fresh, or    If-None-Match are taken off, and the cache's own go:
//   the client's no-cache or max-age=0)  If-Modified-Since with the copy's date, and
//                                        If-None-Match with its ETag when it has one;
//                                        staleOnError and recheckAfter as MayServeStaleOnError
//                                        and MayServeWhileRevalidating say
SCacheCheck CheckCache(CWWWRequest& request, const SCachedCopy* copy);

// Whether the client's own conditional matches a copy with `lastModified` and `etag` (RFC
// 9110 section 13.2.2): with If-None-Match, "*" or one of its entity tags the same as the
// copy's (weak comparison: a "W/" is not looked at; nor are the quotes, so that a tag one
// side wrote without them still names its entity), and If-Modified-Since is not read; else
// an If-Modified-Since that reads as a date no earlier than the copy's. False when the
// client sent neither.
bool ClientValidatorMatches(const SCacheCheck& check, std::int64_t lastModified,
                            std::string_view etag);

// Whether a client that sent the headers `request` can take the stored copy `copy`: each
// content coding of its Content-Encoding is one the client's Accept-Encoding accepts (RFC
// 9110 section 12.5.3), by name with a weight above q=0 or, when not named, by a "*" above 0
// ("x-gzip" is "gzip", "x-compress" "compress", and "identity" always does); or the client
// asks with the very Accept-Encoding the origin answered with that coding (the copy's
// requestCodings), as the origin would answer it again. A request without Accept-Encoding
// takes any coding; an empty one none. A copy in a coding the client cannot take is not used
// for it: the request goes to the server past the cache, and the copy stays for the clients
// that can.
bool AcceptsStoredCoding(const CHeaderList& request, const SStoredHead& copy);

// Before the request goes out again without the cache (a copy that was to be served has
// vanished): puts the client's own If-Modified-Since and If-None-Match back in place of the
// cache's, so the cache's validators never reach the server on the client's behalf, and
// returns the state for the new fetch (kCacheFetch, considered unless the first check was
// not, so that the new response replaces the lost copy; kCacheNotCached for only-if-cached).
// A client that sent no conditional can then get no 304 that was meant for the cache.
SCacheCheck RestoreClientRequest(CWWWRequest& request, const SCacheCheck& check);
