#include "proxies/web/HTTPDate.h"

#include "foundation/Format.h"
#include "proxies/web/WWWTexts.h"

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono;

constexpr const char* kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kShortDayNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr const char* kMonthTitles[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayTitles[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr const char* kLongDayNames[7] = {"sunday", "monday", "tuesday", "wednesday",
                                          "thursday", "friday", "saturday"};

// The first and last second FormatHTTPDate writes: 0001-01-01 00:00:00, 9999-12-31 23:59:59.
constexpr std::int64_t kFirstSecond = -62135596800;
constexpr std::int64_t kLastSecond = 253402300799;

struct SDateFields {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a date form by form, each character where the form puts it.
class CDateCursor {
public:
    explicit CDateCursor(std::string_view text) : m_text(text) {}

    bool Literal(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    // Exactly `count` digits.
    bool Digits(std::size_t count, unsigned& value) {
        if (m_text.size() - m_at < count)
            return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_at + i];
            if (!IsDigit(c))
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        m_at += count;
        return true;
    }
    // One of `names` (lower case), in any case; `index` receives its place.
    template <std::size_t N>
    bool Name(const char* const (&names)[N], unsigned& index) {
        for (unsigned i = 0; i < N; ++i) {
            if (Word(names[i])) {
                index = i;
                return true;
            }
        }
        return false;
    }
    // `lowerWord` in any case.
    bool Word(std::string_view lowerWord) {
        if (m_text.size() - m_at < lowerWord.size())
            return false;
        for (std::size_t k = 0; k < lowerWord.size(); ++k)
            if (Lower(m_text[m_at + k]) != lowerWord[k])
                return false;
        m_at += lowerWord.size();
        return true;
    }
    // "hh:mm:ss", two digits each.
    bool TimeOfDay(SDateFields& f) {
        return Digits(2, f.hour) && Literal(':') && Digits(2, f.minute) && Literal(':') &&
               Digits(2, f.second);
    }
    bool Month(SDateFields& f) {
        unsigned index = 0;
        if (!Name(kMonthNames, index))
            return false;
        f.month = index + 1;
        return true;
    }
    // Nothing follows but blanks, or a ";" that starts parameters some browsers add to
    // If-Modified-Since ("; length=1234").
    bool AtEnd() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
        return m_at == m_text.size() || m_text[m_at] == ';';
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// The two forms that start with the day name and a comma and end in the zone:
//   "Sun, 06 Nov 1994 08:49:37 GMT"   (short day names, blanks, a four-digit year);
//   "Sunday, 06-Nov-94 08:49:37 GMT"  (long day names, dashes, a two-digit year: in this
//                                     century, or the last when that would lie more than 50
//                                     years ahead).
template <std::size_t N>
std::optional<SDateFields> ReadDayFirst(std::string_view text, const char* const (&dayNames)[N],
                                        char separator, std::size_t yearDigits) {
    CDateCursor at(text);
    SDateFields f;
    unsigned day = 0;
    if (!(at.Name(dayNames, day) && at.Literal(',') && at.Literal(' ') && at.Digits(2, f.day) &&
          at.Literal(separator) && at.Month(f) && at.Literal(separator) &&
          at.Digits(yearDigits, f.year) && at.Literal(' ') && at.TimeOfDay(f) &&
          at.Literal(' ') && at.Word("gmt") && at.AtEnd()))
        return std::nullopt;
    if (yearDigits == 2) {
        const int thisYear =
            static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
        int full = thisYear / 100 * 100 + static_cast<int>(f.year);
        if (full > thisYear + 50)
            full -= 100;
        f.year = static_cast<unsigned>(full);
    }
    return f;
}

// "Sun Nov  6 08:49:37 1994": a day below 10 has a space before it instead of a 0.
std::optional<SDateFields> ReadAsctime(std::string_view text) {
    CDateCursor at(text);
    SDateFields f;
    unsigned day = 0;
    if (!at.Name(kShortDayNames, day) || !at.Literal(' ') || !at.Month(f) || !at.Literal(' '))
        return std::nullopt;
    if (!(at.Literal(' ') ? at.Digits(1, f.day) : at.Digits(2, f.day)))
        return std::nullopt;
    if (at.Literal(' ') && at.TimeOfDay(f) && at.Literal(' ') && at.Digits(4, f.year) &&
        at.AtEnd())
        return f;
    return std::nullopt;
}

}  // namespace

bool ParseHTTPDate(std::string_view text, std::int64_t& time) {
    std::optional<SDateFields> fields = ReadDayFirst(text, kShortDayNames, ' ', 4);
    if (!fields)
        fields = ReadDayFirst(text, kLongDayNames, '-', 2);
    if (!fields)
        fields = ReadAsctime(text);
    if (!fields)
        return false;
    const SDateFields& f = *fields;
    if (f.year < 1900 || f.year > 3000 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 ||
        f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    // A day past the month's end counts on into the next month, as a calendar sum does.
    const sys_days date = sys_days(year(static_cast<int>(f.year)) / month(f.month) / 1) +
                          days(f.day - 1);
    time = date.time_since_epoch().count() * 86400LL + f.hour * 3600LL + f.minute * 60LL +
           f.second;
    return true;
}

std::string FormatHTTPDate(std::int64_t time) {
    if (time < kFirstSecond)
        time = kFirstSecond;
    if (time > kLastSecond)
        time = kLastSecond;
    const sys_seconds moment{seconds(time)};
    const sys_days date = floor<days>(moment);
    const year_month_day ymd(date);
    const hh_mm_ss<seconds> clock(moment - date);
    return FormatText(kHTTPDateFormat, kDayTitles[weekday(date).c_encoding()],
                      static_cast<unsigned>(ymd.day()),
                      kMonthTitles[static_cast<unsigned>(ymd.month()) - 1],
                      static_cast<int>(ymd.year()), static_cast<unsigned>(clock.hours().count()),
                      static_cast<unsigned>(clock.minutes().count()),
                      static_cast<unsigned>(clock.seconds().count()));
}
