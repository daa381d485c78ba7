/*
 * Checks the builders of response heads. BuildCachedResourceHead and BuildDocumentHead write a
 * fixed HTTP/1.0 200 status line with Date, Server and Content-Type lines. IsConnectionHeader
 * decides whether a header belongs to the server's connection. BuildRelayedResponseHead copies a
 * server's headers without those and ends with its own Connection lines. Heads are compared as
 * whole strings, so the order of lines and the CRLF line ends are part of what is checked.
 */
#include "proxies/web/ResponseHead.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ResponseHeadTest, CachedCopyHead) {
    // A Last-Modified time of 0 is still written, as the epoch date.
    EXPECT_EQ(BuildCachedResourceHead(kNow, "text/html", 0, 1234),
              "HTTP/1.0 200 Document Follows\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Server: Norvane Engine\r\n"
              "Content-Type: text/html\r\n"
              "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Content-Length: 1234\r\n"
              "\r\n");
    // Sizes beyond 31 bits are written unsigned.
    EXPECT_EQ(BuildCachedResourceHead(kNow, "image/gif", kNow, 4294967295u),
              "HTTP/1.0 200 Document Follows\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Server: Norvane Engine\r\n"
              "Content-Type: image/gif\r\n"
              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Content-Length: 4294967295\r\n"
              "\r\n");
}

TEST(ResponseHeadTest, DocumentHeadsWriteOnlyWhatTheyKnow) {
    // Fields left as nullopt produce no line at all.
    EXPECT_EQ(BuildDocumentHead({.now = kNow,
                                 .contentType = "text/html",
                                 .lastModified = std::nullopt,
                                 .contentLength = std::nullopt}),
              "HTTP/1.0 200 Document Follows\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Server: Norvane Engine\r\n"
              "Content-Type: text/html\r\n"
              "\r\n");
    // now = 0 formats as the epoch date, and a Content-Length of 0 is still written, so an empty
    // body stays distinct from an unknown length.
    EXPECT_EQ(BuildDocumentHead({.now = 0,
                                 .contentType = "application/unknown",
                                 .lastModified = std::nullopt,
                                 .contentLength = 0}),
              "HTTP/1.0 200 Document Follows\r\n"
              "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Server: Norvane Engine\r\n"
              "Content-Type: application/unknown\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
}

TEST(ResponseHeadTest, AStoredContentTypeCannotAddALine) {
    // The stored type is cut at its first CR, so the text after it never becomes a header line and
    // the rest of the head is unchanged.
    EXPECT_EQ(BuildCachedResourceHead(kNow, "text/html\r\nSet-Cookie: x", kNow, 1),
              "HTTP/1.0 200 Document Follows\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Server: Norvane Engine\r\n"
              "Content-Type: text/html\r\n"
              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Content-Length: 1\r\n"
              "\r\n");
    // A NUL also ends the type: "a\0b" is written as just "a", with the Last-Modified line
    // directly after.
    EXPECT_NE(BuildCachedResourceHead(kNow, std::string_view("a\0b", 3), kNow, 1)
                  .find("\r\nContent-Type: a\r\nLast-Modified: "),
              std::string::npos);
}

TEST(ResponseHeadTest, HeadersOfTheServersConnectionAreNotRelayed) {
    const struct {
        const char* name;
        const char* connection;
        bool own;  // belongs to the server's connection
    } cases[] = {
        {"proxy-connection", "", true},
        {"UPGRADE", "", true},
        {"X-Hop", " X-HOP ,close", true},
        {"X-Hop", "x-hopper, , close", false},
        {"Proxy-Authenticate", "", false},
        {"Transfer-Encoding", "", false},
    };
    // Proxy-Connection and Upgrade count as the connection's own whatever the Connection value is.
    // Other names count only when listed in it, matched without regard to case after trimming
    // blanks, with empty entries skipped. "x-hopper" does not match "X-Hop".
    for (const auto& c : cases)
        EXPECT_EQ(IsConnectionHeader(c.name, c.connection), c.own) << c.name << c.connection;

    // The framing headers go on even when the Connection header names them: the body does.
    CHeaderList headers;
    for (const char* name : {"Content-Type", "Keep-Alive", "X-Hop", "Transfer-Encoding", "TE",
                             "Trailer", "Upgrade", "Content-Length", "Proxy-Connection"})
        headers.Add(name, "v");
    // Keep-Alive, TE, Trailer, Upgrade, Proxy-Connection and the named X-Hop are dropped.
    // Transfer-Encoding and Content-Length stay although they are named, and the head ends with
    // Connection: close and Proxy-Connection: close.
    EXPECT_EQ(BuildRelayedResponseHead("HTTP/1.1", 200, "OK", headers,
                                       "X-Hop, Transfer-Encoding, Content-Length"),
              "HTTP/1.1 200 OK\r\nContent-Type: v\r\nTransfer-Encoding: v\r\nContent-Length: v\r\n"
              "Connection: close\r\nProxy-Connection: close\r\n\r\n");
}

}  // namespace
