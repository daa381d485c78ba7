#include "proxies/web/cache/Freshness.h"

#include "proxies/web/HTTPDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kMaxDelta = std::int64_t{1} << 31;

using Fields = std::vector<std::pair<std::string, std::string>>;

CHeaderList Headers(const Fields& fields) {
    CHeaderList headers;
    for (const auto& [name, value] : fields)
        headers.Add(name, value);
    return headers;
}

std::string Date(std::int64_t offset) { return FormatHTTPDate(kNow + offset); }

TEST(FreshnessTest, LifetimesTheServerGives) {
    struct SCase {
        Fields headers;
        std::optional<std::int64_t> lifetime;
    };
    const SCase cases[] = {
        {{}, std::nullopt},
        {{{"Last-Modified", Date(-9999)}, {"Cache-Control", "public"}}, std::nullopt},
        {{{"Cache-Control", "must-revalidate"}}, std::nullopt},
        {{{"Cache-Control", "max-age=60"}}, 60},
        {{{"cache-control", "public, MAX-AGE=\"120\""}}, 120},
        {{{"Cache-Control", "max-age=60, s-maxage=5"}}, 5},  // a shared cache's own first
        {{{"Cache-Control", "s-maxage=600"}, {"Expires", Date(5)}}, 600},
        {{{"Cache-Control", "max-age=6"}, {"Cache-Control", "max-age=9"}}, 6},
        {{{"Cache-Control", "max-age=1e3"}}, 1},
        {{{"Cache-Control", "max-age=99999999999999999999"}}, kMaxDelta},
        {{{"Cache-Control", "max-age=0, must-revalidate"}}, 0},
        {{{"Cache-Control", "proxy-revalidate, max-age=600"}}, 600},
        {{{"Cache-Control", "max-age=7"}, {"Expires", Date(1000)}}, 7},
        // Expires against the server's Date, else against the time the response came.
        {{{"Date", Date(-100)}, {"Expires", Date(-40)}}, 60},
        {{{"Expires", Date(30)}, {"Date", "soon"}}, 30},
        {{{"Expires", Date(30)}}, 30},
        {{{"Date", Date(0)}, {"Expires", Date(-10)}}, 0},
        // An Expires that cannot be read has passed.
        {{{"Expires", "0"}}, 0},
        {{{"Date", Date(0)}, {"Expires", "Thu, 18 Aug 2050 02:01:18 UTC"}}, 0},
        {{{"Date", Date(0)}, {"Expires", "Thu, 18 Aug 2050 02:01:18 AEST"}}, 0},
        {{{"Date", Date(0)}, {"Expires", "02.01.18 GMT"}}, 0},
        {{{"Expires", Date(60)}, {"Expires", Date(60)}}, 0},
        {{{"Date", Date(0)}, {"Expires", "Thu, 18 Aug 2050 02:01:18 GMT"}}, 2544400878 - kNow},
    };
    for (const SCase& c : cases) {
        const CHeaderList headers = Headers(c.headers);
        EXPECT_EQ(ExplicitLifetime(headers, kNow), c.lifetime) << headers.Format();
    }
}

// A lifetime's digits count up to the first character that is not one, as deployed caches
// read them; a value that begins with anything else, or a blank around the "=", is invalid
// (stale at once). Age is read strictly: anything but digits is ignored, but a parameter
// after a ";" is set aside (ignoring the age it comes with would serve an old copy as fresh).
TEST(FreshnessTest, DeltaSecondsAreReadLeniently) {
    struct SCase {
        std::string value;
        std::optional<std::int64_t> maxAge;  // CacheControlSeconds of "max-age"
        std::optional<std::int64_t> age;     // AgeValue of the same text as an Age header
    };
    const SCase cases[] = {
        {"3600", 3600, 3600},
        {"003600", 3600, 3600},
        {"3600.0", 3600, std::nullopt},
        {"3600.5", 3600, std::nullopt},
        {"3600a", 3600, std::nullopt},
        {"7200;foo=bar", 7200, 7200},
        {"7200 ; foo=111", 7200, 7200},
        {"7200.0;foo=bar", 7200, std::nullopt},
        {";foo=bar", 0, std::nullopt},
        {"\"3600\"", 3600, std::nullopt},
        {"\"3600.5\"", 3600, std::nullopt},
        {"a100", 0, std::nullopt},
        {"-1", 0, std::nullopt},
        {"'3600'", 0, std::nullopt},
        {"\"3600", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"99999999999999999999x", kMaxDelta, std::nullopt},
    };
    for (const SCase& c : cases) {
        const CHeaderList control = Headers({{"Cache-Control", "public, max-age=" + c.value}});
        EXPECT_EQ(CacheControlSeconds(control, "max-age"), c.maxAge) << c.value;
        EXPECT_EQ(ExplicitLifetime(control, kNow), c.maxAge) << c.value;
        const CHeaderList shared = Headers({{"Cache-Control", "s-maxage=" + c.value}});
        EXPECT_EQ(ExplicitLifetime(shared, kNow), c.maxAge) << c.value;
        EXPECT_EQ(AgeValue(Headers({{"Age", c.value}})), c.age) << c.value;
    }
    // The directive without a value, or with a blank on either side of its "=".
    for (const char* element : {"max-age", "max-age =3600", "max-age= 3600", "max-age\t=60"})
        EXPECT_EQ(CacheControlSeconds(Headers({{"Cache-Control", element}}), "max-age"), 0)
            << element;
    // Blanks around the element are no part of it; a directive in a quoted extension is not.
    EXPECT_EQ(CacheControlSeconds(Headers({{"Cache-Control", " max-age=60 ,x"}}), "max-age"), 60);
    EXPECT_EQ(CacheControlSeconds(Headers({{"Cache-Control", "x=\"max-age=60\", max-age=1"}}),
                                  "max-age"),
              1);
    // The client's own lifetimes are read alike.
    const SRequestDirectives request =
        ParseRequestDirectives(Headers({{"Cache-Control", "max-age=30.5, min-fresh=10s"}}));
    EXPECT_EQ(request.maxAge, 30);
    EXPECT_EQ(request.minFresh, 10);
}

TEST(FreshnessTest, TheRecheckPeriodBoundsEveryLifetime) {
    constexpr std::int64_t kPeriod = 2 * 86400;
    struct SCase {
        Fields headers;
        std::int64_t lifetime;
    };
    const SCase cases[] = {
        {{}, kPeriod},  // no word from the server: the period is the heuristic
        {{{"Cache-Control", "max-age=60"}}, 60},
        {{{"Cache-Control", "max-age=0"}}, 0},
        {{{"Cache-Control", "max-age=999999"}}, kPeriod},
        {{{"Expires", "never"}}, 0},
        {{{"Cache-Control", "No-Cache, max-age=600"}}, 0},
        // A no-cache that names fields keeps only them from the store: the rest is fresh.
        {{{"Cache-Control", "no-cache=\"Set-Cookie, X-A\", max-age=600"}}, 600},
        {{{"Cache-Control", "no-cache=X-A"}, {"Cache-Control", "max-age=600"}}, 600},
        {{{"Cache-Control", "no-cache=\"\", max-age=600"}}, 0},
        {{{"Cache-Control", "max-age=600, no-cache=\"a\", no-cache"}}, 0},
        // A quote that never closes splits nothing away.
        {{{"Cache-Control", "x=\"a, no-cache"}}, 0},
    };
    for (const SCase& c : cases) {
        const CHeaderList headers = Headers(c.headers);
        EXPECT_EQ(FreshnessLifetime(headers, kNow, kPeriod), c.lifetime) << headers.Format();
    }
}

TEST(FreshnessTest, CurrentAge) {
    struct SCase {
        Fields headers;
        std::int64_t requestTime, responseTime, now;
        std::int64_t age;
    };
    const SCase cases[] = {
        // Stored just now, from a server whose clock agrees.
        {{{"Date", Date(0)}}, kNow, kNow, kNow, 0},
        // Time in the cache counts.
        {{{"Date", Date(0)}}, kNow, kNow, kNow + 30, 30},
        // Age from an upstream cache, plus the time the exchange took.
        {{{"Date", Date(0)}, {"Age", "100"}}, kNow - 2, kNow, kNow + 10, 112},
        {{{"Age", "172790"}}, kNow, kNow, kNow + 11, 172801},
        // A Date in the past shows age on arrival; the larger of the two estimates wins.
        {{{"Date", Date(-50)}, {"Age", "10"}}, kNow, kNow, kNow, 50},
        {{{"Date", Date(-50)}, {"Age", "80"}}, kNow, kNow, kNow, 80},
        // A Date ahead of the cache's clock shows no age.
        {{{"Date", Date(500)}}, kNow, kNow, kNow + 5, 5},
        // Unreadable or absent Date and Age count for nothing.
        {{{"Date", "tomorrow"}, {"Age", "soon"}}, kNow, kNow, kNow + 7, 7},
        {{{"Age", "-5"}}, kNow, kNow, kNow, 0},
        {{{"Age", " 20 , 40"}}, kNow, kNow, kNow, 20},  // the first of a list
        {{{"Age", "99999999999999999999"}}, kNow, kNow, kNow, kMaxDelta},
        // Clocks that went back count as no time.
        {{}, kNow + 5, kNow, kNow - 100, 0},
    };
    for (const SCase& c : cases) {
        const CHeaderList headers = Headers(c.headers);
        EXPECT_EQ(CurrentAge(headers, c.requestTime, c.responseTime, c.now), c.age)
            << headers.Format() << c.requestTime - kNow << " " << c.responseTime - kNow << " "
            << c.now - kNow;
    }
}

TEST(FreshnessTest, WhatTheClientAsksOfACopy) {
    struct SCase {
        Fields headers;
        std::int64_t lifetime, age;
        bool serve;
        const char* stored = "max-age=60";  // the copy's own Cache-Control
    };
    const SCase cases[] = {
        {{}, 60, 59, true},
        {{}, 60, 60, false},  // stale at the end of its lifetime
        {{}, 0, 0, false},
        {{{"Pragma", "no-cache"}}, 60, 0, false},
        {{{"Cache-Control", "no-cache"}}, 60, 0, false},
        {{{"Cache-Control", "max-age=0"}}, 60, 0, false},
        {{{"Cache-Control", "max-age=10"}}, 60, 10, true},
        {{{"Cache-Control", "max-age=10"}}, 60, 11, false},
        {{{"Cache-Control", "max-age=100"}}, 60, 70, false},  // no longer than its own lifetime
        {{{"Cache-Control", "min-fresh=20"}}, 60, 40, true},
        {{{"Cache-Control", "min-fresh=20"}}, 60, 41, false},
        {{{"Cache-Control", "max-age=50, min-fresh=5"}}, 60, 55, false},
        {{{"Cache-Control", "only-if-cached, no-store"}}, 60, 5, true},
        // max-stale lets a stale copy answer, as far past its lifetime as it says (any
        // distance without a value), unless the copy's own head forbids it.
        {{{"Cache-Control", "max-stale=100"}}, 60, 160, true},
        {{{"Cache-Control", "max-stale=100"}}, 60, 161, false},
        {{{"Cache-Control", "Max-Stale"}}, 60, 100000, true},
        {{{"Cache-Control", "max-stale=x"}}, 60, 61, false},
        {{{"Cache-Control", "max-stale=100, max-age=70"}}, 60, 71, false},
        {{{"Cache-Control", "max-stale"}}, 60, 70, false, "max-age=60, must-revalidate"},
        {{{"Cache-Control", "max-stale"}}, 60, 70, false, "s-maxage=60"},
        {{{"Cache-Control", "max-stale"}}, 0, 70, false, "no-cache"},
    };
    for (const SCase& c : cases) {
        const CHeaderList headers = Headers(c.headers);
        const SStalePermits stale = StalePermits(Headers({{"Cache-Control", c.stored}}));
        EXPECT_EQ(MayServeCopy(c.lifetime, c.age, stale, ParseRequestDirectives(headers)),
                  c.serve)
            << headers.Format() << c.lifetime << " " << c.age << " " << c.stored;
    }
    const SRequestDirectives all = ParseRequestDirectives(Headers(
        {{"Cache-Control", "No-Store, ONLY-IF-CACHED"}, {"Cache-Control", "min-fresh=\"9\""}}));
    EXPECT_TRUE(all.noStore);
    EXPECT_TRUE(all.onlyIfCached);
    EXPECT_FALSE(all.noCache);
    EXPECT_EQ(all.minFresh, 9);
    EXPECT_EQ(all.maxAge, std::nullopt);
    EXPECT_EQ(all.maxStale, std::nullopt);
    // Pragma alone fetches anew; with the client's Cache-Control no-cache it rechecks.
    EXPECT_TRUE(ParseRequestDirectives(Headers({{"Pragma", "no-cache"}})).fetchAnew);
    EXPECT_FALSE(ParseRequestDirectives(
                     Headers({{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}}))
                     .fetchAnew);
}

// The stale copy of a recheck that failed answers unless its origin or its client said no.
TEST(FreshnessTest, AStaleCopyStandsInForAFailedRecheck) {
    struct SCase {
        const char* stored;  // the copy's Cache-Control
        Fields request;
        std::int64_t age;  // of a copy with a lifetime of 60
        bool serve;
    };
    const SCase cases[] = {
        {"max-age=60", {}, 61, true},
        {"max-age=60, must-revalidate", {}, 61, false},
        {"max-age=60, s-maxage=60", {}, 61, false},
        {"max-age=60, no-cache", {}, 61, false},
        // The origin's stale-if-error bounds how stale; the client's can only say less.
        {"max-age=60, stale-if-error=30", {}, 90, true},
        {"max-age=60, stale-if-error=30", {}, 91, false},
        {"max-age=60, stale-if-error=30", {{"Cache-Control", "stale-if-error=100"}}, 91, false},
        {"max-age=60", {{"Cache-Control", "stale-if-error=10"}}, 71, false},
        // A client that wants a fresh answer gets none stale, unless its stale-if-error says.
        {"max-age=60", {{"Cache-Control", "no-cache"}}, 61, false},
        {"max-age=60", {{"Cache-Control", "max-age=1000"}}, 61, false},
        {"max-age=60", {{"Cache-Control", "no-cache, stale-if-error=10"}}, 61, true},
        {"max-age=60", {{"Cache-Control", "max-stale=10"}}, 71, false},
    };
    for (const SCase& c : cases) {
        const SStalePermits stale = StalePermits(Headers({{"Cache-Control", c.stored}}));
        const CHeaderList request = Headers(c.request);
        EXPECT_EQ(MayServeStaleOnError(60, c.age, stale, ParseRequestDirectives(request)),
                  c.serve)
            << c.stored << " | " << request.Format() << c.age;
    }
    EXPECT_FALSE(MayServeStaleOnError(60, 61, SStalePermits{}, {}));  // a copy without a head
}

// A stale copy answers at once, its recheck after, only within its stale-while-revalidate.
TEST(FreshnessTest, AStaleCopyAnswersWhileItIsRechecked) {
    struct SCase {
        const char* stored;  // the copy's Cache-Control
        const char* request;
        std::int64_t age;  // of a copy with a lifetime of 60
        bool serve;
    };
    const SCase cases[] = {
        {"max-age=60, stale-while-revalidate=30", "", 90, true},
        {"max-age=60, stale-while-revalidate=30", "", 91, false},
        {"max-age=60", "", 61, false},
        {"max-age=60, stale-while-revalidate", "", 61, false},  // no window
        {"max-age=60, stale-while-revalidate=30, must-revalidate", "", 61, false},
        {"s-maxage=60, stale-while-revalidate=30", "", 61, false},
        {"max-age=60, stale-while-revalidate=30", "no-cache", 61, false},
        {"max-age=60, stale-while-revalidate=30", "max-age=100", 61, false},
        {"max-age=60, stale-while-revalidate=30", "max-stale=5", 66, false},
        {"max-age=60, stale-while-revalidate=30", "stale-if-error=30", 61, true},
    };
    for (const SCase& c : cases) {
        const SStalePermits stale = StalePermits(Headers({{"Cache-Control", c.stored}}));
        const SRequestDirectives request =
            ParseRequestDirectives(Headers({{"Cache-Control", c.request}}));
        EXPECT_EQ(MayServeWhileRevalidating(60, c.age, stale, request), c.serve)
            << c.stored << " | " << c.request << " " << c.age;
    }
}

}  // namespace
