// Feeds arbitrary header lines, as a client and a server send them, to the cache's decisions:
// the client's Cache-Control, Pragma and conditionals against a fresh copy, a stale one and
// none, and a response's Location and Content-Location to an unsafe request. Besides crashes
// it checks that the request sent on for a recheck carries the cache's validators and no
// one else's, that a copy the client's directives or its own head refuse is never served
// (stale beyond max-stale, or in place of a failed recheck), that a 200 to a HEAD is never
// stored, and that an invalidation names only keys of the request's host; and the server's
// Cache-Control fields that a store leaves out, and the client's Accept-Encoding against a
// stored coding.

#include "WebHeadChecks.h"
#include "proxies/web/HTTPDate.h"
#include "proxies/web/cache/CacheCheck.h"
#include "proxies/web/cache/Freshness.h"
#include "proxies/web/cache/ResponseDecision.h"
#include "proxies/web/cache/StoredHead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// "Name: value" lines; a line without a colon is a value of the name "Cache-Control".
CHeaderList ReadLines(std::string_view text) {
    CHeaderList headers;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            headers.Add("Cache-Control", std::string(line));
        else
            headers.Add(std::string(line.substr(0, colon)),
                        std::string(TrimBlanks(line.substr(colon + 1))));
    }
    return headers;
}

constexpr std::int64_t kCopyDate = 784111777;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::int64_t lifetime = data[0] % 16;
    const std::int64_t age = data[1] % 16;
    const CHeaderList lines =
        ReadLines(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    // A strict reading of seconds, where there is one, is the lenient one; neither leaves
    // 0 to 2^31.
    constexpr std::int64_t kMaxDeltaSeconds = std::int64_t{1} << 31;
    for (const CHeaderList::Entry& entry : lines.Entries()) {
        const std::optional<std::int64_t> strict = DeltaSeconds(entry.second);
        const std::optional<std::int64_t> lenient = LeadingDeltaSeconds(entry.second);
        Require(!strict || strict == lenient);
        Require(!lenient || (*lenient >= 0 && *lenient <= kMaxDeltaSeconds));
    }
    for (const char* directive : {"max-age", "s-maxage"}) {
        const std::optional<std::int64_t> seconds = CacheControlSeconds(lines, directive);
        Require(!seconds || (*seconds >= 0 && *seconds <= kMaxDeltaSeconds));
    }
    const std::optional<std::int64_t> ageValue = AgeValue(lines);
    Require(!ageValue || (*ageValue >= 0 && *ageValue <= kMaxDeltaSeconds));
    // A bare directive is a directive; the fields a qualified one names are never kept, and
    // a head without them names none it still holds.
    for (const char* directive : {"no-cache", "private"})
        Require(!HasBareDirective(lines, "Cache-Control", {directive}) ||
                HasDirective(lines, "Cache-Control", {directive}));
    CHeaderList kept = lines;
    OmitListedFields(kept);
    for (const std::string& field : QualifiedFieldNames(lines, {"no-cache", "private"}))
        Require(!kept.Contains(field));
    // The lines as both a request's and a stored copy's headers: any Accept-Encoding and
    // Content-Encoding are judged; a copy without a coding goes to anyone, and one goes to
    // a client that asks as its request did.
    SStoredHead copy;
    copy.headers = lines;
    AcceptsStoredCoding(lines, copy);
    Require(AcceptsStoredCoding(lines, SStoredHead()));
    copy.requestCodings = RequestCodings(lines);
    Require(AcceptsStoredCoding(lines, copy));
    const SRequestDirectives directives = ParseRequestDirectives(lines);
    Require(!directives.maxAge || *directives.maxAge >= 0);
    Require(!directives.minFresh || *directives.minFresh >= 0);

    // The same lines as the stored response's head, for what it allows of a stale copy.
    const SStalePermits permits = StalePermits(lines);
    Require(!permits.ifError || (*permits.ifError >= 0 && *permits.ifError <= kMaxDeltaSeconds));
    const SCachedCopy tagged{kCopyDate, lifetime, age, "\"t\"", permits};
    const SCachedCopy untagged{kCopyDate, lifetime, age, ""};
    for (const SCachedCopy* copy : {&tagged, &untagged, static_cast<const SCachedCopy*>(nullptr)}) {
        CWWWRequest request;
        request.method = "GET";
        request.host = "h";
        request.path = "/d/a";
        request.cacheKey = "h/d/a";
        request.headers = lines;
        const SCacheCheck check = CheckCache(request, copy);
        const bool mayServe =
            copy && MayServeCopy(copy->lifetime, copy->age, copy->stale, directives);
        if (check.state == kCacheServe || check.state == kCacheNotModified) {
            Require(mayServe);
            // A stale copy only within the client's max-stale, and never one its head forbids.
            Require(copy->age < copy->lifetime ||
                    (!copy->stale.forbidden && directives.maxStale &&
                     copy->age - copy->lifetime <= *directives.maxStale));
        }
        // A copy whose head forbids stale use, or whose client wants it fresh, never stands
        // in for a failed recheck.
        Require(!check.staleOnError ||
                (check.state == kCacheRevalidate && !copy->stale.forbidden &&
                 (directives.staleIfError || !directives.noCache)));
        if (check.state == kCacheNotModified)
            Require(ClientValidatorMatches(check, kCopyDate, copy->etag));
        if (check.state == kCacheNotCached)
            Require(directives.onlyIfCached && !mayServe);
        if (check.state == kCacheRevalidate) {
            Require(copy && !mayServe);
            Require(request.headers.Count("If-Modified-Since") == 1 &&
                    request.headers.Get("If-Modified-Since") == FormatHTTPDate(kCopyDate));
            Require(request.headers.Count("If-None-Match") == (copy->etag.empty() ? 0u : 1u));
            Require(copy->etag.empty() || request.headers.Get("If-None-Match") == copy->etag);
        }
        // Put back, the client's own validators go out as one header each.
        RestoreClientRequest(request, check);
        for (const char* name : {"If-Modified-Since", "If-None-Match"})
            Require(request.headers.Count(name) == (lines.Contains(name) ? 1u : 0u));
    }

    // A request for the stored page h/d/a, and a 200 that carries the fuzzed lines.
    const auto pageRequest = [](const char* method) {
        CWWWRequest request;
        request.method = method;
        request.host = "h";
        request.path = "/d/a";
        request.cacheKey = "h/d/a";
        return request;
    };
    CWWWResponse response;
    response.code = 200;
    response.headers = lines;

    // A 200 to a HEAD is never stored, and serves the copy only when it matches it.
    const CWWWRequest head = pageRequest("HEAD");
    for (EHeadAnswer answer : {EHeadAnswer::noCopy, EHeadAnswer::matches, EHeadAnswer::differs}) {
        const SResponseDecision d =
            DecideResponse(kCacheRevalidate, true, head, response, {true, 86400, 0, true, answer});
        Require(!d.store);
        Require(d.action != EResponseAction::serveCached || answer == EHeadAnswer::matches);
        Require(d.dropCopy == (answer == EHeadAnswer::differs));
    }

    for (const std::string& key : InvalidatedKeys(pageRequest("POST"), response)) {
        Require(key.compare(0, 2, "h/") == 0);
        Require(key.find_first_of("?#") == std::string::npos);
    }
    return 0;
}
