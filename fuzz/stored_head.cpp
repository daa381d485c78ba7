// Reads arbitrary bytes as a cache head file. A head that reads is written again and must read
// back the same, serving it and updating it from itself must not fail, and a HEAD's answer
// with its own headers describes it.

#include "Require.h"
#include "proxies/web/cache/StoredHead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<SStoredHead> head = ParseStoredHead(text);
    if (!head)
        return 0;
    const std::optional<std::string> written = FormatStoredHead(*head);
    Require(written.has_value() && *written == text);

    const std::string served = BuildStoredResourceHead(*head, StoredCurrentAge(*head, 0), head->size);
    Require(served.size() >= 4 && served.ends_with("\r\n\r\n"));

    // A HEAD's answer that repeats the head matches it, unless its length is not the body's.
    std::uint64_t length = 0;
    const EContentLength lengthKind = GetContentLength(head->headers, length);
    Require(HeadAnswerMatches(*head, head->headers) ==
            (lengthKind == EContentLength::absent ||
             (lengthKind == EContentLength::valid && length == head->size)));

    CWWWResponse notModified;
    notModified.version = head->version;
    notModified.code = 304;
    notModified.headers = head->headers;
    SStoredHead updated = *head;
    UpdateStoredHead(updated, notModified, head->requestTime, head->responseTime);
    Require(updated.key == head->key && updated.size == head->size);
    return 0;
}
