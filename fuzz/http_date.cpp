// Reads arbitrary text as an HTTP date; a date that reads is written and must read back as
// the same time. The first eight bytes, taken as a time, are written and read back too, and
// then one character of the written date, a separator or a letter of the zone, is changed to
// the ninth byte: the date must then no longer read, unless the byte is the same character
// (a letter of the zone in another case).

#include "proxies/web/HTTPDate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int64_t time = 0;
    if (ParseHTTPDate(text, time)) {
        std::int64_t again = 0;
        if (!ParseHTTPDate(FormatHTTPDate(time), again) || again != time)
            std::abort();
    }
    if (size >= 8) {
        std::int64_t any = 0;
        std::memcpy(&any, data, sizeof any);
        // Years 1900-3000 read back; the others only have to be written.
        const std::string written = FormatHTTPDate(any);
        std::int64_t back = 0;
        if (any >= -2208988800 && any <= 32535215999 && (!ParseHTTPDate(written, back) || back != any))
            std::abort();
        if (size >= 10) {
            // "Sun, 06 Nov 1994 08:49:37 GMT": separators, then the zone's letters.
            constexpr std::size_t kChecked[] = {3, 4, 7, 11, 16, 19, 22, 25, 26, 27, 28};
            const std::size_t at = kChecked[data[8] % std::size(kChecked)];
            const char was = written[at];
            std::string changed = written;
            changed[at] = static_cast<char>(data[9]);
            const bool same = changed[at] == was ||
                              (at >= 26 && (changed[at] | 0x20) == (was | 0x20));
            if (ParseHTTPDate(changed, back) != (same && ParseHTTPDate(written, back)))
                std::abort();
        }
    }
    return 0;
}
