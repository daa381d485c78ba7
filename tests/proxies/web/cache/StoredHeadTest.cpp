/*
 * Checks how a cached response head is kept. It is built from an origin response with hop-by-hop
 * fields and the fields its Connection value names dropped. A 304 is merged into it, and the head
 * is written to and read back from a line-based file text. When a hit is served, it is rendered
 * with a computed age and length. The helpers build responses with a chosen header order and
 * flatten header lists into ordered pairs, so the expectations check order and duplicates as well
 * as content. kFile is one well-formed head file that several tests parse, format back, or damage
 * one piece at a time.
 */
#include "proxies/web/cache/StoredHead.h"

#include "proxies/web/HTTPDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a response whose codeText follows the code; any code but 200 gets the reason "Not
// Modified", so only 200 and 304 suit it. Headers are added in the given order, duplicates and
// name case kept, and the Connection value is held apart in `connection`.
CWWWResponse Response(DWORD code, std::vector<std::pair<std::string, std::string>> headers,
                      std::string connection = {}) {
    CWWWResponse response;
    response.version = "HTTP/1.1";
    response.code = code;
    response.codeText = std::to_string(code);
    response.reason = code == 200 ? "OK" : "Not Modified";
    for (auto& [name, value] : headers)
        response.headers.Add(name, value);
    response.connection = std::move(connection);
    return response;
}

// Copies the entries in list order with their name case, so a comparison also checks order and
// duplicate fields.
std::vector<std::pair<std::string, std::string>> Entries(const CHeaderList& headers) {
    return {headers.Entries().begin(), headers.Entries().end()};
}

// A preamble of key, size and the two times, a blank line, the status line and fields, and a
// closing blank line; X-Empty has an empty value after its ": ".
const char* const kFile =
    "NVH/1\n"
    "Key: h/a\n"
    "Size: 5\n"
    "Request-Time: 100\n"
    "Response-Time: 102\n"
    "\n"
    "HTTP/1.1 200 OK\n"
    "Date: Sun, 06 Nov 1994 08:49:37 GMT\n"
    "ETag: \"v1\"\n"
    "X-Empty: \n"
    "\n";

}  // namespace

TEST(StoredHeadTest, AStoreKeepsTheEndToEndHeadersAsReceivedAndAddsADate) {
    const CWWWResponse response =
        Response(200,
                 {{"Content-Type", "text/html"}, {"Keep-Alive", "timeout=5"}, {"Content-Security-Policy", "default-src 'self'"}, {"X-Hop", "1"}, {"Proxy-Authenticate", "Basic"}, {"TE", "trailers"}, {"Trailer", "X-T"}, {"Transfer-Encoding", "chunked"}, {"Upgrade", "h2c"}, {"set-cookie2", "kept"}, {"Strict-Transport-Security", "max-age=60"}, {"Content-Length", "5"}, {"x-hop", "2"}, {"Age", "7"}},
                 "keep-alive, X-Hop");
    // Surviving fields keep their arrival order. Keep-Alive, Proxy-Authenticate, TE, Trailer,
    // Transfer-Encoding, Upgrade and both spellings of X-Hop (named by the connection value) are
    // dropped. A Date formatted from the response time 102 is appended because the origin sent
    // none.
    const SStoredHead head = MakeStoredHead(response, "h/a", 100, 102);
    EXPECT_EQ(head.key, "h/a");
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "text/html"},
                  {"Content-Security-Policy", "default-src 'self'"},
                  {"set-cookie2", "kept"},
                  {"Strict-Transport-Security", "max-age=60"},
                  {"Content-Length", "5"},
                  {"Age", "7"},
                  {"Date", FormatHTTPDate(102)}}),
              Entries(head.headers));
    EXPECT_EQ(std::make_tuple(head.version, head.code, head.reason, head.requestTime, head.responseTime),
              std::make_tuple(std::string("HTTP/1.1"), DWORD(200), std::string("OK"),
                              std::int64_t(100), std::int64_t(102)));
    // The origin's own Date stays as it came.
    EXPECT_EQ(MakeStoredHead(Response(200, {{"Date", "then"}}), "k", 1, 2).headers.Get("Date"),
              "then");
}

TEST(StoredHeadTest, FieldsTheCacheControlNamesAreNeitherStoredNorServed) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct SCase {
        const char* cacheControl;
        Fields kept;  // of a=1, B=2, c=3, Set-Cookie: s=1 (and the Cache-Control itself)
    };
    // Names in the quoted list after no-cache or private match case-insensitively; the escaped
    // quote in x\"y stays inside one name; unquoted private=set-cookie names one field; bare
    // no-cache and private name none.
    const SCase cases[] = {
        {"max-age=60", {{"a", "1"}, {"B", "2"}, {"c", "3"}, {"Set-Cookie", "s=1"}}},
        {"no-cache=\"a\", max-age=60", {{"B", "2"}, {"c", "3"}, {"Set-Cookie", "s=1"}}},
        {"max-age=60, No-Cache=\"A, b\"", {{"c", "3"}, {"Set-Cookie", "s=1"}}},
        {"private=set-cookie, no-cache=\"c\"", {{"a", "1"}, {"B", "2"}}},
        {"private=\"x\\\"y, a\"", {{"B", "2"}, {"c", "3"}, {"Set-Cookie", "s=1"}}},
        {"no-cache, private", {{"a", "1"}, {"B", "2"}, {"c", "3"}, {"Set-Cookie", "s=1"}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.cacheControl);
        Fields all = {{"a", "1"}, {"B", "2"}, {"c", "3"}, {"Set-Cookie", "s=1"}};
        all.emplace_back("Cache-Control", c.cacheControl);
        Fields expected = c.kept;
        expected.emplace_back("Cache-Control", c.cacheControl);
        SStoredHead head = MakeStoredHead(Response(200, all), "h/a", 1, 2);
        // The generated Date is removed so each expected list need not carry it.
        head.headers.RemoveAll("Date");
        EXPECT_EQ(Entries(head.headers), expected);
        // A head stored before they were left out is served without them.
        SStoredHead old = head;
        old.headers = CHeaderList();
        for (auto& [name, value] : all)
            old.headers.Add(name, value);
        // With age 0 and length 0, each original field must appear as a whole CRLF-bounded line
        // exactly when the case keeps it.
        const std::string served = BuildStoredResourceHead(old, 0, 0);
        for (const auto& [name, value] : all) {
            const bool kept = std::find(expected.begin(), expected.end(),
                                        std::make_pair(name, value)) != expected.end();
            EXPECT_EQ(served.find("\r\n" + name + ": " + value + "\r\n") != std::string::npos,
                      kept)
                << name;
        }
    }
    // A 304 that names a field takes it out of the stored head; one it brings is left out.
    SStoredHead head = MakeStoredHead(Response(200, {{"a", "1"}, {"c", "3"}}), "h/a", 1, 2);
    // The 304's no-cache list removes a and c from the stored head, and the 304's own c: 4 is not
    // added either.
    UpdateStoredHead(head, Response(304, {{"Cache-Control", "no-cache=\"a, c\""}, {"c", "4"}}), 3,
                     4);
    EXPECT_FALSE(head.headers.Contains("a"));
    EXPECT_FALSE(head.headers.Contains("c"));
}

TEST(StoredHeadTest, AnEncodedCopyKeepsTheAcceptEncodingItWasSentForInItsFile) {
    CHeaderList request;
    request.Add("Accept-Encoding", "gzip");
    // The second field, lower-cased and with stray spaces and a trailing comma, merges with the
    // first into "gzip, br".
    request.Add("accept-encoding", " br ,");
    SStoredHead head = MakeStoredHead(Response(200, {{"Content-Encoding", "gzip"}}), "h/a", 1, 2,
                                      request);
    EXPECT_EQ(head.requestCodings, "gzip, br");
    head.headers.RemoveAll("Date");
    // With Date removed the text is fixed; the Accept-Encoding line follows Response-Time in the
    // preamble.
    const std::optional<std::string> text = FormatStoredHead(head);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "NVH/1\nKey: h/a\nSize: 0\nRequest-Time: 1\nResponse-Time: 2\n"
              "Accept-Encoding: gzip, br\n\nHTTP/1.1 200 OK\nContent-Encoding: gzip\n\n");
    EXPECT_EQ(ParseStoredHead(*text)->requestCodings, "gzip, br");
    // Without a coding, or without the request's Accept-Encoding, there is nothing to keep.
    EXPECT_FALSE(MakeStoredHead(Response(200, {}), "h/a", 1, 2, request).requestCodings);
    EXPECT_FALSE(MakeStoredHead(Response(200, {{"Content-Encoding", "gzip"}}), "h/a", 1, 2)
                     .requestCodings);
    // kFile has no Accept-Encoding line, so a parsed head has no codings.
    EXPECT_FALSE(ParseStoredHead(kFile)->requestCodings);
}

TEST(StoredHeadTest, HeadFilesReadBackWholeAndNothingElseReads) {
    const std::optional<SStoredHead> head = ParseStoredHead(kFile);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->key, "h/a");
    EXPECT_EQ(head->size, 5u);
    EXPECT_EQ(head->requestTime, 100);
    EXPECT_EQ(head->responseTime, 102);
    EXPECT_EQ(head->reason, "OK");
    EXPECT_EQ(head->headers.Get("X-Empty"), "");
    // Formatting the parsed head gives byte-identical text, so order, empty values and the
    // preamble all survive a round trip.
    EXPECT_EQ(FormatStoredHead(*head), std::string(kFile));

    // Each a small damage of kFile (a text replaced by another).
    const std::pair<std::string, std::string> damages[] = {
        {"NVH/1", "NVH/2"},
        {"Key: h/a\n", ""},
        {"Key:", "Key"},
        {"Size: 5", "Size: 05"},
        {"Size: 5", "Size: -5"},
        {"Size: 5", "Size: 4294967296"},
        {"Size: 5", "Size: 99999999999999999999"},
        {"Request-Time: 100\nResponse-Time: 102", "Response-Time: 102\nRequest-Time: 100"},
        {"Request-Time: 100", "Request-Time:100"},
        {"102\n\n", "102\n"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 200"},
        {"HTTP/1.1 200 OK", " 200 OK"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 2000 OK"},
        {"HTTP/1.1 200 OK", "HTTP/1.1 +20 OK"},
        {"ETag: ", "ETag:"},
        {"ETag:", "E Tag:"},
        {"ETag:", ":"},
        {"ETag: \"v1\"\n", "no colon\n"},
        {"X-Empty: \n\n", "X-Empty: \n"},
        {"X-Empty: \n\n", "X-Empty: \n\nmore"},
        {"OK\n", "OK\r\n"},
        {"h/a", std::string("h/\0a", 4)},
    };
    // Each damage replaces the first occurrence of `from`. The damages cover a changed magic line
    // and missing or malformed preamble lines. They include a Size with a leading zero, a sign, or
    // a value of 2^32 or more, and swapped times. They also include a lost separator line, bad
    // status lines, a missing space after a colon and bad field names. The rest are a lost final
    // blank line, trailing text, a CR, and a NUL in the key.
    for (const auto& [from, to] : damages) {
        std::string text = kFile;
        text.replace(text.find(from), from.size(), to);
        EXPECT_FALSE(ParseStoredHead(text)) << to;
    }
    // The same text without its last newline.
    EXPECT_FALSE(ParseStoredHead(std::string(kFile).substr(0, std::string(kFile).size() - 1)));
    EXPECT_FALSE(ParseStoredHead(""));
    // Over the bound, however well formed.
    std::string large = kFile;
    // A 262144-byte value inserted before the final newline keeps the text well formed, so the
    // size alone causes the rejection.
    large.insert(large.size() - 1, "X-Large: " + std::string(262144, 'x') + "\n");
    EXPECT_FALSE(ParseStoredHead(large));

    // Fields a head file cannot hold are not written.
    SStoredHead bad = *head;
    // A newline in the key would add a preamble line of its own, so formatting refuses it.
    bad.key = "h/a\nSize: 1";
    EXPECT_FALSE(FormatStoredHead(bad));
    bad = *head;
    bad.headers.Add("Bad Name", "x");
    EXPECT_FALSE(FormatStoredHead(bad));
    bad = *head;
    bad.headers.Add("X-Line", "a\rb");
    EXPECT_FALSE(FormatStoredHead(bad));
}

TEST(StoredHeadTest, A304ReplacesTheHeadersItCarriesButTheLengthAndTheHopByHopOnes) {
    SStoredHead head = MakeStoredHead(
        Response(200, {{"Date", "old date"}, {"Cache-Control", "max-age=10"}, {"ETag", "\"v1\""}, {"Vary", "Accept-Encoding"}, {"Content-Length", "5"}, {"Age", "9"}, {"X-Multi", "1"}, {"X-Multi", "2"}, {"X-Kept", "k"}}),
        "h/a", 100, 102);
    // The 304's Content-Length, Keep-Alive and X-Conn (named by its connection value) are ignored.
    // Each stored field the 304 names, case-insensitively, goes: here both X-Multi entries. The
    // 304's versions are then appended in its order after the kept fields. The stored Date and Age
    // also go, and a Date formatted from 203 is appended because the 304 brought neither.
    UpdateStoredHead(head,
                     Response(304, {{"Cache-Control", "max-age=60"}, {"Content-Length", "0"}, {"x-multi", "3"}, {"X-Multi", "4"}, {"Keep-Alive", "5"}, {"X-Conn", "c"}, {"Expires", "later"}},
                              "X-Conn"),
                     200, 203);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"ETag", "\"v1\""},
                  {"Vary", "Accept-Encoding"},
                  {"Content-Length", "5"},
                  {"X-Kept", "k"},
                  {"Cache-Control", "max-age=60"},
                  {"x-multi", "3"},
                  {"X-Multi", "4"},
                  {"Expires", "later"},
                  {"Date", FormatHTTPDate(203)}}),
              Entries(head.headers));
    // The update takes the 304's request and response times.
    EXPECT_EQ(std::make_pair(head.requestTime, head.responseTime),
              std::make_pair(std::int64_t(200), std::int64_t(203)));
    // A 304's own Date and Age are kept.
    UpdateStoredHead(head, Response(304, {{"Age", "3"}, {"Date", "its date"}}), 300, 301);
    EXPECT_EQ(head.headers.Get("Age"), "3");
    EXPECT_EQ(head.headers.Get("Date"), "its date");
    // The 304's Date replaces the stored one rather than joining it.
    EXPECT_EQ(head.headers.Count("Date"), 1u);
}

TEST(StoredHeadTest, AHitCarriesItsCurrentAgeAndTheRecordsLength) {
    struct Case {
        std::int64_t date, requestTime, responseTime, now;
        const char* age;
        std::int64_t expected;
    } cases[] = {
        // Resident time only.
        {1000, 1000, 1000, 1030, nullptr, 30},
        // The origin's clock behind: the apparent age counts.
        {900, 1000, 1000, 1000, nullptr, 100},
        // The origin's clock ahead: no negative age.
        {1100, 1000, 1000, 1005, nullptr, 5},
        // An Age header plus the time the response took.
        {1000, 995, 1000, 1010, "20", 35},
        // A larger Age than the apparent age wins; a huge one counts as 2^31.
        {990, 1000, 1000, 1000, "50", 50},
        {1000, 1000, 1000, 1000, "99999999999999999999999", 2147483648LL},
        // An Age that is no number counts for nothing.
        {1000, 1000, 1000, 1000, "ten", 0},
    };
    // Worked case {1000, 995, 1000, 1010, "20"}: the apparent age is max(0, 1000 - 1000) = 0. The
    // corrected Age is 20 plus the 5 s the response took, giving 25. Adding 10 s resident (1010 -
    // 1000) gives 35.
    for (const Case& c : cases) {
        SStoredHead head;
        head.requestTime = c.requestTime;
        head.responseTime = c.responseTime;
        head.headers.Add("Date", FormatHTTPDate(c.date));
        if (c.age != nullptr)
            head.headers.Add("Age", c.age);
        EXPECT_EQ(StoredCurrentAge(head, c.now), c.expected) << c.date << " " << c.now;
    }

    SStoredHead head = *ParseStoredHead(kFile);
    head.headers.Add("Content-Length", "999");
    head.headers.Add("Age", "1");
    head.headers.Add("Connection", "keep-alive");
    // The stored Content-Length, Age and Connection give way to Age 42 and Content-Length 5,
    // placed after the other stored fields. Connection and Proxy-Connection are both set to close,
    // and every line ends in CRLF.
    EXPECT_EQ(BuildStoredResourceHead(head, 42, 5),
              "HTTP/1.1 200 OK\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "ETag: \"v1\"\r\n"
              "X-Empty: \r\n"
              "Age: 42\r\n"
              "Content-Length: 5\r\n"
              "Connection: close\r\n"
              "Proxy-Connection: close\r\n"
              "\r\n");
}

TEST(StoredHeadTest, AHeadsAnswerMatchesACopyWhoseValidatorsAndLengthItRepeats) {
    SStoredHead head;
    head.size = 5;
    head.headers.Add("ETag", "\"v1\"");
    head.headers.Add("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
    head.headers.Add("Content-Length", "5");
    SStoredHead untagged = head;
    untagged.headers.RemoveAll("ETag");
    struct SCase {
        const SStoredHead* copy;
        std::vector<std::pair<std::string, std::string>> answer;
        bool matches;
    };
    // An answer matches when each validator and length it repeats equals the copy's. No fields at
    // all match, and extra fields are ignored. A weak tag differs from the strong one, and two
    // Content-Length values or a non-number fail. An answer without ETag lets an untagged copy
    // match on length alone.
    const SCase cases[] = {
        {&head, {}, true},
        {&head, {{"ETag", "\"v1\""}, {"Content-Length", "5"}, {"X-New", "1"}}, true},
        {&head, {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, true},
        {&head, {{"ETag", "\"v2\""}}, false},
        {&head, {{"ETag", "W/\"v1\""}}, false},
        {&head, {{"Last-Modified", "Mon, 07 Nov 1994 08:49:37 GMT"}}, false},
        {&head, {{"Content-Length", "6"}}, false},
        {&head, {{"Content-Length", "5"}, {"Content-Length", "6"}}, false},
        {&head, {{"Content-Length", "five"}}, false},
        {&untagged, {{"ETag", "\"v1\""}}, false},  // a tag the copy never had
        {&untagged, {{"Content-Length", "5"}}, true},
    };
    for (const SCase& c : cases) {
        const CWWWResponse answer = Response(200, c.answer);
        // The formatted answer headers are printed on failure to show which case broke.
        EXPECT_EQ(HeadAnswerMatches(*c.copy, answer.headers), c.matches) << answer.headers.Format();
    }
}
