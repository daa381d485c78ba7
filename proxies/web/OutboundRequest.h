#pragma once
// What the web session sends the server (or the upstream proxy) for a parsed request, and how
// much of what the client sends after the head goes along as the request body.

#include "proxies/web/WWWRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The request head, in one piece of any length:
// - direct (throughHTTPProxy false): "METHOD path[?query] VERSION";
// - through an upstream HTTP proxy: the absolute form "METHOD scheme://host[:port]path[?query]
//   VERSION", "CONNECT host:port VERSION" for a tunnel (protocol code 7), and for ftp:// the
//   log-on in the URL ("ftp://user:password@host[:port]", user and password escaped; left out
//   for the default anonymous log-on). A port is written when it is not the scheme's default
//   (80; 21 for ftp://; always for CONNECT).
// A request without a version goes out as HTTP/1.0. The headers follow in list order, with
// "Host" set to the URL's host[:port] (never the client's, so that one site's answer is never
// filed under another's URL), the client's Connection and Proxy-Connection headers removed,
// and "Connection: close" added: the proxy serves one request per connection and says so.
//
// The caller sends the result as it is. For an ftp:// request sent as HTTP to an upstream
// proxy the session then handles the answer as HTTP (protocol code 2).
std::string BuildOutboundHead(const CWWWRequest& request, bool throughHTTPProxy);

// The host[:port] that names the request's server in its URL and Host header.
std::string HostAndPort(const CWWWRequest& request);

// Counts the client's bytes after the request head on their way to the server: a request
// without a body forwards none (bytes after a body-less request are dropped, never sent on as
// a second request), one with Content-Length forwards that many and no more, and chunked
// bodies and tunnels forward everything until a side closes.
class CBodyRelay {
public:
    explicit CBodyRelay(const CWWWRequest& request)
        : m_kind(request.bodyKind), m_remaining(request.bodyLength) {}

    // Whether client bytes after the head go to the server at all (while the request is
    // forwarded and answered: CWWWSession::ClientDataGoesOn).
    bool RelaysClientData() const { return m_kind != EBodyKind::none; }
    // Of `count` bytes received from the client, how many leading bytes to send on; the rest
    // are dropped.
    std::size_t Take(std::size_t count);
    // True when a Content-Length body has been sent whole (never for the other kinds).
    bool IsComplete() const { return m_kind == EBodyKind::length && m_remaining == 0; }

private:
    EBodyKind m_kind;
    std::uint64_t m_remaining;
};
