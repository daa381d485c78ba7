/*
 * Checks ParseHTTPDate and FormatHTTPDate against the three HTTP date forms: IMF-fixdate, RFC 850
 * with two-digit years, and asctime. Parsing yields seconds since 1970 in UTC. It is strict about
 * separators, field widths, names and the GMT zone, and allows only trailing blanks or a ';' with
 * parameters after the date. A failed parse leaves the output untouched. Formatting writes
 * IMF-fixdate, stays within years 1 to 9999, ignores the local time zone, and reads back to the
 * same time.
 */
#include "proxies/web/HTTPDate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Seconds since 1970 of the dates below, worked out by hand: 1994-11-06 08:49:37 UTC is
// 784111777; a hundred years later 36525 days (25 leap days) more.
constexpr std::int64_t kNov6th1994 = 784111777;
constexpr std::int64_t kDay = 86400;

// Wraps the out-parameter in an optional so that a failure compares unequal to every time. -1 is a
// valid time, one second before 1970, so it cannot mark failure.
std::optional<std::int64_t> Parse(const std::string& text) {
    std::int64_t time = -1;
    if (!ParseHTTPDate(text, time))
        return std::nullopt;
    return time;
}

TEST(HTTPDateTest, ThreeForms) {
    EXPECT_EQ(Parse("Sun, 06 Nov 1994 08:49:37 GMT"), kNov6th1994);
    EXPECT_EQ(Parse("Sunday, 06-Nov-94 08:49:37 GMT"), kNov6th1994);
    EXPECT_EQ(Parse("Sun Nov  6 08:49:37 1994"), kNov6th1994);
    // In asctime a one-digit day is padded with a space, and a two-digit day fills both places.
    EXPECT_EQ(Parse("Wed Nov 16 08:49:37 1994"), kNov6th1994 + 10 * kDay);
    // A signed 32-bit seconds count ends in 2038, so reaching 2094 shows the parser uses 64-bit
    // times.
    EXPECT_EQ(Parse("Sat, 06 Nov 2094 08:49:37 GMT"), kNov6th1994 + 36525 * kDay);
    EXPECT_EQ(Parse("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    // Dates before 1970 give negative times: 70 years with 17 leap days is 25567 days, and 25567 *
    // 86400 = 2208988800.
    EXPECT_EQ(Parse("Mon, 01 Jan 1900 00:00:00 GMT"), -2208988800);
    // Names and the zone in any case; the day name need not be the date's.
    EXPECT_EQ(Parse("THU, 06 NOV 1994 08:49:37 gMT"), kNov6th1994);
    EXPECT_EQ(Parse("SUNDAY, 06-nOv-94 08:49:37 gmt"), kNov6th1994);
    EXPECT_EQ(Parse("mon nov  6 08:49:37 1994"), kNov6th1994);
    // Blanks after the date, or parameters after a ";".
    EXPECT_EQ(Parse("Sun, 06 Nov 1994 08:49:37 GMT; length=12"), kNov6th1994);
    EXPECT_EQ(Parse("Sun, 06 Nov 1994 08:49:37 GMT \t"), kNov6th1994);
    EXPECT_EQ(Parse("Sun Nov  6 08:49:37 1994;x"), kNov6th1994);
}

TEST(HTTPDateTest, CenturyOfTwoDigitYears) {
    // This century, unless that lies more than 50 years ahead: the last one.
    const std::time_t now = std::time(nullptr);
    const int thisYear = std::gmtime(&now)->tm_year + 1900;
    for (int ahead : {-60, -1, 0, 1, 49, 50, 51, 99}) {
        const int year = thisYear + ahead;
        // At ahead 51 the two digits name a year more than 50 ahead, so the previous century is
        // meant. At ahead -60, this century's reading would lie 40 years ahead, which is within
        // 50, so year + 100 is expected. Both 50 and -49 stay as they are.
        const int expected = ahead > 50 ? year - 100 : ahead < -49 ? year + 100
                                                                   : year;
        char rfc850[64], fixdate[64];
        std::snprintf(rfc850, sizeof rfc850, "Sunday, 06-Nov-%02d 08:49:37 GMT", year % 100);
        // The four-digit form is the reference: both texts must give the same time, or both must
        // fail.
        std::snprintf(fixdate, sizeof fixdate, "Sun, 06 Nov %04d 08:49:37 GMT", expected);
        EXPECT_EQ(Parse(rfc850), Parse(fixdate)) << rfc850;
    }
    EXPECT_EQ(Parse("Sunday, 06-Nov-94 08:49:37 GMT"), kNov6th1994);
}

TEST(HTTPDateTest, InvalidDates) {
    // Each text must be refused and must leave the output at 12345. The cases cover truncation,
    // hour 24, minute or second 60, day 0 or 32, years outside 1900 to 3000, non-digits, leading
    // blanks, over-long numbers, and wrong zones, separators or widths.
    for (const char* text : {
             "",
             "Sun",
             "Sun,",
             "Sun, 06 Nov 1994",
             "Sun, 06 Nov 1994 08:49:3",
             "Sun, 06 Foo 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:60:37 GMT",
             "Sun, 06 Nov 1994 08:49:60 GMT",
             "Sun, 00 Nov 1994 08:49:37 GMT",
             "Sun, 32 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 1899 08:49:37 GMT",
             "Sun, 06 Nov 3001 08:49:37 GMT",
             "Sun, 0x Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 19a4 08:49:37 GMT",
             "Sun, 06 Nov -994 08:49:37 GMT",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "Sun Foo  6 08:49:37 1994",
             "Sun Nov  6 24:49:37 1994",
             "Sun Nov  6 08:49:37 199",
             "Sunday, 06-Nov-94 24:49:37 GMT",
             "Sunday, 06-Foo-94 08:49:37 GMT",
             "Sunday, 06-November-94 08:49:37 GMT",
             "Sunday, 06-Nov-94",
             "Sunday, 06-Nov-94 08:49",
             "Sunday, 06--94 08:49:37 GMT",
             " Sunday, 06-Nov-94 08:49:37 GMT",
             "Sunday, 0000000000006-Nov-94 08:49:37 GMT",
             "Sunday,06-Nov-94 08:49:37",
             "Sunday, 06-Nov-94 4294967296:49:37 GMT",
             // The zone is GMT, and only GMT.
             "Thu, 18 Aug 2050 02:01:18 UTC",
             "Thu, 18 Aug 2050 02:01:18 AEST",
             "Thu, 18 Aug 2050 02:01:18",
             "Thu, 18 Aug 2050 02:01:18 GMT+1",
             "Thu, 18 Aug 2050 02:01:18 +0000",
             "Sunday, 06-Nov-94 08:49:37",
             "Sunday, 06-Nov-94 08:49:37 UTC",
             "Sun Nov  6 08:49:37 1994 GMT",
             // Separators and widths as the forms have them.
             "Thu, 18 Aug 50 02:01:18 GMT",
             "Thu 18 Aug 2050 02:01:18 GMT",
             "Thu, 18  Aug  2050 02:01:18 GMT",
             "Thu, 18-Aug-2050 02:01:18 GMT",
             "Thu, 18 Aug 2050 02.01.18 GMT",
             "Thu, 18 Aug 2050 2:01:18 GMT",
             "Thu,18 Aug 2050 02:01:18 GMT",
             "Thu, 18 Aug 2050 02:01:18GMT",
             "02.01.18 GMT",
             "Thursday, 18-Aug-2050 02:01:18 GMT",
             "Thursday, 18 Aug 50 02:01:18 GMT",
             "Thursday, 8-Aug-50 02:01:18 GMT",
             "Sun Nov 6 08:49:37 1994",
             "Sun Nov 06 08:49:37 94",
             "Sun,  Nov  6 08:49:37 1994",
             "Sun Nov  6 08:49:37  1994",
             // Day names are the English ones, whole.
             "Xyz, 06 Nov 1994 08:49:37 GMT",
             "Sund, 06 Nov 1994 08:49:37 GMT",
             "Sun, 06-Nov-94 08:49:37 GMT",
             "Sunday, 06 Nov 1994 08:49:37 GMT",
             // Anything else after the date.
             "Sun, 06 Nov 1994 08:49:37 GMT extra",
             "Sun Nov  6 08:49:37 1994 extra",
             "Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT",
         }) {
        std::int64_t time = 12345;
        EXPECT_FALSE(ParseHTTPDate(text, time)) << text;
        EXPECT_EQ(time, 12345) << text;
    }
}

// 3000 is the last year accepted. Days up to 31 are not checked against the month: 31 Feb 1994 is
// three days past 28 Feb, giving 3 Mar.
TEST(HTTPDateTest, BoundsAndDaysPastTheMonthEnd) {
    EXPECT_TRUE(Parse("Wed, 31 Dec 3000 23:59:59 GMT"));
    EXPECT_EQ(Parse("Mon, 31 Feb 1994 00:00:00 GMT"), Parse("Thu, 03 Mar 1994 00:00:00 GMT"));
}

TEST(HTTPDateTest, Writing) {
    EXPECT_EQ(FormatHTTPDate(kNov6th1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHTTPDate(-2208988800), "Mon, 01 Jan 1900 00:00:00 GMT");
    EXPECT_EQ(FormatHTTPDate(kNov6th1994 + 36525 * kDay), "Sat, 06 Nov 2094 08:49:37 GMT");
    // 2000 is a leap year because it is divisible by 400.
    EXPECT_EQ(FormatHTTPDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(FormatHTTPDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    // Times beyond the writable range are clamped: INT64_MAX writes the last second of 9999, and
    // INT64_MIN the first second of year 1.
    EXPECT_EQ(FormatHTTPDate(INT64_MAX), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(FormatHTTPDate(INT64_MIN), "Mon, 01 Jan 0001 00:00:00 GMT");
    // What is written reads back as the same time.
    for (std::int64_t t : {std::int64_t{0}, kNov6th1994, std::int64_t{4102444799},
                           std::int64_t{-2208988800}, std::int64_t{32503680000}}) {
        EXPECT_EQ(Parse(FormatHTTPDate(t)), t) << t;
    }
}

// Neither parsing nor formatting may depend on local time. TZ is set to two non-UTC zones, one
// with a half-hour offset, then restored, or unset if it was absent before. tzset makes each
// change take effect.
TEST(HTTPDateTest, TimeZoneDoesNotMatter) {
    const char* old = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid after the next
    // setenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(Parse("Sun, 06 Nov 1994 08:49:37 GMT"), kNov6th1994);
    EXPECT_EQ(FormatHTTPDate(kNov6th1994), "Sun, 06 Nov 1994 08:49:37 GMT");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(Parse("Sun Nov  6 08:49:37 1994"), kNov6th1994);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
