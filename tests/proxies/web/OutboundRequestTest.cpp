/*
 * Checks how a parsed client request is rewritten for the next hop. BuildOutboundHead writes the
 * origin-form target for a direct connection or the absolute URL for an upstream proxy, sets Host
 * to the target, drops Connection and Proxy-Connection, and ends with Connection: close.
 * CBodyRelay decides how much of the client's following bytes pass on as body.
 * BuildRelayedResponseHead rewrites a server's head so the client is also told the connection will
 * close.
 */
#include "proxies/web/OutboundRequest.h"

#include "proxies/web/ResponseHead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses with an empty body and the given non-proxy settings, failing the test if the head is not
// accepted.
CWWWRequest Parsed(const std::string& head, const SNonProxySettings& settings = {}) {
    CWWWRequest request;
    EXPECT_EQ(ParseRequest(head, "", settings, request), EParseResult::proceed) << head;
    return request;
}

TEST(OutboundRequestTest, DirectRequestsUseTheRelativeLine) {
    // The first Host line is rewritten in place with the URL's authority, and the later Host is
    // dropped; with no Host, one is appended after the other headers, as the proxy case shows.
    const CWWWRequest request = Parsed(
        "GET http://h:8080/a?b=1 HTTP/1.1\r\nHost: elsewhere\r\nConnection: keep-alive\r\n"
        "Proxy-Connection: keep-alive\r\nAccept: */*\r\nHost: third\r\n\r\n");
    EXPECT_EQ(BuildOutboundHead(request, false),
              "GET /a?b=1 HTTP/1.1\r\nHost: h:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(OutboundRequestTest, UpstreamProxyGetsTheAbsoluteUrl) {
    EXPECT_EQ(BuildOutboundHead(Parsed("GET http://h:8080/a?b=1 HTTP/1.1\r\nAccept: x\r\n\r\n"),
                                true),
              "GET http://h:8080/a?b=1 HTTP/1.1\r\nAccept: x\r\nHost: h:8080\r\n"
              "Connection: close\r\n\r\n");
    // The scheme goes out in lower case; port 80 is not written.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET HTTP://h:80/a HTTP/1.0\r\n\r\n"), true),
              "GET http://h/a HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    // An empty query is kept, so the '?' goes out as received.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET https://h/x? HTTP/1.0\r\n\r\n"), true),
              "GET https://h/x? HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    // CONNECT keeps its host:port target and its Host line, and Proxy-Connection is removed.
    EXPECT_EQ(BuildOutboundHead(Parsed("CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n"
                                       "Proxy-Connection: Keep-Alive\r\n\r\n"),
                                true),
              "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nConnection: close\r\n\r\n");
}

TEST(OutboundRequestTest, FtpThroughAnUpstreamProxyCarriesTheLogOn) {
    EXPECT_EQ(BuildOutboundHead(Parsed("GET ftp://h/pub/ HTTP/1.0\r\n\r\n"), true),
              "GET ftp://h/pub/ HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    // User and password stay in the URL for the proxy, and Host carries the non-default port 2121.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET ftp://u:p@h:2121/pub HTTP/1.0\r\n\r\n"), true),
              "GET ftp://u:p@h:2121/pub HTTP/1.0\r\nHost: h:2121\r\nConnection: close\r\n\r\n");
    // Percent escapes in the credentials go out exactly as received, so the @ and / inside them do
    // not break the URL.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET ftp://me%40home:a%2Fb@h/x HTTP/1.0\r\n\r\n"), true),
              "GET ftp://me%40home:a%2Fb@h/x HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The anonymous default is left out only when both parts are the default, in exact case.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET ftp://ANONYMOUS:Pelwick%40@h/ HTTP/1.0\r\n\r\n"), true),
              "GET ftp://ANONYMOUS:Pelwick%40@h/ HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(BuildOutboundHead(Parsed("GET ftp://anonymous:Pelwick%40@h/ HTTP/1.0\r\n\r\n"), true),
              "GET ftp://h/ HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
}

TEST(OutboundRequestTest, VersionlessAndNonProxyRequests) {
    // A request line with no version is sent as HTTP/1.0.
    EXPECT_EQ(BuildOutboundHead(Parsed("GET http://h/x\r\n"), false),
              "GET /x HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
    // With action 1 the request goes to the configured host and port, and prependResource puts
    // prependInfo before the path, so /f?x becomes /site/f?x.
    SNonProxySettings forward;
    forward.action = 1;
    forward.host = "inner";
    forward.port = 8081;
    forward.prependResource = 1;
    forward.prependInfo = "site";
    EXPECT_EQ(BuildOutboundHead(Parsed("POST /f?x HTTP/1.0\r\nHost: proxy:8080\r\n"
                                       "Content-Length: 3\r\n\r\n",
                                       forward),
                                false),
              "POST /site/f?x HTTP/1.0\r\nHost: inner:8081\r\nContent-Length: 3\r\n"
              "Connection: close\r\n\r\n");
}

TEST(OutboundRequestTest, HeadOfAnyLength) {
    // A 20000-byte path and a 30000-byte cookie check that a head of this size is written whole.
    const std::string path(20000, 'p');
    const std::string cookie(30000, 'c');
    const CWWWRequest request =
        Parsed("GET http://h/" + path + " HTTP/1.0\r\nCookie: " + cookie + "\r\n\r\n");
    EXPECT_EQ(BuildOutboundHead(request, false),
              "GET /" + path + " HTTP/1.0\r\nCookie: " + cookie +
                  "\r\nHost: h\r\nConnection: close\r\n\r\n");
}

TEST(OutboundRequestTest, BodyRelayForwardsOnlyTheBody) {
    // A POST with neither Content-Length nor chunked coding relays no body, and the relay never
    // reports complete.
    CBodyRelay none(Parsed("POST http://h/ HTTP/1.0\r\n\r\n"));
    EXPECT_FALSE(none.RelaysClientData());
    EXPECT_EQ(none.Take(100), 0u);
    EXPECT_FALSE(none.IsComplete());

    CBodyRelay sized(Parsed("GET http://h/ HTTP/1.0\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_TRUE(sized.RelaysClientData());
    EXPECT_EQ(sized.Take(4), 4u);
    EXPECT_FALSE(sized.IsComplete());
    EXPECT_EQ(sized.Take(100), 6u);  // the rest would be a second request: dropped
    EXPECT_TRUE(sized.IsComplete());
    EXPECT_EQ(sized.Take(5), 0u);

    CBodyRelay empty(Parsed("POST http://h/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(empty.IsComplete());
    EXPECT_EQ(empty.Take(3), 0u);

    // A chunked body goes on framed anew, up to its last chunk.
    CBodyRelay chunked(Parsed("POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Chunk extensions are dropped and each chunk is framed again, and the bytes after the last
    // chunk are not passed on.
    EXPECT_EQ(chunked.Pass("3;x\r\nabc\r\n0\r\n\r\nGET /next HTTP/1.1\r\n\r\n"),
              "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.IsComplete());
    // A CONNECT tunnel takes every byte and never completes.
    CBodyRelay tunnel(Parsed("CONNECT h:443 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(tunnel.Take(7), 7u);
    EXPECT_FALSE(tunnel.IsComplete());
}

TEST(OutboundRequestTest, RelayedResponseHeadAnnouncesTheClose) {
    // Header names match without regard to case, so the lower-case connection header is removed
    // too.
    CHeaderList headers;
    headers.Add("Content-Type", "text/html");
    headers.Add("connection", "keep-alive");
    headers.Add("Proxy-Connection", "keep-alive");
    headers.Add("Content-Length", "5");
    EXPECT_EQ(BuildRelayedResponseHead("HTTP/1.1", 200, "OK", headers),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
              "Connection: close\r\nProxy-Connection: close\r\n\r\n");
    // The status code is written three characters wide, so 99 gets a leading space.
    EXPECT_EQ(BuildRelayedResponseHead("HTTP/1.0", 99, "Odd", CHeaderList()),
              "HTTP/1.0  99 Odd\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n");
}

}  // namespace
