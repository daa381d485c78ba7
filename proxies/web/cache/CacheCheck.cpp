/*
 * Decides whether the web cache answers a request from a held copy, sends it out with the cache's
 * own validators, or passes it to the server, and whether a stored copy's content coding suits a
 * client. CheckCache reads the request's directives and the client's If-Modified-Since and
 * If-None-Match into an SCacheCheck before it may rewrite those headers. RestoreClientRequest
 * later uses that saved pair to undo the rewrite. ClientValidatorMatches turns a usable copy into
 * a not-modified answer, and AcceptsStoredCoding compares Content-Encoding against Accept-Encoding
 * member by member.
 */
#include "proxies/web/cache/CacheCheck.h"

#include "proxies/web/HTTPDate.h"
#include "proxies/web/cache/Freshness.h"

#include <vector>

namespace {

constexpr std::string_view kIfModifiedSince = "If-Modified-Since";
constexpr std::string_view kIfNoneMatch = "If-None-Match";

// The header `name` as the client sent it, or none.
std::optional<std::string> ClientHeader(const CHeaderList& headers, std::string_view name) {
    // Contains is checked first so that an absent header stays distinct from one sent empty, which
    // still counts as a conditional in CheckCache.
    if (!headers.Contains(name))
        return std::nullopt;
    return headers.Get(name);
}

// An entity tag without its weakness mark and its quotes: a tag a client or server wrote
// without quotes names the same entity as the quoted one.
std::string_view Opaque(std::string_view tag) {
    tag = TrimBlanks(tag);
    // For example ` W/"v1" ` and `v1` both become v1, so a weak tag and a strong tag compare
    // equal.
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/')
        tag.remove_prefix(2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
        tag = tag.substr(1, tag.size() - 2);
    return tag;
}

// The members of an If-None-Match list; a comma inside a quoted tag does not end one.
std::vector<std::string_view> EntityTags(std::string_view list) {
    std::vector<std::string_view> tags;
    bool quoted = false;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last member is cut off too. A quote toggles
    // the state, so `"a,b", "c"` yields the two tags `"a,b"` and `"c"`, and blank members such as
    // those in ", ," are dropped.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"')
            quoted = !quoted;
        if (i == list.size() || (list[i] == ',' && !quoted)) {
            const std::string_view tag = TrimBlanks(list.substr(start, i - start));
            if (!tag.empty())
                tags.push_back(tag);
            start = i + 1;
        }
    }
    return tags;
}

}  // namespace

bool MayUseCache(const CWWWRequest& request, bool cacheNonProxyRequests, bool lookupEnabled,
                 bool cacheable) {
    // Every condition must hold, so a request with any query string, or a handed-over one for a
    // foreign host, never uses the cache whatever the other flags say.
    return (!request.nonProxy || cacheNonProxyRequests) && !request.foreignHost &&
           request.query.empty() && lookupEnabled && cacheable;
}

bool ClientValidatorMatches(const SCacheCheck& check, std::int64_t lastModified,
                            std::string_view etag) {
    // If-None-Match, when present, decides alone, and a copy without an ETag then matches only
    // "*".
    if (check.clientIfNoneMatch) {
        for (std::string_view tag : EntityTags(*check.clientIfNoneMatch))
            if (tag == "*" || (!etag.empty() && Opaque(tag) == Opaque(etag)))
                return true;
        return false;
    }
    std::int64_t clientDate = 0;
    // A date that fails to parse gives false. A client date equal to the copy's lastModified
    // matches; one second earlier does not.
    return check.clientIfModifiedSince &&
           ParseHTTPDate(*check.clientIfModifiedSince, clientDate) && clientDate >= lastModified;
}

SCacheCheck CheckCache(CWWWRequest& request, const SCachedCopy* copy) {
    const SRequestDirectives directives = ParseRequestDirectives(request.headers);
    SCacheCheck check;
    check.considered = !directives.noStore;
    check.onlyIfCached = directives.onlyIfCached;
    check.clientIfModifiedSince = ClientHeader(request.headers, kIfModifiedSince);
    check.clientIfNoneMatch = ClientHeader(request.headers, kIfNoneMatch);
    const bool usable =
        copy && MayServeCopy(copy->lifetime, copy->age, copy->stale, directives);
    // Called only where usable holds, which requires copy to be non-null.
    const auto answerFromCopy = [&] {
        return ClientValidatorMatches(check, copy->lastModified, copy->etag) ? kCacheNotModified
                                                                             : kCacheServe;
    };

    if (directives.onlyIfCached) {
        // Only-if-cached never sends the request out, so its headers are not touched here.
        check.state = usable ? answerFromCopy() : kCacheNotCached;
        return check;
    }
    if (directives.fetchAnew || (directives.noCache && !copy)) {
        // Only If-Modified-Since goes; check.clientIfModifiedSince still holds the client's value
        // for RestoreClientRequest.
        request.headers.RemoveAll(kIfModifiedSince);
        check.state = kCacheFetch;
        return check;
    }
    if (!copy) {
        // Without a copy the client's own validators travel unchanged, so a 304 from the server
        // belongs to the client, not to the cache.
        const bool conditional = check.clientIfModifiedSince || check.clientIfNoneMatch;
        check.state = conditional ? kCachePassConditional : kCacheFetch;
        return check;
    }
    if (usable) {
        check.state = answerFromCopy();
        return check;
    }
    // The client's If-None-Match is removed and its If-Modified-Since overwritten, so the server's
    // answer refers to the copy alone; both originals remain in check.
    request.headers.RemoveAll(kIfNoneMatch);
    request.headers.SetUnique(kIfModifiedSince, FormatHTTPDate(copy->lastModified));
    if (!copy->etag.empty())
        request.headers.Add(std::string(kIfNoneMatch), copy->etag);
    check.state = kCacheRevalidate;
    // Both flags are computed only in this state and stay false on every other return.
    check.staleOnError = MayServeStaleOnError(copy->lifetime, copy->age, copy->stale, directives);
    check.recheckAfter =
        MayServeWhileRevalidating(copy->lifetime, copy->age, copy->stale, directives);
    return check;
}

SCacheCheck RestoreClientRequest(CWWWRequest& request, const SCacheCheck& check) {
    // Clearing both names first leaves exactly the client's values, and none at all for a header
    // it did not send.
    request.headers.RemoveAll(kIfModifiedSince);
    request.headers.RemoveAll(kIfNoneMatch);
    if (check.clientIfModifiedSince)
        request.headers.Add(std::string(kIfModifiedSince), *check.clientIfModifiedSince);
    if (check.clientIfNoneMatch)
        request.headers.Add(std::string(kIfNoneMatch), *check.clientIfNoneMatch);
    // A new SCacheCheck, so staleOnError and recheckAfter go back to false.
    SCacheCheck fetch;
    fetch.state = check.onlyIfCached ? kCacheNotCached : kCacheFetch;
    fetch.considered = check.considered;
    fetch.onlyIfCached = check.onlyIfCached;
    fetch.clientIfModifiedSince = check.clientIfModifiedSince;
    fetch.clientIfNoneMatch = check.clientIfNoneMatch;
    return fetch;
}

namespace {

// A coding's name as Accept-Encoding and Content-Encoding compare it: "x-gzip" is "gzip" and
// "x-compress" is "compress" (RFC 9110 section 8.4.1).
std::string_view CodingName(std::string_view coding) {
    if (EqualsNoCase(coding, "x-gzip"))
        return "gzip";
    if (EqualsNoCase(coding, "x-compress"))
        return "compress";
    return coding;
}

// Whether an Accept-Encoding member's parameters give it a weight above 0: none, or a q that
// is not 0 ("0", "0.", "0.000"); a q that is no number counts as 0.
bool HasWeight(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = TrimBlanks(parameters.substr(0, semicolon));
        parameters.remove_prefix(semicolon == std::string_view::npos ? parameters.size()
                                                                     : semicolon + 1);
        // Parameters other than q are skipped, and the first q parameter decides.
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') ||
            parameter[1] != '=')
            continue;
        const std::string_view q = TrimBlanks(parameter.substr(2));
        // Malformed q values count as zero: "abc", "2", or "0.12345" (longer than five characters)
        // all give false.
        if (q.empty() || q.size() > 5 || (q[0] != '0' && q[0] != '1') ||
            (q.size() > 1 && (q[1] != '.' || q.find_first_not_of("0123456789", 2) != q.npos)))
            return false;
        // Past the shape checks, any digit other than 0 means a positive weight: "0.5" gives true,
        // "0.000" false.
        return q.find_first_not_of("0.") != std::string_view::npos;
    }
    return true;
}

}  // namespace

bool AcceptsStoredCoding(const CHeaderList& request, const SStoredHead& copy) {
    // Without Accept-Encoding any coding goes, and a client repeating the recorded Accept-Encoding
    // would get the same coding from the origin.
    if (!request.Contains("Accept-Encoding") ||
        (copy.requestCodings && RequestCodings(request) == copy.requestCodings))
        return true;
    const CHeaderList& stored = copy.headers;
    const std::vector<std::string_view> accepted = HeaderElements(request, "Accept-Encoding");
    for (std::string_view coding : HeaderElements(stored, "Content-Encoding")) {
        coding = CodingName(coding);
        // identity needs no acceptance, so a copy whose only coding is identity always passes.
        if (EqualsNoCase(coding, "identity"))
            continue;
        std::optional<bool> named;  // the weight of the member naming it, or of "*"
        std::optional<bool> any;
        for (std::string_view member : accepted) {
            const std::size_t semicolon = member.find(';');
            const std::string_view name = CodingName(TrimBlanks(member.substr(0, semicolon)));
            const bool weighted = HasWeight(
                semicolon == std::string_view::npos ? std::string_view() : member.substr(semicolon + 1));
            // Repeated members are OR'd, so one weighted mention of a name is enough.
            if (EqualsNoCase(name, coding))
                named = named.value_or(false) || weighted;
            else if (name == "*")
                any = any.value_or(false) || weighted;
        }
        // A member naming the coding overrides "*". With "gzip;q=0, *" a gzip copy is refused,
        // while with "br, *" it is taken through the wildcard.
        if (!named.value_or(any.value_or(false)))
            return false;
    }
    return true;
}
