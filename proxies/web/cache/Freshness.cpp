/*
 * Computes the freshness lifetime and current age of a stored response under HTTP caching's rules,
 * and reads the request's and the stored head's Cache-Control into SRequestDirectives and
 * SStalePermits. FreshnessLifetime builds on ExplicitLifetime, and CurrentAge on AgeValue. The
 * three MayServe functions take a lifetime, an age and both directive sets, and decide whether the
 * copy answers without its server, after a failed recheck, or ahead of a recheck. Nothing is kept
 * between calls.
 */
#include "proxies/web/cache/Freshness.h"

#include "proxies/web/HTTPDate.h"

#include <algorithm>
#include <string>

namespace {

// Ages and lifetimes past this are taken as this one, as HTTP caching asks of delta-seconds.
constexpr std::int64_t kMaxDeltaSeconds = std::int64_t{1} << 31;

}  // namespace

std::optional<std::int64_t> ExplicitLifetime(const CHeaderList& headers,
                                             std::int64_t responseTime) {
    // Presence decides, not value: s-maxage=0 returns 0, and max-age is then not looked at.
    if (std::optional<std::int64_t> shared = CacheControlSeconds(headers, "s-maxage"))
        return shared;
    if (std::optional<std::int64_t> maxAge = CacheControlSeconds(headers, "max-age"))
        return maxAge;
    if (!headers.Contains("Expires"))
        return std::nullopt;
    std::int64_t date = responseTime;
    if (!ParseHTTPDate(headers.Get("Date"), date))
        date = responseTime;
    std::int64_t expires = 0;
    if (headers.Count("Expires") > 1 || !ParseHTTPDate(headers.Get("Expires"), expires))
        return 0;
    // An Expires one hour after Date gives 3600. An Expires before Date gives 0, and one more than
    // 2^31 seconds ahead gives 2^31.
    return std::clamp<std::int64_t>(expires - date, 0, kMaxDeltaSeconds);
}

std::int64_t FreshnessLifetime(const CHeaderList& headers, std::int64_t responseTime,
                               std::int64_t recheckPeriod) {
    if (HasBareDirective(headers, "Cache-Control", {"no-cache"}))
        return 0;
    const std::optional<std::int64_t> lifetime = ExplicitLifetime(headers, responseTime);
    // A server lifetime of 30 days under a 2-day recheck period yields 172800 seconds; a shorter
    // server lifetime stands as given.
    return lifetime ? std::min(*lifetime, recheckPeriod) : recheckPeriod;
}

std::optional<std::int64_t> AgeValue(const CHeaderList& headers) {
    if (!headers.Contains("Age"))
        return std::nullopt;
    const std::string text = headers.Get("Age");
    // For "30;x=1, 40" the member is "30;x=1", and "30" goes to DeltaSeconds.
    const std::string_view member = std::string_view(text).substr(0, text.find(','));
    return DeltaSeconds(TrimBlanks(member.substr(0, member.find(';'))));
}

std::int64_t CurrentAge(const CHeaderList& headers, std::int64_t requestTime,
                        std::int64_t responseTime, std::int64_t now) {
    std::int64_t date = responseTime;
    if (!ParseHTTPDate(headers.Get("Date"), date))
        date = responseTime;
    const std::int64_t apparentAge = std::clamp<std::int64_t>(responseTime - date, 0,
                                                              kMaxDeltaSeconds);
    const std::int64_t responseDelay = std::clamp<std::int64_t>(responseTime - requestTime, 0,
                                                                kMaxDeltaSeconds);
    // Worked through: the request goes out at 990, the response arrives at 1000 dated 940 with Age
    // 100, and now is 1500. The apparent age is 60 and the corrected age is 100 + 10 = 110, so the
    // current age is 110 + 500 = 610.
    const std::int64_t correctedAge = AgeValue(headers).value_or(0) + responseDelay;
    const std::int64_t residentTime = std::max<std::int64_t>(now - responseTime, 0);
    return std::max(apparentAge, correctedAge) + residentTime;
}

namespace {

// The seconds of the request's max-stale: any staleness without a value.
std::optional<std::int64_t> MaxStale(const CHeaderList& headers) {
    // A bare max-stale element, with no "=", accepts any staleness; its value counts only when no
    // element is bare.
    for (std::string_view element : HeaderElements(headers, "Cache-Control"))
        if (EqualsNoCase(TrimBlanks(element), "max-stale"))
            return kMaxDeltaSeconds;
    return CacheControlSeconds(headers, "max-stale");
}

// Whether a client that gave no stale-if-error takes a copy `staleness` seconds past its
// lifetime: not when it wants a fresh answer; max-stale bounds how stale.
bool ClientTakesStale(std::int64_t staleness, const SRequestDirectives& request) {
    if (request.noCache || request.maxAge || request.minFresh)
        return false;
    // Without max-stale, any staleness is taken here, unlike MayServeCopy, which serves a stale
    // copy only under max-stale.
    return !request.maxStale || staleness <= *request.maxStale;
}

}  // namespace

SRequestDirectives ParseRequestDirectives(const CHeaderList& headers) {
    SRequestDirectives directives;
    directives.maxAge = CacheControlSeconds(headers, "max-age");
    directives.minFresh = CacheControlSeconds(headers, "min-fresh");
    directives.maxStale = MaxStale(headers);
    directives.staleIfError = CacheControlSeconds(headers, "stale-if-error");
    const bool revalidate =
        HasDirective(headers, "Cache-Control", {"no-cache"}) || directives.maxAge == 0;
    directives.fetchAnew = !revalidate && HasDirective(headers, "Pragma", {"no-cache"});
    directives.noCache = revalidate || directives.fetchAnew;
    directives.noStore = HasDirective(headers, "Cache-Control", {"no-store"});
    directives.onlyIfCached = HasDirective(headers, "Cache-Control", {"only-if-cached"});
    return directives;
}

SStalePermits StalePermits(const CHeaderList& headers) {
    SStalePermits permits;
    permits.forbidden = HasDirective(headers, "Cache-Control",
                                     {"must-revalidate", "proxy-revalidate", "s-maxage", "no-cache"});
    permits.ifError = CacheControlSeconds(headers, "stale-if-error");
    permits.whileRevalidate = CacheControlSeconds(headers, "stale-while-revalidate");
    return permits;
}

bool MayServeCopy(std::int64_t lifetime, std::int64_t age, const SStalePermits& stale,
                  const SRequestDirectives& request) {
    if (request.noCache)
        return false;
    if (request.maxAge && age > *request.maxAge)
        return false;
    // A lifetime of 100 and an age of 80 leave 20 seconds of freshness, so min-fresh 30 refuses
    // the copy.
    if (request.minFresh && lifetime - age < *request.minFresh)
        return false;
    if (age < lifetime)
        return true;
    // A lifetime of 100, an age of 130 and max-stale 60 make the copy 30 seconds stale, which
    // passes when the head does not forbid stale use.
    return !stale.forbidden && request.maxStale && age - lifetime <= *request.maxStale;
}

bool MayServeStaleOnError(std::int64_t lifetime, std::int64_t age, const SStalePermits& stale,
                          const SRequestDirectives& request) {
    const std::int64_t staleness = std::max<std::int64_t>(age - lifetime, 0);
    if (stale.forbidden || (stale.ifError && staleness > *stale.ifError))
        return false;
    // The request's own stale-if-error replaces ClientTakesStale, so it holds even beside no-cache
    // or max-age.
    if (request.staleIfError)
        return staleness <= *request.staleIfError;
    return ClientTakesStale(staleness, request);
}

bool MayServeWhileRevalidating(std::int64_t lifetime, std::int64_t age,
                               const SStalePermits& stale, const SRequestDirectives& request) {
    const std::int64_t staleness = std::max<std::int64_t>(age - lifetime, 0);
    // Without a stale-while-revalidate in the stored head, the copy is never served this way.
    return !stale.forbidden && stale.whileRevalidate && staleness <= *stale.whileRevalidate &&
           ClientTakesStale(staleness, request);
}
