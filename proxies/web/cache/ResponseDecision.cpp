#include "proxies/web/cache/ResponseDecision.h"

#include "proxies/web/ChunkedBody.h"
#include "proxies/web/HTTPDate.h"
#include "proxies/web/MimeTypes.h"
#include "proxies/web/ResponseHead.h"
#include "proxies/web/WWWTexts.h"
#include "proxies/web/cache/Freshness.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr DWORD kCodeOK = 200;
constexpr DWORD kCodeNotModified = 304;

bool VariesOnlyByEncoding(const CHeaderList& headers) {
    for (std::string_view element : HeaderElements(headers, "Vary"))
        if (!EqualsNoCase(element, "Accept-Encoding"))
            return false;
    return true;
}

// An HTTP/1.0 server's "Pragma: no-cache", which Cache-Control or an explicit lifetime of
// the same response overrides.
bool PragmaForbidsCache(const CHeaderList& headers) {
    return HasDirective(headers, "Pragma", {"no-cache"}) && !headers.Contains("Cache-Control") &&
           !ExplicitLifetime(headers, 0);
}

// A method whose response changes nothing on the server.
bool IsSafeMethod(std::string_view method) {
    for (std::string_view safe : {"GET", "HEAD", "OPTIONS", "TRACE"})
        if (EqualsNoCase(method, safe))
            return true;
    return false;
}

// The cache key a Location or Content-Location names on the request's host and port, or none.
std::optional<std::string> ReferencedKey(const CWWWRequest& request, std::string_view reference) {
    reference = TrimBlanks(reference);
    if (request.path.size() > request.cacheKey.size() || reference.empty() ||
        reference.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    // The host and port part of the request's own key, as its ":port" only when not 80.
    const std::string_view origin =
        std::string_view(request.cacheKey).substr(0, request.cacheKey.size() - request.path.size());
    constexpr std::string_view kScheme = "http://";
    std::string_view authority = origin;
    std::string path;
    if (reference.size() > kScheme.size() &&
        EqualsNoCase(reference.substr(0, kScheme.size()), kScheme))
        reference.remove_prefix(kScheme.size() - 2);  // keep the "//"
    if (reference.substr(0, 2) == "//") {
        reference.remove_prefix(2);
        const std::size_t slash = reference.find('/');
        authority = reference.substr(0, slash);
        if (authority.size() > 3 && authority.substr(authority.size() - 3) == ":80")
            authority.remove_suffix(3);
        path = slash == std::string_view::npos ? "/" : std::string(reference.substr(slash));
    } else if (reference.front() == '/') {
        path = std::string(reference);
    } else if (reference.find(':') != std::string_view::npos) {
        return std::nullopt;  // another scheme
    } else {
        // Relative to the request's folder.
        path = request.path.substr(0, request.path.rfind('/') + 1) + std::string(reference);
    }
    if (!EqualsNoCase(authority, origin))
        return std::nullopt;
    return std::string(origin) + path;
}

}  // namespace

std::vector<std::string> InvalidatedKeys(const CWWWRequest& request,
                                         const CWWWResponse& response) {
    std::vector<std::string> keys;
    if (IsSafeMethod(request.method) || response.code < 200 || response.code >= 400 ||
        request.cacheKey.empty())
        return keys;
    keys.push_back(request.cacheKey);
    for (std::string_view name : {"Location", "Content-Location"}) {
        if (!response.headers.Contains(name))
            continue;
        const std::optional<std::string> key = ReferencedKey(request, response.headers.Get(name));
        if (key && std::find(keys.begin(), keys.end(), *key) == keys.end())
            keys.push_back(*key);
    }
    return keys;
}

bool IsStorableResponse(const CWWWRequest& request, const CWWWResponse& response) {
    const CHeaderList& in = request.headers;
    const CHeaderList& out = response.headers;
    // A user's credentials: only what the server says may be shared (RFC 9111 section 3.5).
    if (in.Contains("Authorization") &&
        !HasDirective(out, "Cache-Control", {"public", "must-revalidate", "s-maxage"}))
        return false;
    // Cookies mark one user's page unless the server itself says how long it may be reused,
    // or that anyone may have it; a heuristic lifetime never stands for that.
    if ((in.Contains("Cookie") || out.Contains("Set-Cookie") || out.Contains("Set-Cookie2")) &&
        !HasDirective(out, "Cache-Control", {"public"}) && !ExplicitLifetime(out, 0))
        return false;
    // A qualified private="Field" keeps only those fields from the store (StoredHead.h).
    if (HasBareDirective(out, "Cache-Control", {"private"}) ||
        HasDirective(out, "Cache-Control", {"no-store"}) || PragmaForbidsCache(out))
        return false;
    if (!VariesOnlyByEncoding(out))
        return false;
    // A chunked body is kept decoded (CCacheDownload); a length beside it would frame the
    // body another way, and any other transfer coding would be kept undone.
    if (out.Contains("Transfer-Encoding"))
        return IsChunkedAlone(out) && !out.Contains("Content-Length");
    std::uint64_t length = 0;
    switch (GetContentLength(out, length)) {
    case EContentLength::absent: return true;
    case EContentLength::valid: return length <= std::numeric_limits<DWORD>::max();
    case EContentLength::invalid: return false;
    }
    return false;
}

bool IsHeadRequest(const CWWWRequest& request) { return EqualsNoCase(request.method, "HEAD"); }

bool OutlivesRecheck(const CHeaderList& headers, std::int64_t recheckPeriod, std::int64_t now) {
    if (HasBareDirective(headers, "Cache-Control", {"no-cache"}) ||
        HasDirective(headers, "Cache-Control", {"no-store"}) || PragmaForbidsCache(headers))
        return false;
    const std::optional<std::int64_t> lifetime = ExplicitLifetime(headers, now);
    if (!lifetime)
        return !HasDirective(headers, "Cache-Control", {"must-revalidate", "proxy-revalidate"});
    return *lifetime >= recheckPeriod;
}

std::string StoredContentType(const CHeaderList& headers, std::string_view requestPath) {
    return headers.Contains("Content-Type") ? headers.Get("Content-Type")
                                            : GetMimeType(requestPath);
}

bool IsServerFailure(DWORD code) {
    return code == 500 || code == 502 || code == 503 || code == 504;
}

SResponseDecision DecideResponse(ECacheState state, bool considered, const CWWWRequest& request,
                                 const CWWWResponse& response, const SStoreConditions& store,
                                 bool staleOnError) {
    SResponseDecision decision;
    decision.state = state;
    decision.considered = considered;
    bool outOfDate = false;  // the copy the response is about goes
    if (response.code == kCodeOK && IsHeadRequest(request)) {
        // Its head goes into the copy only when a copy of it could be served to anyone.
        const bool matches = considered && store.headAnswer == EHeadAnswer::matches &&
                             IsStorableResponse(request, response);
        decision.state = matches ? kCacheServe : kCacheFetch;
        decision.confirmed = matches;
        outOfDate = considered && store.headAnswer == EHeadAnswer::differs;
        decision.considered = false;
    } else if (response.code == kCodeOK) {
        decision.state = kCacheFetch;
    } else if (response.code == kCodeNotModified) {
        if (state == kCacheRevalidate) {
            decision.state = kCacheServe;
            decision.confirmed = true;
            decision.dropCopy = !store.copyHasHead &&
                                !OutlivesRecheck(response.headers, store.recheckPeriod, store.now);
        } else if (state == kCachePassConditional)
            decision.state = kCacheNotModified;
        decision.considered = false;
    } else {
        decision.unhandledCode = true;
        decision.state = kCacheFetch;
        decision.considered = false;
        decision.stale =
            state == kCacheRevalidate && staleOnError && IsServerFailure(response.code);
    }

    if (decision.state == kCacheNotModified) {
        decision.action = EResponseAction::notModified;
    } else if (decision.state == kCacheServe) {
        decision.action = EResponseAction::serveCached;
    } else {
        decision.action = EResponseAction::relay;
        decision.store =
            decision.considered && store.enabled && IsStorableResponse(request, response);
        // The server has answered anew: a copy that cannot be replaced is out of date.
        decision.dropCopy =
            outOfDate || (decision.considered && response.code == kCodeOK && !decision.store);
        decision.head =
            BuildRelayedResponseHead(response.version, response.code, response.reason,
                                     response.headers, response.connection);
    }
    return decision;
}

std::string BuildNotModifiedAnswer(const CHeaderList* headers, std::int64_t now) {
    std::string answer = kUseCachedCopyResponse;
    if (!headers)
        return answer;
    answer.resize(answer.size() - 2);  // the blank line comes last
    CHeaderList fields;
    fields.Add("Date", FormatHTTPDate(now));
    constexpr std::string_view kKept[] = {"ETag", "Cache-Control", "Expires", "Vary",
                                          "Content-Location"};
    for (const CHeaderList::Entry& entry : headers->Entries())
        for (std::string_view name : kKept)
            if (EqualsNoCase(entry.first, name))
                fields.Add(entry.first, entry.second);
    return answer + fields.Format() + "\r\n";
}
