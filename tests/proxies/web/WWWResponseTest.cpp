/*
 * Checks how ParseResponse splits a response head into version, code text, numeric code, reason
 * and an ordered header list, and how ResponseBodyLength works out the body length from the parsed
 * status and headers. Each test builds a fresh CWWWResponse through the Parse helper, so no state
 * carries from one head to the next. The one exception is the reset test, which reuses a single
 * object on purpose. The cases fix how line endings, blanks, colons, folded lines, Connection
 * headers, strict decimal codes and the body-length rules are handled.
 */
#include "proxies/web/WWWResponse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Parses into a default-constructed response and returns it by value, so each test sees only what
// one head produced.
CWWWResponse Parse(const std::string& head) {
    CWWWResponse response;
    ParseResponse(head, response);
    return response;
}

TEST(WWWResponseTest, StatusLineAndHeaders) {
    const CWWWResponse r = Parse(
        "HTTP/1.1 200 Document follows here\r\n"
        "Content-Type: text/html\r\n"
        "Content-Length:   12\r\n"
        "X-Empty:\r\n"
        "Set-Cookie: a=1\r\n"
        "Set-Cookie: b=2\r\n"
        "\r\n");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.codeText, "200");
    EXPECT_EQ(r.code, 200u);
    EXPECT_EQ(r.reason, "Document follows here");
    // Header order and duplicates are kept, so both Set-Cookie lines stay. The blanks after
    // "Content-Length:" are trimmed to give "12", and a header with no value keeps an empty
    // string.
    EXPECT_EQ(r.headers.Entries(), (Headers{{"Content-Type", "text/html"},
                                            {"Content-Length", "12"},
                                            {"X-Empty", ""},
                                            {"Set-Cookie", "a=1"},
                                            {"Set-Cookie", "b=2"}}));
}

TEST(WWWResponseTest, LineFeedsAloneAndMissingParts) {
    // A bare line feed ends a line just as CRLF does, and the blank line ends the head.
    const CWWWResponse lf = Parse("HTTP/1.0 404 Not Found\nServer: x\n\n");
    EXPECT_EQ(lf.code, 404u);
    EXPECT_EQ(lf.reason, "Not Found");
    EXPECT_EQ(lf.headers.Entries(), (Headers{{"Server", "x"}}));

    // A status line without a reason, and one without a code.
    const CWWWResponse noReason = Parse("HTTP/1.0 304\r\nA: b\r\n\r\n");
    // A status line with only a version and code leaves the reason empty, and one with only a
    // version leaves the code at 0; the headers after either are still read.
    EXPECT_EQ(noReason.code, 304u);
    EXPECT_EQ(noReason.reason, "");
    EXPECT_EQ(noReason.headers.Get("A"), "b");
    const CWWWResponse noCode = Parse("HTTP/1.0\r\nA: b\r\n\r\n");
    EXPECT_EQ(noCode.version, "HTTP/1.0");
    EXPECT_EQ(noCode.code, 0u);
    EXPECT_EQ(noCode.headers.Get("A"), "b");

    // A head cut after a header value (a bare 304 head) keeps that header.
    const CWWWResponse cut = Parse("HTTP/1.0 304 Not Modified\r\nDate: x");
    EXPECT_EQ(cut.headers.Entries(), (Headers{{"Date", "x"}}));
}

TEST(WWWResponseTest, LinesWithoutAColonAreDroppedNotJoinedToTheNext) {
    const CWWWResponse r = Parse(
        "HTTP/1.1 200 OK\r\n"
        "garbage line\r\n"
        "Content-Type: text/plain\r\n"
        ": no name\r\n"
        "X\r\n"
        "Y: z\r\n"
        "\r\n");
    // "garbage line", ": no name" and "X" each lack a name before a colon. They are dropped, not
    // merged into the header that follows.
    EXPECT_EQ(r.headers.Entries(), (Headers{{"Content-Type", "text/plain"}, {"Y", "z"}}));
}

TEST(WWWResponseTest, BlanksBeforeTheColonAndFoldedLinesDoNotHideAHeader) {
    const CWWWResponse r = Parse(
        "HTTP/1.1 200 OK\r\n"
        " Lead: dropped, it follows no header\r\n"
        "Transfer-Encoding : chunked\r\n"
        "Content-Length\t \t: 5\r\n"
        "X-Folded: a\r\n"
        " \t b\r\n"
        "\tc\r\n"
        "Y: z\r\n"
        "\r\n");
    // Blanks and tabs before the colon are trimmed from the name. Lines starting with a blank or
    // tab join the previous value with one space, giving "a b c". The first folded line follows no
    // header, so it is dropped.
    EXPECT_EQ(r.headers.Entries(), (Headers{{"Transfer-Encoding", "chunked"},
                                            {"Content-Length", "5"},
                                            {"X-Folded", "a b c"},
                                            {"Y", "z"}}));
}

TEST(WWWResponseTest, CarriageReturnsNeverReachAField) {
    // Carriage returns inside a line are removed instead of ending the line, so "HTTP/1.1\r 200"
    // still yields the version and the code, and "b\rc" becomes "bc".
    const CWWWResponse r = Parse("HTTP/1.1\r 200\r OK\r\r\nA\r: b\rc\r\n\r\n");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.code, 200u);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.headers.Entries(), (Headers{{"A", "bc"}}));
}

TEST(WWWResponseTest, ConnectionHeadersAreRemoved) {
    const CWWWResponse r =
        Parse("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nA: 1\r\nCONNECTION: x\r\n\r\n");
    // Connection headers are removed whatever the case of their name.
    EXPECT_EQ(r.headers.Entries(), (Headers{{"A", "1"}}));
}

TEST(WWWResponseTest, CodesAreDecimalDigitsOnly) {
    // Only a run of up to nine digits directly after the single space reads as a code. Mixed text,
    // a sign, ten digits or a second space all give 0.
    const std::pair<const char*, DWORD> cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 200},
        {"HTTP/1.0 099 x\r\n\r\n", 99},
        {"HTTP/1.0 2x0 x\r\n\r\n", 0},
        {"HTTP/1.0 -1 x\r\n\r\n", 0},
        {"HTTP/1.0 999999999 x\r\n\r\n", 999999999},
        {"HTTP/1.0 9999999999 x\r\n\r\n", 0},
        {"HTTP/1.0  200 x\r\n\r\n", 0},
    };
    for (const auto& [head, code] : cases)
        EXPECT_EQ(Parse(head).code, code) << head;
}

TEST(WWWResponseTest, ParsingResetsTheResponse) {
    CWWWResponse response;
    // The second parse must clear the header and status fields left by the first.
    ParseResponse("HTTP/1.1 500 Bad\r\nA: b\r\n\r\n", response);
    ParseResponse("HTTP/1.0 200 OK\r\n\r\n", response);
    EXPECT_EQ(response.code, 200u);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_TRUE(response.headers.Empty());
}

TEST(WWWResponseTest, TheBodyLengthIsWhatTheStatusAndTheHeadersSay) {
    // An empty optional means the length cannot be told from the head.
    const std::optional<std::uint64_t> unknown;
    const struct {
        const char* head;
        bool headRequest;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, 10},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, 0},
        {"HTTP/1.1 404 No\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", false, 3},
        {"HTTP/1.1 200 OK\r\n\r\n", false, unknown},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", false, unknown},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", false,
         unknown},
        {"HTTP/1.1 204 Empty\r\nContent-Length: 5\r\n\r\n", false, 0},
        {"HTTP/1.1 304 Same\r\nContent-Length: 5\r\n\r\n", false, 0},
        {"HTTP/1.1 199 Odd\r\n\r\n", false, 0},
        {"HTTP/1.1 101 Switching\r\nContent-Length: 5\r\n\r\n", false, unknown},
    };
    // A HEAD request, 204, 304 and 199 give 0. Equal duplicate lengths agree, while differing
    // lengths, Transfer-Encoding or a 101 status give unknown.
    for (const auto& c : cases)
        EXPECT_EQ(ResponseBodyLength(Parse(c.head), c.headRequest), c.length)
            << c.head << c.headRequest;
}

}  // namespace
