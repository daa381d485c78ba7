#pragma once
// What the web session does with a server's response once its head is parsed (the decisions
// of its ProcessResponse), and which responses the cache may keep.
//
// The session's ProcessResponse is: log kLogProcessingResponse; decision = DecideResponse(...);
// log kLogUnhandledResponseCode when decision.unhandledCode; take decision.state and
// decision.considered; when decision.stale, the stale copy answers instead when it still may
// (the session's ServeStaleCopy); else by decision.action:
//   notModified  send kUseCachedCopyResponse to the client and end the session;
//   serveCached  SendCachedResource; when the copy is gone, write kErrorLineCacheGone, take
//                RestoreClientRequest(...), reset the response side (CResponseCollector::
//                Reset, an empty CWWWResponse), close the remote socket and run
//                HTTPProcessRequest again;
//   relay        when decision.store: CWWWCache::AllocateEntry(cache key) and, when the entry
//                has a file name, CCacheDownload::Open on its content path; then send
//                decision.head and relay the body (CCacheDownload::Write first, then the
//                client).
// Then, when decision.dropCopy, CWWWCache::RemoveEntry(cache key).
//
// Freshness (Freshness.h). A copy is stored with the server's head (StoredHead.h), and its
// freshness lifetime read from it at each use: the server's own lifetime, never longer than
// the recheck period of its type (CWWWCache::GetRecheckPeriod), or that period when the
// server gives none; its age counts from the exchange that stored it or the last 304 that
// confirmed it, never from a hit. So a response with a lifetime shorter than the period is
// stored too (once, a store was refused for it, since a lifetime could not be kept then),
// and goes stale when its server says. A copy stored before heads were kept has the period
// from its last confirmation (the index record's last-checked time); a 304 that gives such a
// copy a shorter lifetime drops it once it has been served, as the record cannot keep one.

#include "proxies/web/WWWRequest.h"
#include "proxies/web/WWWResponse.h"
#include "proxies/web/cache/CacheCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class EResponseAction {
    notModified,  // answer "304 Use cached copy" and end
    serveCached,  // send the cached copy instead of the response
    relay,        // send the response on
};

struct SResponseDecision {
    EResponseAction action = EResponseAction::relay;
    ECacheState state = kCacheFetch;
    bool considered = false;
    bool unhandledCode = false;  // neither 200 nor 304
    bool store = false;          // store the body while it is relayed
    bool dropCopy = false;       // the key's cached copy goes (after it is served)
    bool confirmed = false;      // a 304 to the cache's own recheck: the copy is confirmed
    // The cache's recheck failed (IsServerFailure) and the stale copy may answer instead of
    // the response (the session serves it, unconfirmed, when it still has it; else relays).
    bool stale = false;
    std::string head;  // relay: the head for the client
};

// What a 200 to a HEAD request says of the copy the cache holds for the URL.
enum class EHeadAnswer {
    noCopy,   // no copy kept with the server's head (or the request is no HEAD)
    matches,  // the answer describes the copy (HeadAnswerMatches, StoredHead.h)
    differs,  // the copy is out of date
};

// What a decision to store depends on besides the exchange.
struct SStoreConditions {
    bool enabled = false;  // CWWWCache::IsStoringEnabled (CacheOptions bit value 1, ...)
    // CWWWCache::GetRecheckPeriod of the type of the copy the response is about: the cached
    // one for a 304, the one a 200 would make (StoredContentType) otherwise.
    std::int64_t recheckPeriod = 0;
    std::int64_t now = 0;      // when the response arrived
    bool copyHasHead = false;  // the copy a 304 is about was stored with the server's head
    EHeadAnswer headAnswer = EHeadAnswer::noCopy;
};

// The decision for `response` to `request` under the session's cache state and
// cache-considered flag.
//   200: kCacheFetch; stored when considered, storing is enabled and IsStorableResponse,
//        whatever its lifetime. A considered 200 that is not stored drops the copy it
//        replaces.
//   304: kCacheRevalidate (the cache asked) confirms the copy and serves it (the session
//        answers the client's own conditional from it: ClientValidatorMatches); a copy without
//        a head is dropped after unless OutlivesRecheck; kCachePassConditional (the client asked, the copy is of no use)
//        answers the client's own 304; any other state relays it. The response is never
//        considered for the cache.
//   200 to HEAD: never stored. Considered, it confirms a copy it matches (headAnswer) when
//        IsStorableResponse: the copy is then updated from it as from a 304 and answers the
//        client (head only); a copy it differs from is dropped and the response relayed.
//   any other code: relayed, never stored, kCacheFetch; for 500, 502, 503 and 504 to
//        kCacheRevalidate with `staleOnError` (SCacheCheck), stale: the copy may stand in.
SResponseDecision DecideResponse(ECacheState state, bool considered, const CWWWRequest& request,
                                 const CWWWResponse& response, const SStoreConditions& store,
                                 bool staleOnError = false);

// A response that says its server (or a gateway on the way) failed to answer: 500, 502, 503
// and 504, which a stale copy may stand in for.
bool IsServerFailure(DWORD code);

// HEAD, in any case: the request wants the head of what a GET of its URL gets.
bool IsHeadRequest(const CWWWRequest& request);

// A copy of the response may be served for the whole recheck period: it gives no lifetime
// (ExplicitLifetime, Freshness.h) and no must-revalidate, or one at least that long, and no
// no-cache or no-store.
bool OutlivesRecheck(const CHeaderList& headers, std::int64_t recheckPeriod, std::int64_t now);

// The content type a cache entry of the response records: its Content-Type, or the type of
// the request's path.
std::string StoredContentType(const CHeaderList& headers, std::string_view requestPath);

// Whether a cached copy of this response could be served to anyone who asks for its URL. The
// cache is shared by a whole network, and serves the copy with the head it was stored with
// (StoredHead.h; one in a Content-Encoding only to the clients that accept it,
// AcceptsStoredCoding). So never for:
//   a request with Authorization, unless the response says Cache-Control public,
//   must-revalidate or s-maxage (the server lets a shared cache keep it);
//   a request with Cookie, a response with Set-Cookie (one user's page), unless the response
//   gives an explicit lifetime (ExplicitLifetime, Freshness.h) or Cache-Control public: its
//   server then marks it for everyone (RFC 9111 section 7.3), and its Set-Cookie is stored
//   with its head and served with the copy;
//   Cache-Control private or no-store, or Pragma no-cache in a response without
//   Cache-Control and without an explicit lifetime (a Cache-Control no-cache is stored: its
//   copy is never fresh, FreshnessLifetime, so every use rechecks it);
//   a Transfer-Encoding other than chunked alone, or chunked beside a Content-Length (a
//   chunked body is kept decoded, and served with its length);
//   a Vary on anything but Accept-Encoding (the copy would go to requests it was not made
//   for);
//   a Content-Length that cannot be trusted, or beyond the 32-bit size the index records.
bool IsStorableResponse(const CWWWRequest& request, const CWWWResponse& response);

// The cache keys a response to an unsafe request makes out of date (RFC 9111 section 4.4):
// for a method other than GET, HEAD, OPTIONS and TRACE (any case) answered with a 2xx or 3xx,
// the request's own key, and the keys of its Location and Content-Location when they name
// the same host and port (a reference without a host names the request's); a reference with
// a query or a fragment names nothing the cache holds. Empty for everything else.
std::vector<std::string> InvalidatedKeys(const CWWWRequest& request,
                                         const CWWWResponse& response);

// The cache's "304 Use cached copy" (kUseCachedCopyResponse) for a client whose conditional
// the copy matches: with `headers` (the copy's stored head, or the server's own 304 passed
// on) it also carries what a 304 must (RFC 9110 section 15.4.5): the Date `now`, and the
// ETag, Cache-Control, Expires, Vary and Content-Location of those headers. Null: the status
// line alone, for a copy stored without a head.
std::string BuildNotModifiedAnswer(const CHeaderList* headers, std::int64_t now);
