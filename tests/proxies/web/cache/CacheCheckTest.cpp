/*
 * Tests the cache decisions for web proxy requests. MayUseCache says whether the cache is tried at
 * all. CheckCache compares a request with an optional cached copy, rewrites the request's
 * conditional headers, and returns a state and a considered flag. ClientValidatorMatches answers
 * the client's own conditional from a confirmed copy, and AcceptsStoredCoding matches a stored
 * Content-Encoding against the client's Accept-Encoding. CheckCache and RestoreClientRequest work
 * as a pair on the same request and SCacheCheck: when a copy vanishes, Restore puts the client's
 * validators back in place of the cache's before the request goes out again.
 */
#include "proxies/web/cache/CacheCheck.h"

#include "proxies/web/cache/ResponseDecision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The copy's last-modified time and the texts of it and of the dates around it.
constexpr std::int64_t kCopyDate = 784111777;
constexpr const char* kCopyDateText = "Sun, 06 Nov 1994 08:49:37 GMT";
// kLaterText is one second after the copy's time and kEarlierText one day before it.
// kUnreadableText cannot be read as a date.
constexpr const char* kLaterText = "Sun, 06 Nov 1994 08:49:38 GMT";
constexpr const char* kEarlierText = "Sat, 05 Nov 1994 08:49:37 GMT";
constexpr const char* kUnreadableText = "yesterday";

// Builds a plain GET proxy request with a cache key and an Accept header, and adds
// If-Modified-Since only when a value is given.
CWWWRequest Request(std::optional<std::string> ifModifiedSince) {
    CWWWRequest request;
    request.method = "GET";
    request.scheme = "http";
    request.host = "h";
    request.path = "/a.html";
    request.cacheKey = "h/a.html";
    request.protocolCode = PROTOCOL_HTTP;
    request.headers.Add("Accept", "*/*");
    if (ifModifiedSince)
        request.headers.Add("If-Modified-Since", *ifModifiedSince);
    return request;
}

// Returns the request's If-Modified-Since, and fails the test if CheckCache or
// RestoreClientRequest left more than one.
std::optional<std::string> IfModifiedSince(const CWWWRequest& request) {
    if (!request.headers.Contains("If-Modified-Since"))
        return std::nullopt;
    EXPECT_EQ(request.headers.Count("If-Modified-Since"), 1u);
    return request.headers.Get("If-Modified-Since");
}

TEST(CacheCheckTest, OnlyProxyRequestsWithoutAQueryWhileTheCacheAnswers) {
    CWWWRequest request = Request(std::nullopt);
    // A proxy request without a query needs the cache option bit and the cache's own verdict. The
    // non-proxy setting in the second argument matters only once nonProxy is set.
    EXPECT_TRUE(MayUseCache(request, false, true, true));
    EXPECT_FALSE(MayUseCache(request, false, false, true));  // CacheOptions bit value 2 off
    EXPECT_FALSE(MayUseCache(request, false, true, false));  // the cache's own test refuses
    request.query = "q=1";
    // A query keeps the request out of the cache even with every flag on.
    EXPECT_FALSE(MayUseCache(request, true, true, true));
    request.query.clear();
    request.nonProxy = true;
    EXPECT_FALSE(MayUseCache(request, false, true, true));
    EXPECT_TRUE(MayUseCache(request, true, true, true));  // CacheNonProxyRequests
    request.foreignHost = true;                           // a hand-over whose Host names another host
    EXPECT_FALSE(MayUseCache(request, true, true, true));
}

// A copy of a 60-second lifetime, fresh at 10 s, stale at 60 s.
constexpr std::int64_t kLifetime = 60;
// With a 60 s lifetime, an age of 10 leaves 50 s of freshness. An age of 60 is stale, because a
// copy is fresh only while its age is below its lifetime.
constexpr std::int64_t kFreshAge = 10;
constexpr std::int64_t kStaleAge = 60;
// The copy's entity tag, quotes included.
constexpr const char* kTag = "\"v1\"";

// Works like IfModifiedSince, but for any header name.
std::optional<std::string> Header(const CWWWRequest& request, const char* name) {
    if (!request.headers.Contains(name))
        return std::nullopt;
    EXPECT_EQ(request.headers.Count(name), 1u) << name;
    return request.headers.Get(name);
}

TEST(CacheCheckTest, DecisionTable) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const std::optional<std::string> none;
    const std::optional<std::int64_t> noCopy;
    // Each row gives the copy's age (or no copy), the client's extra headers, the expected state
    // and considered flag, and the If-Modified-Since and If-None-Match that CheckCache leaves on
    // the request for the server.
    struct SCase {
        const char* what;
        std::optional<std::int64_t> age;  // the copy's (none: no copy)
        Fields client;                    // the request's headers besides Accept
        ECacheState state;
        std::optional<std::string> ims, inm;  // what goes to the server
        bool considered = true;
    };
    const SCase cases[] = {
        {"no copy", noCopy, {}, kCacheFetch, none, none},
        {"no copy, client date", noCopy, {{"If-Modified-Since", kEarlierText}}, kCachePassConditional, kEarlierText, none},
        {"no copy, client tag", noCopy, {{"If-None-Match", kTag}}, kCachePassConditional, none, kTag},
        {"fresh", kFreshAge, {}, kCacheServe, none, none},
        {"stale: the cache's own date", kStaleAge, {}, kCacheRevalidate, kCopyDateText, kTag},
        {"later date, fresh", kFreshAge, {{"If-Modified-Since", kLaterText}}, kCacheNotModified, kLaterText, none},
        {"later date, stale: the cache asks", kStaleAge, {{"If-Modified-Since", kLaterText}}, kCacheRevalidate, kCopyDateText, kTag},
        {"same date, fresh", kFreshAge, {{"If-Modified-Since", kCopyDateText}}, kCacheNotModified, kCopyDateText, none},
        {"same date in another form", kFreshAge, {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, kCacheNotModified, "Sunday, 06-Nov-94 08:49:37 GMT", none},
        {"same date, stale: the cache asks", kStaleAge, {{"If-Modified-Since", kCopyDateText}}, kCacheRevalidate, kCopyDateText, kTag},
        {"earlier date, fresh", kFreshAge, {{"If-Modified-Since", kEarlierText}}, kCacheServe, kEarlierText, none},
        {"earlier date, stale", kStaleAge, {{"If-Modified-Since", kEarlierText}}, kCacheRevalidate, kCopyDateText, kTag},
        {"unreadable date, fresh", kFreshAge, {{"If-Modified-Since", kUnreadableText}}, kCacheServe, kUnreadableText, none},
        {"unreadable date, stale", kStaleAge, {{"If-Modified-Since", kUnreadableText}}, kCacheRevalidate, kCopyDateText, kTag},
        // The client's tags against the copy's; its date is then not read.
        {"matching tag, fresh", kFreshAge, {{"If-None-Match", "\"x\", W/\"v1\""}}, kCacheNotModified, none, "\"x\", W/\"v1\""},
        {"any tag, fresh", kFreshAge, {{"If-None-Match", "*"}}, kCacheNotModified, none, "*"},
        {"other tag, fresh", kFreshAge, {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", kCopyDateText}}, kCacheServe, kCopyDateText, "\"v2\""},
        {"other tag and a later date, fresh: the tag decides", kFreshAge, {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", kLaterText}}, kCacheServe, kLaterText, "\"v2\""},
        // A stale copy is rechecked with the cache's validators only.
        {"matching tag, stale", kStaleAge, {{"If-None-Match", kTag}, {"If-Modified-Since", kLaterText}}, kCacheRevalidate, kCopyDateText, kTag},
        {"other tag, stale", kStaleAge, {{"If-None-Match", "\"v0\""}}, kCacheRevalidate, kCopyDateText, kTag},
        // The client's own directives.
        {"Pragma", kFreshAge, {{"Pragma", "No-Cache"}, {"If-Modified-Since", kEarlierText}}, kCacheFetch, none, none},
        {"Pragma among others", kStaleAge, {{"Pragma", "foo, no-cache"}}, kCacheFetch, none, none},
        // The client's Cache-Control no-cache (or max-age=0) has the copy rechecked with the
        // cache's validators; Pragma alone fetches it whole.
        {"no-cache", kFreshAge, {{"Cache-Control", "no-cache"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"no-cache and Pragma", kFreshAge, {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"max-age=0", kFreshAge, {{"cache-control", "Max-Age=0"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"max-age unreadable", kFreshAge, {{"Cache-Control", "max-age=x"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"no-cache, no copy", noCopy, {{"Cache-Control", "no-cache"}, {"If-Modified-Since", kEarlierText}}, kCacheFetch, none, none},
        {"max-age within", kFreshAge, {{"Cache-Control", "max-age=10"}}, kCacheServe, none, none},
        {"max-age exceeded", kFreshAge, {{"Cache-Control", "max-age=9"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"min-fresh within", kFreshAge, {{"Cache-Control", "min-fresh=50"}}, kCacheServe, none, none},
        {"min-fresh exceeded", kFreshAge, {{"Cache-Control", "min-fresh=51"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"max-stale, a copy whose head is not known", kStaleAge, {{"Cache-Control", "max-stale"}}, kCacheRevalidate, kCopyDateText, kTag},
        {"no-store: served, never stored", kFreshAge, {{"Cache-Control", "no-store"}}, kCacheServe, none, none, false},
        {"no-store, stale", kStaleAge, {{"Cache-Control", "no-store"}}, kCacheRevalidate, kCopyDateText, kTag, false},
        {"only-if-cached, fresh", kFreshAge, {{"Cache-Control", "only-if-cached"}}, kCacheServe, none, none},
        {"only-if-cached, matching date", kFreshAge, {{"Cache-Control", "only-if-cached"}, {"If-Modified-Since", kCopyDateText}}, kCacheNotModified, kCopyDateText, none},
        {"only-if-cached, stale", kStaleAge, {{"Cache-Control", "only-if-cached"}}, kCacheNotCached, none, none},
        {"only-if-cached, no copy", noCopy, {{"Cache-Control", "only-if-cached"}}, kCacheNotCached, none, none},
        {"only-if-cached, too old", kFreshAge, {{"Cache-Control", "only-if-cached, max-age=5"}}, kCacheNotCached, none, none},
    };
    // Under only-if-cached, a stale copy, no copy, or a copy older than max-age=5 gives
    // kCacheNotCached. no-store leaves the state as it would be but clears considered.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CWWWRequest request = Request(std::nullopt);
        for (const auto& [name, value] : c.client)
            request.headers.Add(name, value);
        // Every copy has kCopyDate, the 60 s lifetime and kTag; only its age changes, and a row
        // with no age passes nullptr.
        const SCachedCopy copy{kCopyDate, kLifetime, c.age.value_or(0), kTag};
        // CheckCache rewrites the request in place, so its headers are read after the call.
        const SCacheCheck check = CheckCache(request, c.age ? &copy : nullptr);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.considered, c.considered);
        EXPECT_EQ(Header(request, "If-Modified-Since"), c.ims);
        EXPECT_EQ(Header(request, "If-None-Match"), c.inm);
        // The unrelated Accept header must come through untouched in every row.
        EXPECT_EQ(request.headers.Get("Accept"), "*/*");
    }
}

// A copy with an empty tag is revalidated by date alone, and the client's If-None-Match is removed
// instead of being sent.
TEST(CacheCheckTest, ACopyWithoutATagIsRecheckedByDateAlone) {
    CWWWRequest request = Request(std::nullopt);
    request.headers.Add("If-None-Match", kTag);
    const SCachedCopy copy{kCopyDate, kLifetime, kStaleAge, ""};
    EXPECT_EQ(CheckCache(request, &copy).state, kCacheRevalidate);
    EXPECT_EQ(Header(request, "If-None-Match"), std::nullopt);
    EXPECT_EQ(Header(request, "If-Modified-Since"), kCopyDateText);
}

TEST(CacheCheckTest, TheClientsConditionalAnsweredFromAConfirmedCopy) {
    struct SCase {
        std::optional<std::string> ims, inm;
        const char* etag;
        bool matches;
    };
    // A date matches when it is not earlier than the copy's. Tags compare without W/ or quotes and
    // split only on commas outside quotes, so the single tag "a,v1" misses. When an If-None-Match
    // is present it decides over the date, and an empty copy tag matches only "*".
    const SCase cases[] = {
        {std::nullopt, std::nullopt, kTag, false},
        {kCopyDateText, std::nullopt, kTag, true},
        {kLaterText, std::nullopt, kTag, true},
        {kEarlierText, std::nullopt, kTag, false},
        {kUnreadableText, std::nullopt, kTag, false},
        {std::nullopt, "W/\"v1\"", kTag, true},
        {std::nullopt, "\"v1\"", "W/\"v1\"", true},
        {std::nullopt, "\"a,b\", \"v1\"", kTag, true},
        {std::nullopt, "\"a,v1\"", kTag, false},
        // A tag written without its quotes, on either side.
        {std::nullopt, "v1", kTag, true},
        {std::nullopt, "\"v1\"", "v1", true},
        {std::nullopt, "W/v1, x", kTag, true},
        {std::nullopt, "v1\"", kTag, false},
        {std::nullopt, "\"\"", kTag, false},
        {kCopyDateText, "\"v2\"", kTag, false},  // the tag decides
        {std::nullopt, "\"v1\"", "", false},
        {std::nullopt, "*", "", true},
    };
    for (const SCase& c : cases) {
        // Only the client's saved validators are set here, the fields CheckCache fills for later
        // use.
        SCacheCheck check;
        check.clientIfModifiedSince = c.ims;
        check.clientIfNoneMatch = c.inm;
        EXPECT_EQ(ClientValidatorMatches(check, kCopyDate, c.etag), c.matches)
            << c.ims.value_or("-") << " " << c.inm.value_or("-") << " " << c.etag;
    }
}

TEST(CacheCheckTest, AVanishedCopyIsFetchedWithTheClientsOwnHeaders) {
    // The cache asked with its own date; the copy is gone when the 304 comes.
    CWWWRequest request = Request(std::nullopt);
    const SCachedCopy stale{kCopyDate, kLifetime, kStaleAge, ""};
    SCacheCheck check = CheckCache(request, &stale);
    ASSERT_EQ(check.state, kCacheRevalidate);
    // Restoring turns the revalidation into a plain fetch and removes the cache's date, since this
    // client sent none.
    const SCacheCheck fetch = RestoreClientRequest(request, check);
    EXPECT_EQ(fetch.state, kCacheFetch);
    EXPECT_TRUE(fetch.considered);
    EXPECT_EQ(IfModifiedSince(request), std::nullopt);

    // A client that sent an older date gets its own date back.
    CWWWRequest older = Request(kEarlierText);
    check = CheckCache(older, &stale);
    // CheckCache replaced the client's older date with the copy's.
    ASSERT_EQ(IfModifiedSince(older), kCopyDateText);
    RestoreClientRequest(older, check);
    EXPECT_EQ(IfModifiedSince(older), kEarlierText);

    // The client's tag comes back in place of the cache's; only-if-cached gets no fetch.
    CWWWRequest tagged = Request(std::nullopt);
    tagged.headers.Add("If-None-Match", "\"v0\"");
    tagged.headers.Add("Cache-Control", "no-store");
    const SCachedCopy staleTagged{kCopyDate, kLifetime, kStaleAge, kTag};
    check = CheckCache(tagged, &staleTagged);
    ASSERT_EQ(Header(tagged, "If-None-Match"), kTag);
    const SCacheCheck again = RestoreClientRequest(tagged, check);
    // The client's own tag is back and no date is left. considered stays false because of the
    // client's no-store.
    EXPECT_EQ(Header(tagged, "If-None-Match"), "\"v0\"");
    EXPECT_EQ(IfModifiedSince(tagged), std::nullopt);
    EXPECT_FALSE(again.considered);
    CWWWRequest cachedOnly = Request(std::nullopt);
    cachedOnly.headers.Add("Cache-Control", "only-if-cached");
    const SCachedCopy fresh{kCopyDate, kLifetime, kFreshAge, ""};
    check = CheckCache(cachedOnly, &fresh);
    ASSERT_EQ(check.state, kCacheServe);
    // Under only-if-cached, a served copy that turns out gone gives kCacheNotCached instead of a
    // fetch.
    EXPECT_EQ(RestoreClientRequest(cachedOnly, check).state, kCacheNotCached);
}

TEST(CacheCheckTest, AClientWithoutADateNeverHearsTheCachesNotModified) {
    CWWWResponse notModified;
    notModified.version = "HTTP/1.1";
    notModified.code = 304;
    for (bool fresh : {true, false}) {
        for (bool hasCopy : {true, false}) {
            CWWWRequest request = Request(std::nullopt);
            const SCachedCopy copy{kCopyDate, kLifetime, fresh ? kFreshAge : kStaleAge, ""};
            const SCacheCheck check = CheckCache(request, hasCopy ? &copy : nullptr);
            EXPECT_NE(check.state, kCacheNotModified);
            // Whatever state a request without a date gets, the origin's 304 must not reach the
            // client as a not-modified answer.
            const SResponseDecision decision =
                DecideResponse(check.state, check.considered, request, notModified, {true});
            EXPECT_NE(decision.action, EResponseAction::notModified);
            // When the decision falls back to the cached copy and that copy is gone, the repeated
            // request must carry no date.
            if (decision.action == EResponseAction::serveCached) {
                // The copy is gone: the request that goes out again carries no date at all.
                RestoreClientRequest(request, check);
                EXPECT_EQ(IfModifiedSince(request), std::nullopt);
            }
        }
    }
}

}  // namespace

namespace {

TEST(CacheCheckTest, AnEncodedCopyGoesOnlyToClientsThatAcceptItsCoding) {
    struct SCase {
        const char* acceptEncoding;   // nullptr: none sent
        const char* contentEncoding;  // nullptr: none stored
        bool accepted;
    };
    // With no Accept-Encoding any coding is accepted, while an empty one accepts only an uncoded
    // or identity copy. Names compare without case or an x- prefix, and a zero or unreadable q
    // refuses. A named coding's weight overrides *, and every coding in Content-Encoding must be
    // accepted.
    const SCase cases[] = {
        {nullptr, "gzip", true},  // no Accept-Encoding: any coding
        {"gzip, deflate", nullptr, true},
        {"", nullptr, true},
        {"gzip, deflate", "gzip", true},
        {"GZIP", "x-gzip", true},
        {"x-compress", "compress", true},
        {"deflate", "gzip", false},
        {"", "gzip", false},
        {"gzip;q=0", "gzip", false},
        {"gzip; q=0.000, *", "gzip", false},  // named: the name's weight stands
        {"gzip;q=0.001", "gzip", true},
        {"gzip;Q=1.0", "gzip", true},
        {"gzip;q=abc", "gzip", false},
        {"*", "br", true},
        {"*;q=0", "br", false},
        {"br;q=0, gzip;q=0.5, *;q=0.1", "zstd", true},
        {"gzip, deflate", "deflate, gzip", true},  // every coding applied must be accepted
        {"gzip", "deflate, gzip", false},
        {"gzip", "identity", true},
        {"gzip;level=1;q=0.5", "gzip", true},
    };
    for (const SCase& c : cases) {
        CHeaderList request;
        if (c.acceptEncoding)
            request.Add("Accept-Encoding", c.acceptEncoding);
        SStoredHead stored;
        if (c.contentEncoding)
            stored.headers.Add("Content-Encoding", c.contentEncoding);
        EXPECT_EQ(AcceptsStoredCoding(request, stored), c.accepted)
            << (c.acceptEncoding ? c.acceptEncoding : "none") << " / "
            << (c.contentEncoding ? c.contentEncoding : "none");
    }
    // A coding the client does not name goes to it when it asks as the request the origin
    // sent that coding for: the same members, however the headers split them.
    CWWWResponse encoded;
    // The stored head keeps the Accept-Encoding of the request that fetched this copy.
    encoded.headers.Add("Content-Encoding", "x-private-coding");
    CHeaderList asked;
    asked.Add("Accept-Encoding", "gzip,deflate");
    const SStoredHead copy = MakeStoredHead(encoded, "h/a", 1, 2, asked);
    // A request matches when its Accept-Encoding members are the same and in the same order,
    // whether in one header or split across several. gzip alone, or the reversed order, is
    // refused.
    for (const auto& [accept, accepted] : std::vector<std::pair<std::vector<const char*>, bool>>{
             {{"gzip, deflate"}, true}, {{"gzip", " deflate"}, true}, {{"gzip"}, false}, {{"deflate, gzip"}, false}}) {
        CHeaderList request;
        for (const char* value : accept)
            request.Add("Accept-Encoding", value);
        EXPECT_EQ(AcceptsStoredCoding(request, copy), accepted) << request.Format();
    }
}

}  // namespace
