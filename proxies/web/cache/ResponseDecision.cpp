#include "proxies/web/cache/ResponseDecision.h"

#include "proxies/web/cache/Freshness.h"
#include "proxies/web/MimeTypes.h"
#include "proxies/web/ResponseHead.h"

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

}  // namespace

bool IsStorableResponse(const CWWWRequest& request, const CWWWResponse& response) {
    const CHeaderList& in = request.headers;
    const CHeaderList& out = response.headers;
    if (in.Contains("Authorization") || in.Contains("Cookie") || out.Contains("Set-Cookie") ||
        out.Contains("Set-Cookie2"))
        return false;
    if (HasDirective(out, "Cache-Control", {"private", "no-store", "no-cache"}) ||
        HasDirective(out, "Pragma", {"no-cache"}))
        return false;
    if (out.Contains("Transfer-Encoding") || out.Contains("Content-Encoding") ||
        !VariesOnlyByEncoding(out))
        return false;
    std::uint64_t length = 0;
    switch (GetContentLength(out, length)) {
    case EContentLength::absent: return true;
    case EContentLength::valid: return length <= std::numeric_limits<DWORD>::max();
    case EContentLength::invalid: return false;
    }
    return false;
}

bool OutlivesRecheck(const CHeaderList& headers, std::int64_t recheckPeriod, std::int64_t now) {
    if (HasDirective(headers, "Cache-Control", {"no-cache", "no-store"}) ||
        HasDirective(headers, "Pragma", {"no-cache"}))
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

SResponseDecision DecideResponse(ECacheState state, bool considered, const CWWWRequest& request,
                                 const CWWWResponse& response, const SStoreConditions& store) {
    SResponseDecision decision;
    decision.state = state;
    decision.considered = considered;
    if (response.code == kCodeOK) {
        decision.state = kCacheFetch;
    } else if (response.code == kCodeNotModified) {
        if (state == kCacheRevalidate) {
            decision.state = kCacheServe;
            decision.dropCopy = !OutlivesRecheck(response.headers, store.recheckPeriod, store.now);
        } else if (state == kCachePassConditional)
            decision.state = kCacheNotModified;
        decision.considered = false;
    } else {
        decision.unhandledCode = true;
        decision.state = kCacheFetch;
        decision.considered = false;
    }

    if (decision.state == kCacheNotModified) {
        decision.action = EResponseAction::notModified;
    } else if (decision.state == kCacheServe) {
        decision.action = EResponseAction::serveCached;
    } else {
        decision.action = EResponseAction::relay;
        decision.store = decision.considered && store.enabled &&
                         IsStorableResponse(request, response) &&
                         OutlivesRecheck(response.headers, store.recheckPeriod, store.now);
        // The server has answered anew: a copy that cannot be replaced is out of date.
        decision.dropCopy = decision.considered && response.code == kCodeOK && !decision.store;
        decision.head =
            BuildRelayedResponseHead(response.version, response.code, response.reason,
                                     response.headers);
    }
    return decision;
}
