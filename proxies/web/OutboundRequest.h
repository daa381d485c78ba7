#pragma once
// What the web session sends the server (or the upstream proxy) for a parsed request, and how
// much of what the client sends after the head goes along as the request body.

#include "proxies/web/ChunkedBody.h"
#include "proxies/web/WWWRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// a second request), one with Content-Length forwards that many and no more, a chunked body is
// read as chunks and forwarded up to its last chunk (CChunkedBody), and a tunnel forwards
// everything until a side closes.
class CBodyRelay {
public:
    explicit CBodyRelay(const CWWWRequest& request)
        : m_kind(request.bodyKind), m_remaining(request.bodyLength) {}

    // Whether client bytes after the head go to the server at all (while the request is
    // forwarded and answered: CWWWSession::ClientDataGoesOn).
    bool RelaysClientData() const { return m_kind != EBodyKind::none; }
    // Of `bytes` received from the client, what to send on; the bytes after the body's end
    // are dropped. The result views `bytes` or the relay's own buffer, and is valid until the
    // next call.
    std::string_view Pass(std::string_view bytes);
    // Pass for a body that is not chunked: how many leading bytes of `count` to send on.
    std::size_t Take(std::size_t count);
    // True when the body has been sent whole: a Content-Length body, or a chunked body up to
    // its last chunk (never for the other kinds).
    bool IsComplete() const;
    // True when a chunked body's framing is broken: nothing more goes on, and the request is
    // refused.
    bool IsMalformed() const { return m_chunks.GetState() == CChunkedBody::malformed; }

private:
    EBodyKind m_kind;
    std::uint64_t m_remaining;
    CChunkedBody m_chunks;
    std::string m_framed;  // what Pass gave out for a chunked body
};
