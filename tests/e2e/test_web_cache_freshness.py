"""The web cache keeps a copy as long as its origin says and no longer: a short max-age is
stored and rechecked when it ends, a hit does not make a copy younger, a recheck that fails
(no connection, no head, a server failure) is answered with the stale copy unless its origin
or its client forbade that, and leaves it stale, Age counts, an invalid Expires has passed,
an unsafe method makes the copies of what it names out of date, the client's own max-age,
min-fresh, max-stale, no-cache, no-store and only-if-cached are honoured, and a recheck
carries the cache's own validators only. With curl through the real NorvaneEngine, against an
origin of this test's own."""

import os
import socket
import struct
import time

import harness
from test_web_cache_heads import ScriptOrigin, response, split
from test_web_proxy import WebProxyTest

LAST_MODIFIED = "Sun, 06 Nov 1994 08:49:37 GMT"


def answer(*headers, status="200 OK"):
    """An origin script: 304 to a recheck that carries the copy's tag "v1" (or, without
    one, its date), else a page "<path> <n>" with `headers`."""
    def script(head, number):
        text = head.decode("latin-1")
        if '\r\nIf-None-Match: "v1"' in text or (
                "If-None-Match" not in text and "\r\nIf-Modified-Since: " + LAST_MODIFIED in text):
            return response("304 Not Modified", list(headers))
        body = ("%s %d" % (text.split(" ")[1], number)).encode()
        return response(status, [("Last-Modified", LAST_MODIFIED), ("Content-Length", len(body))]
                        + list(headers), body)
    return script


def failing(failure, *headers):
    """An origin script: a page "<path> 1" with `headers`, then `failure` at every later
    request: "close" (no answer), "reset", "cut" (a head cut short), or a status line."""
    def reset(conn):
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def script(head, number):
        if number == 1:
            body = ("%s 1" % head.decode("latin-1").split(" ")[1]).encode()
            return response("200 OK", [("Last-Modified", LAST_MODIFIED),
                                       ("Content-Length", len(body))] + list(headers), body)
        if failure == "close":
            return lambda conn: None
        if failure == "reset":
            return reset
        if failure == "cut":
            return b"HTTP/1.1 200 OK\r\nContent-Le"
        return response(failure, [("Content-Length", 0)])
    return script


def changing(*headers):
    """An origin script: a new page "<path> <n>" with `headers` at every request."""
    def script(head, number):
        body = ("%s %d" % (head.decode("latin-1").split(" ")[1], number)).encode()
        return response("200 OK", [("Content-Length", len(body))] + list(headers), body)
    return script


def failing_after_first(head, number):
    """A page with a short life, then 503 to its rechecks, then the page again."""
    if number in (2, 3):
        return response("503 Service Unavailable", [("Content-Length", 0)])
    body = b"/fail %d" % number
    return response("200 OK", [("Cache-Control", "max-age=3"), ("Content-Length", len(body))],
                    body)


def head_script(head, number):
    """A page that lives 3 s, then 100 s in each later answer; HEAD gets the head alone.
    "/head-changed" answers a HEAD with another length than its page's."""
    path = head.split(b" ")[1].decode()
    is_head = head.startswith(b"HEAD ")
    body = ("%s %d" % (path, number)).encode()
    length = len(body) + (1 if is_head and path == "/head-changed" else 0)
    headers = [("Cache-Control", "max-age=%d" % (3 if number == 1 else 100)),
               ("X-Version", number), ("Content-Length", length)]
    if number == 1:
        headers.append(("X-First", "kept"))
    return response("200 OK", headers, b"" if is_head else body)


class Freshness(WebProxyTest):
    # Pages may live two days (the recheck period bounds every lifetime the origins give).
    cache_days = 2

    def test_copies_live_as_their_origin_and_client_say(self):
        now = time.time()
        invalid = time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(now + 86400))
        valid = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(now + 86400))
        origin = ScriptOrigin(self, {
            "/short": answer(("Cache-Control", "max-age=3")),
            "/fail": failing_after_first,
            "/aged": answer(("Cache-Control", "max-age=100"), ("Age", "100")),
            "/older": answer(("Cache-Control", "max-age=100"), ("Age", "90")),
            "/bad-expires": answer(("Expires", invalid)),
            "/good-expires": answer(("Expires", valid)),
            "/inv": answer(("Cache-Control", "max-age=100")),
            "/poster": answer(("Location", "/by-location"),
                              ("Content-Location", "/by-content-location"), status="201 Made"),
            "/by-location": answer(("Cache-Control", "max-age=100")),
            "/by-content-location": answer(("Cache-Control", "max-age=100")),
            "/elsewhere": answer(("Location", "http://localhost:1/inv")),
            "/client": answer(("Cache-Control", "max-age=100")),
            "/no-store": answer(("Cache-Control", "max-age=100")),
            "/never": answer(("Cache-Control", "max-age=100")),
            "/tagged": answer(("Cache-Control", "max-age=3"), ("ETag", '"v1"')),
            # Rechecks that fail, each in its own way.
            "/s-close": failing("close", ("Cache-Control", "max-age=3")),
            "/s-reset": failing("reset", ("Cache-Control", "max-age=3")),
            "/s-cut": failing("cut", ("Cache-Control", "max-age=3")),
            "/s-500": failing("500 Internal Server Error", ("Cache-Control", "max-age=3")),
            "/s-503": failing("503 Service Unavailable", ("Cache-Control", "max-age=3")),
            "/s-501": failing("501 Not Implemented", ("Cache-Control", "max-age=3")),
            "/s-sie-past": failing("503 Service Unavailable",
                                   ("Cache-Control", "max-age=3, stale-if-error=0")),
            "/s-must": failing("close", ("Cache-Control", "max-age=3, must-revalidate")),
            "/s-shared": failing("close", ("Cache-Control", "s-maxage=3")),
            "/s-no-cache": failing("503 Service Unavailable",
                                   ("Cache-Control", "max-age=3, no-cache")),
            "/s-client": failing("503 Service Unavailable", ("Cache-Control", "max-age=3")),
            "/max-stale": answer(("Cache-Control", "max-age=3")),
            "/max-stale-must": answer(("Cache-Control", "max-age=3, must-revalidate")),
            "/reload": answer(("Cache-Control", "max-age=100"), ("ETag", '"v1"')),
            # stale-while-revalidate: the origin confirms the copy, has a new page, or
            # forbids stale use, or the window has passed.
            "/swr-confirmed": answer(
                ("Cache-Control", "max-age=3, stale-while-revalidate=60"), ("ETag", '"v1"')),
            "/swr-changed": changing(("Cache-Control", "max-age=3, stale-while-revalidate=60")),
            "/swr-past": changing(("Cache-Control", "max-age=3, stale-while-revalidate=0")),
            "/swr-must": failing("close", ("Cache-Control",
                                           "max-age=3, stale-while-revalidate=60, must-revalidate")),
            "/head": head_script,
            "/head-changed": head_script,
        })
        # Each step, in order: seconds after the first request for its path to wait for (the
        # copy's age), the method, the path, the client's headers, the status line and the body the client
        # gets (None: any), and how many requests for the path the origin has had then.
        steps = [
            # A short max-age is stored; hits do not make the copy younger; when it ends the
            # origin is asked (here it confirms the copy), and the copy lives anew.
            (0, "GET", "/short", [], "200 OK", "/short 1", 1),
            (0, "GET", "/short", [], "200 OK", "/short 1", 1),
            (1.5, "GET", "/short", [], "200 OK", "/short 1", 1),
            (4.5, "GET", "/short", [], "200 OK", "/short 1", 2),
            (4.5, "GET", "/short", [], "200 OK", "/short 1", 2),
            # A recheck that fails is answered with the stale copy, which stays stale: the
            # origin is asked again at the next request.
            (0, "GET", "/fail", [], "200 OK", "/fail 1", 1),
            (4.5, "GET", "/fail", [], "200 OK", "/fail 1", 2),
            (4.5, "GET", "/fail", [], "200 OK", "/fail 1", 3),
            (4.5, "GET", "/fail", [], "200 OK", "/fail 4", 4),
            # Age counts: a copy as old as its lifetime is never served; one younger is.
            (0, "GET", "/aged", [], "200 OK", "/aged 1", 1),
            (0, "GET", "/aged", [], "200 OK", "/aged 1", 2),
            (0, "GET", "/older", [], "200 OK", "/older 1", 1),
            (0, "GET", "/older", [], "200 OK", "/older 1", 1),
            # An Expires in another zone than GMT is invalid: expired already.
            (0, "GET", "/bad-expires", [], "200 OK", "/bad-expires 1", 1),
            (0, "GET", "/bad-expires", [], "200 OK", "/bad-expires 1", 2),
            (0, "GET", "/good-expires", [], "200 OK", "/good-expires 1", 1),
            (0, "GET", "/good-expires", [], "200 OK", "/good-expires 1", 1),
            # POST, PUT and DELETE that go through make the URL's copy out of date.
            (0, "GET", "/inv", [], "200 OK", "/inv 1", 1),
            (0, "GET", "/inv", [], "200 OK", "/inv 1", 1),
            (0, "POST", "/inv", [], "200 OK", "/inv 2", 2),
            (0, "GET", "/inv", [], "200 OK", "/inv 3", 3),
            (0, "PUT", "/inv", [], "200 OK", "/inv 4", 4),
            (0, "GET", "/inv", [], "200 OK", "/inv 5", 5),
            (0, "DELETE", "/inv", [], "200 OK", "/inv 6", 6),
            (0, "GET", "/inv", [], "200 OK", "/inv 7", 7),
            # ... and so do their Location and Content-Location on the same host, not on
            # another.
            (0, "GET", "/by-location", [], "200 OK", "/by-location 1", 1),
            (0, "GET", "/by-content-location", [], "200 OK", "/by-content-location 1", 1),
            (0, "POST", "/poster", [], "201 Made", "/poster 1", 1),
            (0, "GET", "/by-location", [], "200 OK", "/by-location 2", 2),
            (0, "GET", "/by-content-location", [], "200 OK", "/by-content-location 2", 2),
            (0, "GET", "/inv", [], "200 OK", "/inv 7", 7),
            (0, "PATCH", "/elsewhere", [], "200 OK", "/elsewhere 1", 1),
            (0, "GET", "/inv", [], "200 OK", "/inv 7", 7),
            # The client's own directives.
            (0, "GET", "/client", [], "200 OK", "/client 1", 1),
            (0, "GET", "/client", ["Cache-Control: only-if-cached"], "200 OK", "/client 1", 1),
            (0, "GET", "/client", ["Cache-Control: min-fresh=1000"], "200 OK", "/client 1", 2),
            (2.5, "GET", "/client", ["Cache-Control: max-age=1"], "200 OK", "/client 1", 3),
            (2.5, "GET", "/client", ["Cache-Control: max-age=50"], "200 OK", "/client 1", 3),
            (0, "GET", "/never", ["Cache-Control: only-if-cached"], "504 Gateway Timeout", None,
             0),
            (0, "GET", "/no-store", ["Cache-Control: no-store"], "200 OK", "/no-store 1", 1),
            (0, "GET", "/no-store", [], "200 OK", "/no-store 2", 2),
            (0, "GET", "/no-store", [], "200 OK", "/no-store 2", 2),
            # A recheck carries the cache's validators, not the client's: the origin confirms
            # the copy, and the client's own tag is answered from it.
            (0, "GET", "/tagged", [], "200 OK", "/tagged 1", 1),
            (4.5, "GET", "/tagged", ['If-None-Match: "other"'], "200 OK", "/tagged 1", 2),
            (9, "GET", "/tagged", ['If-None-Match: "v1"'], "304 Use cached copy", b"", 3),
            # A HEAD is answered from a fresh copy; when it is stale, the origin's 200 to the
            # HEAD updates the copy's head (and its life) as a 304 would, unless its length
            # says the page changed: then the copy goes.
            (0, "GET", "/head", [], "200 OK", "/head 1", 1),
            (0, "HEAD", "/head", [], "200 OK", b"", 1),
            (4.5, "HEAD", "/head", [], "200 OK", b"", 2),
            (4.5, "GET", "/head", [], "200 OK", "/head 1", 2),
            (0, "GET", "/head-changed", [], "200 OK", "/head-changed 1", 1),
            (4.5, "HEAD", "/head-changed", [], "200 OK", b"", 2),
            (4.5, "GET", "/head-changed", [], "200 OK", "/head-changed 3", 3),
            # The client's no-cache rechecks the copy with the cache's validators; Pragma
            # alone fetches it whole, and the new page replaces it.
            (0, "GET", "/reload", [], "200 OK", "/reload 1", 1),
            (0, "GET", "/reload", ["Cache-Control: no-cache"], "200 OK", "/reload 1", 2),
            (0, "GET", "/reload", ["Cache-Control: max-age=0", 'If-None-Match: "v1"'],
             "304 Use cached copy", b"", 3),
            (0, "GET", "/reload", ["Pragma: no-cache"], "200 OK", "/reload 4", 4),
            (0, "GET", "/reload", [], "200 OK", "/reload 4", 4),
        ]
        # Copies that go stale together (each path's first request), then what their failed
        # rechecks answer: the stale copy unless its origin or its client forbade it.
        stale = ["/s-close", "/s-reset", "/s-cut", "/s-500", "/s-503", "/s-501", "/s-sie-past",
                 "/s-must", "/s-shared", "/s-no-cache", "/s-client", "/max-stale",
                 "/max-stale-must", "/swr-confirmed", "/swr-changed", "/swr-past", "/swr-must"]
        steps += [(0, "GET", path, [], "200 OK", path + " 1", 1) for path in stale]
        steps += [(4.5, "GET", path, [], "200 OK", path + " 1", 2)
                  for path in ["/s-close", "/s-reset", "/s-cut", "/s-500", "/s-503"]]
        steps += [
            (4.5, "GET", "/s-close", [], "200 OK", "/s-close 1", 3),
            (4.5, "GET", "/s-503", ["If-Modified-Since: " + LAST_MODIFIED],
             "304 Use cached copy", b"", 3),
            (4.5, "GET", "/s-501", [], "501 Not Implemented", b"", 2),
            (4.5, "GET", "/s-sie-past", [], "503 Service Unavailable", b"", 2),
            (4.5, "GET", "/s-must", [], "502 Bad Gateway", None, 2),
            (4.5, "GET", "/s-shared", [], "502 Bad Gateway", None, 2),
            (4.5, "GET", "/s-no-cache", [], "503 Service Unavailable", b"", 2),
            (4.5, "GET", "/s-client", ["Cache-Control: no-cache"], "503 Service Unavailable",
             b"", 2),
            (4.5, "GET", "/s-client", ["Cache-Control: max-age=1000"],
             "503 Service Unavailable", b"", 3),
            (4.5, "GET", "/s-client", ["Pragma: no-cache"], "503 Service Unavailable", b"", 4),
            (4.5, "GET", "/s-client", ["Cache-Control: max-age=1000, stale-if-error=1000"],
             "200 OK", "/s-client 1", 5),
            # max-stale: a stale copy answers without a recheck, unless its origin forbade it.
            (4.5, "GET", "/max-stale", ["Cache-Control: max-stale"], "200 OK", "/max-stale 1", 1),
            (4.5, "GET", "/max-stale", ["Cache-Control: max-stale=0"], "200 OK", "/max-stale 1",
             2),
            (4.5, "GET", "/max-stale-must", ["Cache-Control: max-stale"], "200 OK",
             "/max-stale-must 1", 2),
            # Within stale-while-revalidate the stale copy answers, then the recheck goes out:
            # a 304 makes the copy fresh, a new page drops it (the next request fetches it).
            (4.5, "GET", "/swr-confirmed", [], "200 OK", "/swr-confirmed 1", 2),
            (4.5, "GET", "/swr-confirmed", [], "200 OK", "/swr-confirmed 1", 2),
            (4.5, "GET", "/swr-changed", [], "200 OK", "/swr-changed 1", 2),
            (4.5, "GET", "/swr-changed", [], "200 OK", "/swr-changed 3", 3),
            (4.5, "GET", "/swr-past", [], "200 OK", "/swr-past 2", 2),
            (4.5, "GET", "/swr-must", [], "502 Bad Gateway", None, 2),
        ]
        first, asked, last = {}, {}, {}
        log = os.path.join(self.logs, "Web.log")

        def step(origin, after, method, path, headers, status, body, count):
            start = first.setdefault(origin.url(path), time.time())
            harness.wait_until(lambda: time.time() >= start + after)
            url = origin.url(path)
            args = ["-i", "-x", self.proxy, url] + (["-I"] if method == "HEAD" else ["-X", method])
            for header in headers:
                args += ["-H", header]
            got = self.curl(*args, check=False).stdout
            asked[(method, url)] = asked.get((method, url), 0) + 1
            # The copy a response makes is in place once its session has ended.
            harness.wait_for_session_end(log, method + " " + url, asked[(method, url)])
            what = (after, method, path, headers)
            last[path] = got
            line, _, content = split(got)
            self.assertEqual(line.split(" ", 1)[1], status, what)
            if body is not None:
                self.assertEqual(content, body.encode() if isinstance(body, str) else body, what)
            self.assertEqual(origin.count(path), count, what)

        for row in steps:
            step(origin, *row)
        # An origin that takes no connections any more: the stale copy answers.
        gone = ScriptOrigin(self, {"/s-gone": failing("close", ("Cache-Control", "max-age=3"))})
        step(gone, 0, "GET", "/s-gone", [], "200 OK", "/s-gone 1", 1)
        gone.listener.shutdown(socket.SHUT_RDWR)  # wakes its accept: no longer listening
        gone.listener.close()
        gone.join(harness.WAIT_TIMEOUT)
        step(gone, 4.5, "GET", "/s-gone", [], "200 OK", "/s-gone 1", 1)

        # The HEAD's answer updated the copy's head, and kept what it did not repeat.
        _, headers, _ = split(last["/head"])
        self.assertIn(("X-Version", "2"), headers)
        self.assertIn(("X-First", "kept"), headers)
        self.assertIn(("Content-Length", str(len("/head 1"))), headers)
        # The cache's 304 carries the copy's tag.
        self.assertIn(b'\r\nETag: "v1"\r\n', last["/tagged"])
        # The client's validators never reached the origin; the cache's did.
        rechecks = [h.decode("latin-1") for h in origin.requests["/tagged"][1:]]
        for head in rechecks:
            self.assertIn('\r\nIf-None-Match: "v1"\r\n', head)
            self.assertIn("\r\nIf-Modified-Since: " + LAST_MODIFIED + "\r\n", head)
            self.assertNotIn('"other"', head)
        # A stale copy carries its age; the client's no-cache went out with the cache's
        # validators, its Pragma with none.
        self.assertGreaterEqual(int(dict(split(last["/s-close"])[1])["Age"]), 4)
        reload = [h.decode("latin-1") for h in origin.requests["/reload"]]
        self.assertIn('\r\nIf-None-Match: "v1"\r\n', reload[1])
        self.assertIn('\r\nIf-None-Match: "v1"\r\n', reload[2])
        self.assertNotIn("If-", reload[3])
        # A hit carries the copy's age, the origin's Age counted in.
        _, headers, _ = split(last["/older"])
        self.assertGreaterEqual(int(dict(headers)["Age"]), 90)
        # The 504 is the proxy's error page.
        page = self.curl("-x", self.proxy, origin.url("/never"), "-H",
                         "Cache-Control: only-if-cached").stdout
        self.assertIn(b"<TITLE>Not Cached</TITLE>", page)


if __name__ == "__main__":
    harness.main()
