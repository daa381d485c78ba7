// Feeds arbitrary bytes to the web proxy's response handling as a server would send them:
// collected in pieces, parsed, and decided on under each cache state.
// Besides crashes it checks that the head the client gets is well formed whatever the server
// sent (no header line can be added, the head ends at its only blank line), that the
// collector never holds more than its cap, that only a storable 200 is stored, that the
// lifetime a response gives is never negative nor above the recheck period the cache allows,
// that a 304 drops a copy only when it has no head to keep a shorter lifetime in, and that a
// stale copy stands in only for a server failure to the cache's own recheck; that no header of
// the server's connection reaches the client, and that the body's length is the one its
// Content-Length declares, when that is what ends it.

#include "WebHeadChecks.h"
#include "proxies/web/ResponseCollector.h"
#include "proxies/web/ResponseHead.h"
#include "proxies/web/WWWResponse.h"
#include "proxies/web/cache/CacheCheck.h"
#include "proxies/web/cache/Freshness.h"
#include "proxies/web/cache/ResponseDecision.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t piece = 1 + data[0] % 251;
    const bool considered = data[1] & 1;
    const bool storing = data[1] & 2;
    const bool staleOnError = storing;  // any bit will do: each is set in half the inputs
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    CResponseCollector collector;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        collector.Append(input.data() + at, std::min(piece, input.size() - at));
        Require(collector.GetHead().size() <= CResponseCollector::kMaxHeadSize);
    }
    if (collector.GetState() != CResponseCollector::complete) {
        const std::string received = collector.TakeReceived();
        Require(received.size() <= input.size());
        Require(collector.GetState() == CResponseCollector::tooLarge || received == input);
        return 0;
    }
    const std::string_view head = collector.GetHead();
    Require(collector.TakeBody().size() + head.size() == input.size());

    CWWWResponse response;
    ParseResponse(head, response);
    Require(!response.headers.Contains("Connection"));
    for (const CHeaderList::Entry& entry : response.headers.Entries()) {
        Require(!entry.first.empty());
        Require(entry.first.find_first_of(":\r\n") == std::string::npos);
        // A name is what it names: no blank before it or before its colon.
        for (char edge : {entry.first.front(), entry.first.back()})
            Require(edge != ' ' && edge != '\t');
        Require(entry.second.find_first_of("\r\n") == std::string::npos);
    }
    Require(ResponseBodyLength(response, true) == 0);
    if (const std::optional<std::uint64_t> length = ResponseBodyLength(response, false);
        length && *length != 0) {
        std::uint64_t declared = 0;
        Require(GetContentLength(response.headers, declared) == EContentLength::valid &&
                declared == *length && !response.headers.Contains("Transfer-Encoding"));
    }
    CWWWRequest request;
    request.method = "GET";
    request.path = "/x";
    // A recheck period of 0 to 63 days, at a fixed time.
    const SStoreConditions store{storing, std::int64_t{data[1] >> 2} * 86400, 1700000000};
    const std::optional<std::int64_t> lifetime = ExplicitLifetime(response.headers, store.now);
    Require(!lifetime || *lifetime >= 0);
    const std::int64_t allowed = FreshnessLifetime(response.headers, store.now, store.recheckPeriod);
    Require(allowed >= 0 && allowed <= store.recheckPeriod);
    const bool outlives = OutlivesRecheck(response.headers, store.recheckPeriod, store.now);
    Require(!outlives || !lifetime || *lifetime >= store.recheckPeriod);
    SStoreConditions withHead = store;
    withHead.copyHasHead = true;
    Require(!DecideResponse(kCacheRevalidate, considered, request, response, withHead).dropCopy ||
            response.code == 200);
    for (ECacheState state :
         {kCacheFetch, kCacheServe, kCacheNotModified, kCacheRevalidate, kCachePassConditional}) {
        const SResponseDecision decision =
            DecideResponse(state, considered, request, response, store, staleOnError);
        Require(!(decision.store && decision.dropCopy));
        // A stale copy stands in for a failed recheck only, and the failure is never stored.
        Require(!decision.stale || (state == kCacheRevalidate && staleOnError &&
                                    IsServerFailure(response.code) && !decision.store &&
                                    decision.action == EResponseAction::relay));
        if (decision.action == EResponseAction::relay) {
            CheckHead(decision.head);
            CWWWResponse relayed;
            ParseResponse(decision.head, relayed);
            for (const CHeaderList::Entry& entry : relayed.headers.Entries())
                Require(EqualsNoCase(entry.first, "Proxy-Connection") ||
                        EqualsNoCase(entry.first, "Content-Length") ||
                        EqualsNoCase(entry.first, "Transfer-Encoding") ||
                        !IsConnectionHeader(entry.first, response.connection));
            Require(!decision.store || (response.code == 200 && considered && storing &&
                                        IsStorableResponse(request, response)));
        }
    }
    return 0;
}
