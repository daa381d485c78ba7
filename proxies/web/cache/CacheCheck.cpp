#include "proxies/web/cache/CacheCheck.h"

#include "proxies/web/HTTPDate.h"
#include "proxies/web/cache/Freshness.h"

#include <vector>

namespace {

constexpr std::string_view kIfModifiedSince = "If-Modified-Since";
constexpr std::string_view kIfNoneMatch = "If-None-Match";

// The header `name` as the client sent it, or none.
std::optional<std::string> ClientHeader(const CHeaderList& headers, std::string_view name) {
    if (!headers.Contains(name))
        return std::nullopt;
    return headers.Get(name);
}

// An entity tag without its weakness mark and its quotes: a tag a client or server wrote
// without quotes names the same entity as the quoted one.
std::string_view Opaque(std::string_view tag) {
    tag = TrimBlanks(tag);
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
    return (!request.nonProxy || cacheNonProxyRequests) && !request.foreignHost &&
           request.query.empty() && lookupEnabled && cacheable;
}

bool ClientValidatorMatches(const SCacheCheck& check, std::int64_t lastModified,
                            std::string_view etag) {
    if (check.clientIfNoneMatch) {
        for (std::string_view tag : EntityTags(*check.clientIfNoneMatch))
            if (tag == "*" || (!etag.empty() && Opaque(tag) == Opaque(etag)))
                return true;
        return false;
    }
    std::int64_t clientDate = 0;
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
    const auto answerFromCopy = [&] {
        return ClientValidatorMatches(check, copy->lastModified, copy->etag) ? kCacheNotModified
                                                                             : kCacheServe;
    };

    if (directives.onlyIfCached) {
        check.state = usable ? answerFromCopy() : kCacheNotCached;
        return check;
    }
    if (directives.fetchAnew || (directives.noCache && !copy)) {
        request.headers.RemoveAll(kIfModifiedSince);
        check.state = kCacheFetch;
        return check;
    }
    if (!copy) {
        const bool conditional = check.clientIfModifiedSince || check.clientIfNoneMatch;
        check.state = conditional ? kCachePassConditional : kCacheFetch;
        return check;
    }
    if (usable) {
        check.state = answerFromCopy();
        return check;
    }
    request.headers.RemoveAll(kIfNoneMatch);
    request.headers.SetUnique(kIfModifiedSince, FormatHTTPDate(copy->lastModified));
    if (!copy->etag.empty())
        request.headers.Add(std::string(kIfNoneMatch), copy->etag);
    check.state = kCacheRevalidate;
    check.staleOnError = MayServeStaleOnError(copy->lifetime, copy->age, copy->stale, directives);
    check.recheckAfter =
        MayServeWhileRevalidating(copy->lifetime, copy->age, copy->stale, directives);
    return check;
}

SCacheCheck RestoreClientRequest(CWWWRequest& request, const SCacheCheck& check) {
    request.headers.RemoveAll(kIfModifiedSince);
    request.headers.RemoveAll(kIfNoneMatch);
    if (check.clientIfModifiedSince)
        request.headers.Add(std::string(kIfModifiedSince), *check.clientIfModifiedSince);
    if (check.clientIfNoneMatch)
        request.headers.Add(std::string(kIfNoneMatch), *check.clientIfNoneMatch);
    SCacheCheck fetch;
    fetch.state = check.onlyIfCached ? kCacheNotCached : kCacheFetch;
    fetch.considered = check.considered;
    fetch.onlyIfCached = check.onlyIfCached;
    fetch.clientIfModifiedSince = check.clientIfModifiedSince;
    fetch.clientIfNoneMatch = check.clientIfNoneMatch;
    return fetch;
}
