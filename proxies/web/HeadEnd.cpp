/*
 * Finds where an HTTP head ends by searching from `from` for both empty-line terminators and
 * keeping the earlier end.
 */
#include "proxies/web/HeadEnd.h"

#include <algorithm>

namespace {

constexpr std::string_view kEndAfterLF = "\n\n";
constexpr std::string_view kEndAfterCRLF = "\n\r\n";
static_assert(kHeadEndOverlap == kEndAfterCRLF.size() - 1);

}  // namespace

std::size_t FindHeadTerminator(std::string_view data, std::size_t from) {
    std::size_t end = 0;
    for (std::string_view terminator : {kEndAfterLF, kEndAfterCRLF}) {
        const std::size_t at = data.find(terminator, from);
        if (at != std::string_view::npos) {
            const std::size_t candidate = at + terminator.size();
            // 0 means nothing has been found yet, and any real end is at least 2. For "A\r\n\r\n"
            // only "\n\r\n" matches, at 2, giving 5.
            end = end == 0 ? candidate : std::min(end, candidate);
        }
    }
    return end;
}
