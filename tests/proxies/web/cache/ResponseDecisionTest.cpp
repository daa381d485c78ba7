/*
 * Checks how the cache proxy's response stage treats a server's answer. DecideResponse picks the
 * action, the next cache state, whether the body is stored and whether an old copy is dropped. It
 * works from the state the request was in, whether the cache considered it, and the store
 * conditions. IsStorableResponse and OutlivesRecheck hold the rules for what may be kept,
 * InvalidatedKeys lists the keys an unsafe method clears, and BuildNotModifiedAnswer writes the
 * cache's own 304. Each case starts from the same GET built by Get and a response built by
 * Response, so only the fields a case names differ.
 */
#include "proxies/web/cache/ResponseDecision.h"

#include "proxies/web/HTTPDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Baseline request for each case: a plain GET of /a over HTTP with no headers. Tests change the
// method, host, port, path or key, or add one header, on their own copy.
CWWWRequest Get() {
    CWWWRequest request;
    request.method = "GET";
    request.path = "/a";
    request.protocolCode = PROTOCOL_HTTP;
    return request;
}

// Headers are added in the order given, and that order is what the expected heads compare against.
// The reason is "OK" only for 200, so any other code shows up as "Other" in a relayed head.
CWWWResponse Response(DWORD code, std::vector<std::pair<std::string, std::string>> headers = {}) {
    CWWWResponse response;
    response.version = "HTTP/1.1";
    response.code = code;
    response.codeText = std::to_string(code);
    response.reason = code == 200 ? "OK" : "Other";
    for (auto& [name, value] : headers)
        response.headers.Add(name, value);
    return response;
}

// A 200 leaves each of the three cache states as kCacheFetch, whatever the cache had asked for.
// The head is rebuilt with both close headers appended after the server's own fields.
TEST(ResponseDecisionTest, OkIsRelayedAndStoredWhenConsidered) {
    const CWWWResponse ok = Response(200, {{"Content-Type", "text/html"}, {"Content-Length", "5"}});
    for (ECacheState state : {kCacheFetch, kCacheRevalidate, kCachePassConditional}) {
        // {true} sets only the first store condition, storing on; the other conditions keep their
        // defaults.
        const SResponseDecision d = DecideResponse(state, true, Get(), ok, {true});
        EXPECT_EQ(d.action, EResponseAction::relay);
        EXPECT_EQ(d.state, kCacheFetch);
        EXPECT_TRUE(d.considered);
        EXPECT_FALSE(d.unhandledCode);
        EXPECT_TRUE(d.store);
        EXPECT_EQ(d.head,
                  "HTTP/1.1 200 OK\r\n"
                  "Content-Type: text/html\r\n"
                  "Content-Length: 5\r\n"
                  "Connection: close\r\n"
                  "Proxy-Connection: close\r\n"
                  "\r\n");
    }
    // Not considered, or storing off: relayed only.
    EXPECT_FALSE(DecideResponse(kCacheFetch, false, Get(), ok, {true}).store);
    // Considered with storing off, like storing on but not considered, keeps the body out of the
    // store: both are needed.
    EXPECT_FALSE(DecideResponse(kCacheFetch, true, Get(), ok, {false}).store);
}

// A 304 means different things depending on who asked. The cache's own recheck confirms its copy,
// which is served with no head from the server. A client's conditional that was passed through
// gets the cache's own not-modified answer instead.
TEST(ResponseDecisionTest, NotModifiedServesTheCopyOrAnswersTheClient) {
    const CWWWResponse notModified = Response(304);
    SResponseDecision d = DecideResponse(kCacheRevalidate, true, Get(), notModified, {true});
    EXPECT_EQ(d.action, EResponseAction::serveCached);
    EXPECT_EQ(d.state, kCacheServe);
    EXPECT_FALSE(d.considered);
    EXPECT_FALSE(d.store);
    EXPECT_EQ(d.head, "");

    d = DecideResponse(kCachePassConditional, true, Get(), notModified, {true});
    EXPECT_EQ(d.action, EResponseAction::notModified);
    EXPECT_EQ(d.state, kCacheNotModified);
    EXPECT_FALSE(d.considered);

    // Not asked for by the cache: the server's own 304 goes on as it is, never stored.
    d = DecideResponse(kCacheFetch, true, Get(), notModified, {true});
    EXPECT_EQ(d.action, EResponseAction::relay);
    EXPECT_EQ(d.state, kCacheFetch);
    EXPECT_FALSE(d.considered);
    EXPECT_FALSE(d.store);
    EXPECT_FALSE(d.unhandledCode);
    EXPECT_EQ(d.head,
              "HTTP/1.1 304 Other\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n");
}

// Codes from 0 to 1000 outside the handled set all fall back to a plain relay. unhandledCode lets
// the caller tell these apart from a relayed 200 or 304.
TEST(ResponseDecisionTest, OtherCodesAreRelayedAndNeverStored) {
    for (DWORD code : {0u, 1u, 99u, 206u, 301u, 404u, 500u, 1000u}) {
        const SResponseDecision d =
            DecideResponse(kCacheRevalidate, true, Get(), Response(code), {true});
        EXPECT_EQ(d.action, EResponseAction::relay) << code;
        EXPECT_EQ(d.state, kCacheFetch);
        EXPECT_FALSE(d.considered);
        EXPECT_FALSE(d.store);
        EXPECT_TRUE(d.unhandledCode);
    }
    // The code goes out right-aligned in three places.
    EXPECT_EQ(DecideResponse(kCacheFetch, false, Get(), Response(99), {true}).head,
              "HTTP/1.1  99 Other\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n");
}

// A server failure to the cache's own recheck of a copy that may stand in for it; the
// failure is still described for the client, should the copy be gone.
TEST(ResponseDecisionTest, AServerFailureToTheCachesRecheckMayBeAnsweredStale) {
    // Of the codes listed, only 500, 502, 503 and 504 set stale. 501 and 505 do not, although they
    // are server errors too.
    const std::pair<DWORD, bool> cases[] = {{200, false}, {304, false}, {404, false}, {500, true}, {501, false}, {502, true}, {503, true}, {504, true}, {505, false}};
    for (const auto& [code, failure] : cases) {
        const SResponseDecision d =
            DecideResponse(kCacheRevalidate, true, Get(), Response(code), {true}, true);
        EXPECT_EQ(d.stale, failure) << code;
        // When stale is set, the copy is neither replaced nor dropped. The head is still built, so
        // the failure can reach the client if the copy cannot be served.
        EXPECT_TRUE(!failure || (!d.store && !d.dropCopy && !d.head.empty())) << code;
        EXPECT_FALSE(DecideResponse(kCacheRevalidate, true, Get(), Response(code), {true}).stale);
        EXPECT_FALSE(DecideResponse(kCacheFetch, true, Get(), Response(code), {true}, true).stale);
    }
}

TEST(ResponseDecisionTest, ResponsesNoSharedCacheMayServeAreNeverStored) {
    // Each entry alone makes a 200 unstorable: a private or no-store outside quotes, a transfer
    // coding other than chunked, a Vary on anything but Accept-Encoding, or a length that is not
    // plain digits or does not fit in 32 bits. 4294967296 is one past 4294967295, which the next
    // test accepts. private="" with an empty list acts as plain private, and a no-store quoted
    // inside no-cache's list does not count, while the bare one after it does.
    const std::vector<std::pair<const char*, const char*>> responseHeaders = {
        {"Cache-Control", "private"},
        {"Cache-Control", "max-age=60, Private"},
        {"Cache-Control", "private=\"\""},
        {"Cache-Control", "no-cache=\"a, no-store\", no-store"},
        {"Cache-Control", "no-store"},
        {"Transfer-Encoding", "gzip, chunked"},
        {"Transfer-Encoding", "identity"},
        {"Vary", "Cookie"},
        {"Vary", "Accept-Encoding, User-Agent"},
        {"Vary", "*"},
        {"Content-Length", "12x"},
        {"Content-Length", "-1"},
        {"Content-Length", "4294967296"},
    };
    for (const auto& [name, value] : responseHeaders) {
        const CWWWResponse r = Response(200, {{name, value}});
        EXPECT_FALSE(IsStorableResponse(Get(), r)) << name << ": " << value;
        // DecideResponse applies the same rule, so storing on plus considered still yields no
        // store.
        EXPECT_FALSE(DecideResponse(kCacheFetch, true, Get(), r, {true}).store);
    }
    // Chunks and a length frame the body two ways.
    EXPECT_FALSE(IsStorableResponse(
        Get(), Response(200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "2"}})));
    // Two lengths that disagree cannot be trusted either.
    EXPECT_FALSE(IsStorableResponse(
        Get(), Response(200, {{"Content-Length", "1"}, {"Content-Length", "2"}})));
}

TEST(ResponseDecisionTest, CredentialsCookiesAndPragmaYieldToWhatTheServerSaysOfTheResponse) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct SCase {
        // The header's value is always "x" here, so only its presence is tested.
        const char* request;  // the request's Authorization or Cookie (nullptr: neither)
        Headers headers;
        bool storable;
    };
    const char* const auth = "Authorization";
    const char* const cookie = "Cookie";
    // With Authorization, only public, must-revalidate or s-maxage open the store, not a bare
    // max-age or proxy-revalidate. With Cookie or Set-Cookie, an explicit lifetime or public opens
    // it, and private, no-store or no-cache close it again. Last-Modified alone never counts as
    // the server's say. Header names match in any case, as set-cookie2 shows.
    const SCase cases[] = {
        // Credentials: only what the server shares.
        {auth, {}, false},
        {auth, {{"Cache-Control", "max-age=3600"}}, false},
        {auth, {{"Cache-Control", "proxy-revalidate, max-age=60"}}, false},
        {auth, {{"Cache-Control", "max-age=3600, PUBLIC"}}, true},
        {auth, {{"Cache-Control", "max-age=3600, must-revalidate"}}, true},
        {auth, {{"Cache-Control", "s-maxage=3600"}}, true},
        {auth, {{"Cache-Control", "public, no-store"}}, false},
        // One user's page, unless the server gives it a lifetime or makes it public.
        {cookie, {}, false},
        {cookie, {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, false},
        {cookie, {{"Cache-Control", "max-age=3600"}}, true},
        {cookie, {{"Cache-Control", "public"}}, true},
        {cookie, {{"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, true},
        {cookie, {{"Cache-Control", "max-age=3600, private"}}, false},
        {nullptr, {{"Set-Cookie", "id=1"}}, false},
        {nullptr, {{"set-cookie2", "id=1"}}, false},
        {nullptr, {{"Set-Cookie", "id=1"}, {"Cache-Control", "no-cache"}}, false},
        {nullptr, {{"Set-Cookie", "id=1"}, {"Cache-Control", "s-maxage=60"}}, true},
        {nullptr, {{"Set-Cookie", "id=1"}, {"Cache-Control", "max-age=60, no-store"}}, false},
        {cookie, {{"Set-Cookie", "id=1"}, {"Expires", "Thu, 01 Jan 2037 00:00:00 GMT"}}, true},
        // An HTTP/1.0 "Pragma: no-cache" stands only where nothing newer speaks.
        {nullptr, {{"Pragma", "no-cache"}}, false},
        {nullptr, {{"Pragma", "No-Cache"}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, false},
        {nullptr, {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=3600"}}, true},
        {nullptr, {{"Pragma", "no-cache"}, {"Cache-Control", "public"}}, true},
        {nullptr, {{"Pragma", "no-cache"}, {"Expires", "Thu, 01 Jan 2037 00:00:00 GMT"}}, true},
    };
    for (const SCase& c : cases) {
        CWWWRequest request = Get();
        // nullptr leaves the request bare, so those cases test the response headers alone.
        if (c.request)
            request.headers.Add(c.request, "x");
        const CWWWResponse r = Response(200, c.headers);
        EXPECT_EQ(IsStorableResponse(request, r), c.storable) << r.headers.Format();
    }
}

TEST(ResponseDecisionTest, OrdinaryPublicResponsesMayBeStored) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {},
        {{"Content-Length", "4294967295"}},
        {{"Content-Length", "0"}, {"Content-Length", "0"}},
        {{"Cache-Control", "public, max-age=60"}},
        {{"Vary", "accept-encoding"}},
        {{"Pragma", "x-private"}},
        {{"cache-control", "public, NO-CACHE"}},  // stored, and rechecked at every use
        {{"Transfer-Encoding", "Chunked"}},       // kept decoded
        {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}},
        // Only the fields named are kept from the store.
        {{"Cache-Control", "max-age=60, Private=\"Set-Cookie\""}, {"Set-Cookie", "a=b"}},
        {{"Cache-Control", "private=\"X-A, no-store\""}},
        {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Content-Type", "image/gif"}},
    };
    for (const auto& headers : cases) {
        CWWWResponse r = Response(200, headers);
        EXPECT_TRUE(IsStorableResponse(Get(), r)) << r.headers.Format();
    }
}

TEST(ResponseDecisionTest, ShortLifetimesAreStoredAndCopiesWithoutAHeadGoOnAShortOne) {
    constexpr std::int64_t kPeriod = 2 * 86400;
    struct SCase {
        const char* cacheControl;  // nullptr: none
        bool outlives;             // OutlivesRecheck
    };
    // With kPeriod at 172800, max-age=172800 reaches the recheck period and 172799 falls one
    // second short. A response without Cache-Control counts as outliving it, matching the
    // freshness tests, where no word from the server gives the period itself as the lifetime.
    const SCase cases[] = {
        {nullptr, true},
        {"max-age=172800", true},
        {"max-age=172799", false},
        {"max-age=0", false},
        {"no-cache", false},
        {"must-revalidate", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.cacheControl ? c.cacheControl : "none");
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.cacheControl)
            headers.emplace_back("Cache-Control", c.cacheControl);
        const CWWWResponse ok = Response(200, headers);
        EXPECT_EQ(OutlivesRecheck(ok.headers, kPeriod, 1700000000), c.outlives);
        // A 200 is stored whatever its lifetime, unless its server forbids it; the copy it
        // replaces goes then (but not for a request the cache took no part in).
        const bool storable = IsStorableResponse(Get(), ok);
        for (bool hasHead : {false, true}) {
            // Storing on, the period, the current time, and whether the copy has a stored head.
            // The head-answer condition keeps its default.
            const SStoreConditions store{true, kPeriod, 1700000000, hasHead};
            SResponseDecision d = DecideResponse(kCacheRevalidate, true, Get(), ok, store);
            // For a 200 to a recheck, store and dropCopy are exact opposites: either the new body
            // replaces the copy or the copy goes.
            EXPECT_EQ(std::make_pair(d.store, d.dropCopy), std::make_pair(storable, !storable));
            EXPECT_FALSE(DecideResponse(kCacheFetch, false, Get(), ok, store).dropCopy);
            // A 304 serves the confirmed copy; one without a head goes afterwards when the
            // server now says it is short-lived.
            d = DecideResponse(kCacheRevalidate, true, Get(), Response(304, headers), store);
            EXPECT_EQ(d.action, EResponseAction::serveCached);
            EXPECT_TRUE(d.confirmed);
            // Worked case: hasHead false with max-age=0 drops the copy after it is served. The
            // same copy with a head, or a 304 without Cache-Control, is kept.
            EXPECT_EQ(d.dropCopy, !hasHead && !c.outlives);
        }
    }
    // Storing off: the copy the 200 replaces goes all the same.
    EXPECT_TRUE(
        DecideResponse(kCacheFetch, true, Get(), Response(200), {false, kPeriod, 0}).dropCopy);
}

TEST(ResponseDecisionTest, AHeadsAnswerUpdatesTheCopyItMatchesAndDropsOneItDiffersFrom) {
    struct SCase {
        bool considered;
        DWORD code;
        EHeadAnswer answer;
        EResponseAction action;
        bool dropCopy;
        const char* extra = "X-Other";  // a header of the answer besides its length
    };
    // HEAD answers are never stored. A considered 200 whose head matches the copy confirms and
    // serves it; one that differs is relayed and the copy dropped; with no copy it is simply
    // relayed.
    const SCase cases[] = {
        {true, 200, EHeadAnswer::matches, EResponseAction::serveCached, false},
        {true, 200, EHeadAnswer::differs, EResponseAction::relay, true},
        {true, 200, EHeadAnswer::noCopy, EResponseAction::relay, false},
        // The client's no-store: the cache takes nothing from the exchange.
        {false, 200, EHeadAnswer::matches, EResponseAction::relay, false},
        {false, 200, EHeadAnswer::differs, EResponseAction::relay, false},
        // Only a 200 describes the copy.
        {true, 410, EHeadAnswer::matches, EResponseAction::relay, false},
        {true, 404, EHeadAnswer::differs, EResponseAction::relay, false},
        // One user's answer never goes into the shared copy.
        {true, 200, EHeadAnswer::matches, EResponseAction::relay, false, "Set-Cookie"},
    };
    CWWWRequest head = Get();
    // The mixed-case method must still be read as HEAD for these expectations to hold.
    head.method = "Head";
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.considered ? " considered " : " ") +
                     std::to_string(static_cast<int>(c.answer)) + " " + c.extra);
        // Storing on, a period of one day, time 0 and a stored head, with the case's head answer.
        SStoreConditions store{true, 86400, 0, true, c.answer};
        // With Set-Cookie as the extra header, the answer is one user's, so even a matching head
        // only relays.
        const CWWWResponse r = Response(c.code, {{"Content-Length", "5"}, {c.extra, "1"}});
        // Both states must give the same decision, so the HEAD rules do not depend on whether the
        // cache asked for a recheck.
        for (ECacheState state : {kCacheFetch, kCacheRevalidate}) {
            const SResponseDecision d = DecideResponse(state, c.considered, head, r, store);
            EXPECT_EQ(d.action, c.action);
            EXPECT_EQ(d.confirmed, c.action == EResponseAction::serveCached);
            EXPECT_EQ(d.dropCopy, c.dropCopy);
            EXPECT_FALSE(d.store);  // an answer without its body is never stored
            EXPECT_FALSE(d.considered);
        }
    }
}

TEST(ResponseDecisionTest, UnsafeRequestsInvalidateWhatTheyName) {
    struct SCase {
        const char* method;
        DWORD code;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> keys;
    };
    // The request's own cache key: host, port, then path.
    const std::vector<std::string> own = {"h:8080/d/a"};
    const SCase cases[] = {
        {"GET", 200, {{"Location", "/b"}}, {}},
        {"head", 200, {}, {}},
        {"OPTIONS", 200, {}, {}},
        {"TRACE", 200, {}, {}},
        {"POST", 200, {}, own},
        {"PUT", 201, {}, own},
        {"DELETE", 204, {}, own},
        {"PATCH", 200, {}, own},
        {"M-SEARCH", 200, {}, own},  // a method the cache does not know
        {"POST", 303, {}, own},
        {"POST", 404, {{"Location", "/b"}}, {}},  // errors change nothing
        {"POST", 500, {}, {}},
        {"POST", 100, {}, {}},
        {"POST", 201, {{"Location", "/b"}, {"Content-Location", "c"}}, {"h:8080/d/a", "h:8080/b", "h:8080/d/c"}},
        {"PUT", 200, {{"Location", "http://H:8080/b"}, {"Content-Location", "//h:8080/e"}}, {"h:8080/d/a", "h:8080/b", "h:8080/e"}},
        {"PUT", 200, {{"Location", "http://h:8080"}}, {"h:8080/d/a", "h:8080/"}},
        // Another host or port, another scheme, or a query: nothing more.
        {"POST", 200, {{"Location", "http://other:8080/b"}, {"Content-Location", "http://h/b"}}, own},
        {"POST", 200, {{"Location", "https://h:8080/b"}, {"Content-Location", "/b?x=1"}}, own},
        {"POST", 200, {{"Location", "mailto:a@h"}, {"Content-Location", "/d/a"}}, own},
    };
    for (const SCase& c : cases) {
        CWWWRequest request = Get();
        request.method = c.method;
        request.host = "h";
        request.portText = "8080";
        request.path = "/d/a";
        request.cacheKey = "h:8080/d/a";
        EXPECT_EQ(InvalidatedKeys(request, Response(c.code, c.headers)), c.keys)
            << c.method << " " << c.code;
    }
    // Port 80: the key has no port, and a reference with ":80" names the same host.
    CWWWRequest request = Get();
    request.method = "DELETE";
    request.host = "h";
    request.path = "/a";
    request.cacheKey = "h/a";
    EXPECT_EQ(InvalidatedKeys(request, Response(200, {{"Location", "http://h:80/b"}})),
              (std::vector<std::string>{"h/a", "h/b"}));
}

TEST(ResponseDecisionTest, TheCachesNotModifiedCarriesWhatA304Must) {
    // Without a stored head, the answer is the status line alone. With one, Date comes first, from
    // the given time, followed by the stored ETag, Cache-Control, Expires, Vary and
    // Content-Location in stored order, with the case of their names kept. Content-Type,
    // Content-Length, the stored Date and other fields are left out.
    EXPECT_EQ(BuildNotModifiedAnswer(nullptr, 0), "HTTP/1.0 304 Use cached copy\r\n\r\n");
    CHeaderList stored;
    for (const char* line : {"Content-Type: text/html", "ETag: \"v1\"", "cache-control: max-age=9",
                             "Content-Length: 5", "Expires: never", "Vary: Accept-Encoding",
                             "Content-Location: /a", "Date: yesterday", "X-Other: 1"}) {
        const std::string text = line;
        // Each line splits at its first ": " into name and value.
        const std::size_t colon = text.find(": ");
        stored.Add(text.substr(0, colon), text.substr(colon + 2));
    }
    EXPECT_EQ(BuildNotModifiedAnswer(&stored, 784111777),
              "HTTP/1.0 304 Use cached copy\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "ETag: \"v1\"\r\n"
              "cache-control: max-age=9\r\n"
              "Expires: never\r\n"
              "Vary: Accept-Encoding\r\n"
              "Content-Location: /a\r\n"
              "\r\n");
}

}  // namespace
