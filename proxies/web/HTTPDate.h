#pragma once
// HTTP dates: the three forms browsers and servers write, read into a time, and the one form
// the proxy writes. Times are seconds since 1970-01-01 00:00:00 UTC; every date is GMT, read
// and written as UTC with the English day and month names, whatever the machine's time zone
// and locale.

#include <cstdint>
#include <string>
#include <string_view>

// Reads the three forms HTTP has written dates in (RFC 9110 section 5.6.7), each exactly as
// the form lays it out, every separator and field width checked:
//   "Sun, 06 Nov 1994 08:49:37 GMT"   the preferred form;
//   "Sunday, 06-Nov-94 08:49:37 GMT"  the obsolete RFC 850 form: a two-digit year is in this
//                                     century, or in the last when that would lie more than
//                                     50 years ahead (as RFC 9110 asks);
//   "Sun Nov  6 08:49:37 1994"        ANSI C's asctime form (a day below 10 after a space).
// Day names, month names and the zone are the English ones in any case; the zone is "GMT"
// and nothing else. After the date only blanks may follow, or a ";" and whatever comes after
// it (parameters old browsers add to If-Modified-Since). The date is valid, and `time` set,
// when the year is 1900-3000, the day 1-31, the hour 0-23 and minute and second 0-59 (a day
// past the month's end counts on into the next month). The day name is not checked against
// the date.
bool ParseHTTPDate(std::string_view text, std::int64_t& time);

// "Sun, 06 Nov 1994 08:49:37 GMT" for `time` (years 1-9999; earlier and later times are
// written as the first or last second of that range).
std::string FormatHTTPDate(std::int64_t time);
