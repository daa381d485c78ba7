"""The web cache keeps the origin's head beside each copy and serves it back on a hit (with the
copy's Age, and the length its index record holds), a 304 from the origin updates it, and only
whole bodies are kept: a body the origin cut with a reset is not stored, and a copy whose
content file was cut on disk or whose head file is damaged is dropped, fetched again, and
reported once in the event log. With curl through the real NorvaneEngine, against an origin of
this test's own."""

import os
import socket
import struct

import cacheindex
import harness
import webpeers
from test_web_proxy import WebProxyTest

# Pages are rechecked at every request (the 304 path), other types kept two days.
PAGES_ALWAYS_RECHECKED = "[" + webpeers.ROOT + r'''\Cache]
"DaysBeforeCheckVolatile"=dword:00000000
'''

LAST_MODIFIED = "Sun, 06 Nov 1994 08:49:37 GMT"

# (header, value, whether a hit carries it, whether the miss that stored it did): the origin's
# end-to-end headers come back as they were sent; those of its connection alone (Connection
# and what it names, Keep-Alive, Proxy-Connection, TE, Trailer, Upgrade) go no further, and
# no Proxy-* header is kept.
HEADERS = [
    ("Content-Security-Policy", "default-src 'self'", True, True),
    ("X-Frame-Options", "DENY", True, True),
    ("Strict-Transport-Security", "max-age=31536000", True, True),
    ("Content-Disposition", 'attachment; filename="report.txt"', True, True),
    ("Content-Language", "de", True, True),
    ("ETag", '"v1"', True, True),
    ("X-Twice", "one", True, True),
    ("X-Twice", "two", True, True),
    ("Connection", "X-Hop", False, False),
    ("X-Hop", "for this connection", False, False),
    ("Keep-Alive", "timeout=5", False, False),
    ("Proxy-Authenticate", 'Basic realm="origin"', False, True),
    ("Proxy-Connection", "keep-alive", False, False),
    ("TE", "trailers", False, False),
    ("Trailer", "X-Sum", False, False),
    ("Upgrade", "h2c", False, False),
]


class ScriptOrigin(webpeers.LoopbackServer):
    """Answers a GET of a path with `answers[path](request head, number of the request)`:
    bytes to send, or a function of the connection."""

    def __init__(self, test, answers):
        self.answers = answers
        self.requests = {}
        super().__init__(test)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def key(self, path):
        return ("127.0.0.1:%d%s" % (self.port, path)).encode()

    def serve(self, conn):
        with conn:
            conn.settimeout(harness.WAIT_TIMEOUT)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                head += chunk
            path = head.split(b" ")[1].decode()
            self.requests.setdefault(path, []).append(head)
            answer = self.answers[path](head, len(self.requests[path]))
            if callable(answer):
                answer(conn)
            else:
                conn.sendall(answer)

    def count(self, path):
        return len(self.requests.get(path, []))


def response(status, headers, body=b""):
    return ("HTTP/1.1 %s\r\n" % status).encode() + b"".join(
        ("%s: %s\r\n" % h).encode() for h in headers) + b"\r\n" + body


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], [tuple(line.split(": ", 1)) for line in lines[1:]], body


class StoredHeads(WebProxyTest):
    extra_reg = PAGES_ALWAYS_RECHECKED

    def get(self, origin, path, count):
        """The answer to a GET of `path` through the proxy, once the session that asked has
        ended (a copy it stores is in place then)."""
        url = origin.url(path)
        got = self.curl("-i", "-x", self.proxy, url, check=False).stdout
        self.wait_for_end(url, count=count)
        return got

    def files_of(self, origin, path):
        """The content file and the head file of the path's copy (None: no record)."""
        records = {r.url: r for r in cacheindex.read(os.path.join(self.cache, "cache.idx"),
                                                     torn_tail=True)}
        record = records.get(origin.key(path))
        if record is None:
            return None
        name = os.path.join(self.cache, record.file_name.decode())
        return name + ".nvc", name + ".nvh"

    def heads_processed(self):
        with open(os.path.join(self.logs, "Web.log"), "rb") as f:
            return f.read().count(b"processing HTTP response")

    def damage_events(self, origin, path):
        text = "Cached copy of %s is damaged" % origin.key(path).decode()
        return [t for t in self.norvane.event_texts() if t.startswith(text)]

    def test_heads_are_kept_served_with_their_age_updated_by_304_and_bodies_kept_whole(self):
        document = b"the report\n" * 50
        page = b"<p>page</p>" * 40

        def revalidated(head, number):
            if number > 1 and b"\r\nIf-Modified-Since: " in head:
                return response("304 Not Modified", [
                    ("ETag", '"v%d"' % number), ("Cache-Control", "max-age=%d" % (60 * number)),
                    ("X-Checked", str(number)), ("Content-Length", "0")])
            return response("200 OK", [
                ("Content-Type", "text/html"), ("Last-Modified", LAST_MODIFIED), ("ETag", '"v1"'),
                ("X-Checked", "1"), ("X-Kept", "as sent"), ("Content-Length", str(len(page)))],
                page)

        def reset_mid_body(conn):
            # No length: the body would end where the connection ends. Once the proxy has
            # taken the head and the part (its download open), the close is a reset.
            processed = self.heads_processed()
            conn.sendall(response("200 OK", [("Content-Type", "text/plain")], b"part of it"))
            harness.wait_until(lambda: self.heads_processed() > processed)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        origin = ScriptOrigin(self, {
            "/report.txt": lambda head, n: response(
                "200 Fine", [("Content-Type", "text/plain"), ("Last-Modified", LAST_MODIFIED)]
                + [(name, value) for name, value, _, _ in HEADERS]
                + [("Content-Length", str(len(document)))], document),
            "/page.html": revalidated,
            "/reset": lambda head, n: reset_mid_body,
            "/cut.txt": lambda head, n: response(
                "200 OK", [("Content-Type", "text/plain"), ("Content-Length", str(len(document)))],
                document),
        })

        # A hit: the origin's status line and headers as sent, without its connection's own,
        # with the copy's age and its length.
        first = self.get(origin, "/report.txt", 1)
        hit = self.get(origin, "/report.txt", 2)
        self.assertEqual(origin.count("/report.txt"), 1)
        status, headers, body = split(hit)
        self.assertEqual((status, body), ("HTTP/1.1 200 Fine", document))
        for name, value, kept, relayed in HEADERS:
            self.assertEqual((name, value) in headers, kept, (name, value, headers))
            self.assertEqual((name, value) in split(first)[1], relayed, (name, value, first))
        self.assertEqual([v for n, v in headers if n == "X-Twice"], ["one", "two"])
        self.assertEqual([v for n, v in headers if n == "Content-Length"], [str(len(document))])
        self.assertEqual([v for n, v in headers if n == "Connection"], ["close"])
        ages = [int(v) for n, v in headers if n == "Age"]
        self.assertTrue(len(ages) == 1 and 0 <= ages[0] < harness.WAIT_TIMEOUT, headers)
        self.assertEqual(split(first)[2], document)
        content, head_file = self.files_of(origin, "/report.txt")
        stored = cacheindex.read_head(head_file)
        self.assertEqual((stored.key, stored.size, stored.status),
                         (origin.key("/report.txt"), len(document), b"HTTP/1.1 200 Fine"))
        self.assertLessEqual(stored.request_time, stored.response_time)
        self.assertEqual(os.stat(head_file).st_mode & 0o777, 0o600)

        # Each recheck's 304 updates the stored head: its headers replace the stored ones of
        # their names (the length stays the body's), on disk too.
        self.assertEqual(split(self.get(origin, "/page.html", 1))[2], page)
        for number in (2, 3):
            status, headers, body = split(self.get(origin, "/page.html", number))
            self.assertEqual(body, page)
            for name, value in [("ETag", '"v%d"' % number), ("X-Checked", str(number)),
                                ("Cache-Control", "max-age=%d" % (60 * number)),
                                ("X-Kept", "as sent"), ("Content-Length", str(len(page)))]:
                self.assertEqual([v for n, v in headers if n == name], [value], (name, headers))
            stored = cacheindex.read_head(self.files_of(origin, "/page.html")[1])
            self.assertIn((b"X-Checked", str(number).encode()), stored.headers)
            self.assertNotIn((b"Content-Length", b"0"), stored.headers)
        self.assertEqual(origin.count("/page.html"), 3)

        # A body the origin cut with a reset is not kept: the next request goes to it again.
        self.get(origin, "/reset", 1)
        self.get(origin, "/reset", 2)
        self.assertEqual(origin.count("/reset"), 2)
        self.assertIsNone(self.files_of(origin, "/reset"))

        # A content file cut on disk, or a damaged head file: the copy is dropped and fetched
        # again (said once in the event log), and the new copy serves the next request.
        def cut_head(content, head):
            with open(head, "r+b") as f:
                f.truncate(12)

        self.get(origin, "/cut.txt", 1)
        for fetches, damage in enumerate((lambda content, head: os.truncate(content, 100),
                                          cut_head), 2):
            damage(*self.files_of(origin, "/cut.txt"))
            for asked in (2 * fetches - 2, 2 * fetches - 1):
                self.assertEqual(split(self.get(origin, "/cut.txt", asked))[2], document)
                self.assertEqual(origin.count("/cut.txt"), fetches)
            harness.wait_until(lambda: len(self.damage_events(origin, "/cut.txt")) == fetches - 1)
        events = self.damage_events(origin, "/cut.txt")
        self.assertIn("its cache file holds 100 bytes, its index record says %d" % len(document),
                      events[0])
        self.assertIn("its head file cannot be read", events[1])

        # A copy stored before heads were kept (no head file) is served with the head the
        # proxy makes for it.
        os.remove(self.files_of(origin, "/report.txt")[1])
        status, headers, body = split(self.get(origin, "/report.txt", 3))
        self.assertEqual((status, body), ("HTTP/1.0 200 Document Follows", document))
        self.assertIn(("Content-Length", str(len(document))), headers)
        self.assertEqual(origin.count("/report.txt"), 1)

    def test_a_body_ends_at_its_length_and_what_follows_is_dropped(self):
        large = bytes(range(256)) * 1200  # beyond one move of the relay

        # (path, method, headers, Content-Length, the body the client gets, what the origin
        # sends after it, whether the body's rest waits until the proxy relays (it then moves
        # socket to socket), whether a copy is kept)
        plain = [("Content-Type", "text/plain")]
        cases = [
            ("/longer.txt", "GET", plain, 10, b"0123456789", b"and 26 bytes more follow.", False,
             True),
            ("/later.bin", "GET", [("Content-Type", "application/octet-stream")], len(large),
             large, b"x" * 5000, True, True),
            ("/unkept.txt", "GET", plain + [("Cache-Control", "no-store")], 10, b"0123456789",
             b"y" * 5000, True, False),
            ("/empty.txt", "GET", plain, 0, b"", b"no body was announced", False, True),
            ("/head.txt", "HEAD", plain, 10, b"", b"a body a HEAD never has", False, False),
        ]
        closed = set()  # the paths whose connection the proxy closed while the origin held it

        def answer(path, headers, length, body, extra, later):
            head = response("200 OK", headers + [("Content-Length", str(length))])

            def send(conn):
                if later:
                    processed = self.heads_processed()
                    conn.sendall(head + body[:100])
                    harness.wait_until(lambda: self.heads_processed() > processed)
                    conn.sendall(body[100:] + extra)
                else:
                    conn.sendall(head + body + extra)
                # The origin keeps its connection open: only the proxy can end the response (a
                # close with bytes it never took is a reset).
                try:
                    while conn.recv(65536):
                        pass
                except TimeoutError:
                    return
                except OSError:
                    pass
                closed.add(path)
            return lambda request, number: send

        origin = ScriptOrigin(self, {case[0]: answer(case[0], *case[2:7]) for case in cases})
        for path, method, _, _, body, _, _, kept in cases:
            url = origin.url(path)
            asked = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (method, url)).encode()
            for fetch in (1, 2) if method == "GET" else (1,):
                status, _, got = split(self.raw(asked))
                self.assertEqual((status, got), ("HTTP/1.1 200 OK", body), (path, fetch))
                harness.wait_for_session_end(os.path.join(self.logs, "Web.log"),
                                             "%s %s" % (method, url), fetch)
            harness.wait_until(lambda: path in closed)
            # A kept copy is the body of its length, served whole.
            self.assertEqual(origin.count(path), 1 if kept or method != "GET" else 2, path)

    def test_what_a_shared_cache_may_keep_of_a_response(self):
        def plain(*headers, body=b"the body"):
            return lambda head, n: response(
                "200 OK", [("Content-Type", "text/plain")] + list(headers)
                + [("Content-Length", str(len(body)))], body)

        def chunked(frames):
            def answer(head, n):
                return lambda conn: (conn.sendall(response(
                    "200 OK", [("Content-Type", "text/plain"), ("Cache-Control", "max-age=3600"),
                               ("Transfer-Encoding", "chunked")], frames)), conn.close())
            return answer

        hour = ("Cache-Control", "max-age=3600")
        # (path, origin's answer, request headers of each asking, how many reach the origin,
        #  headers the last answer has, headers it has not)
        cases = [
            ("/auth-public", plain(("Cache-Control", "max-age=3600, public")),
             [["Authorization: Basic dTpw"], []], 1, [], []),
            ("/auth-revalidate", plain(("Cache-Control", "max-age=3600, must-revalidate")),
             [["Authorization: Basic dTpw"], ["Authorization: Basic eDp5"]], 1, [], []),
            ("/auth", plain(hour), [["Authorization: Basic dTpw"], []], 2, [], []),
            # Cookies: kept when the origin gives a lifetime, with its Set-Cookie, unless it
            # names that field in private= (or no-cache=).
            ("/set-cookie", plain(hour, ("Set-Cookie", "a=b")), [[], ["Cookie: c=d"]], 1,
             [("Set-Cookie", "a=b")], []),
            ("/set-cookie-private", plain(("Set-Cookie", "a=b"), ("X-A", "1"), (
                "Cache-Control", 'max-age=3600, private="Set-Cookie", no-cache="X-A"')),
             [[], []], 1, [], [("Set-Cookie", "a=b"), ("X-A", "1")]),
            ("/set-cookie-heuristic", plain(("Set-Cookie", "a=b"), ("Last-Modified", LAST_MODIFIED)),
             [[], []], 2, [], []),
            ("/cookie", plain(("Last-Modified", LAST_MODIFIED)), [["Cookie: c=d"], []], 2, [], []),
            # An encoded copy goes only to the clients that accept its coding; the others
            # are fetched for past it, and it stays.
            ("/gzip", plain(hour, ("Content-Encoding", "gzip"), ("Vary", "Accept-Encoding")),
             [["Accept-Encoding: gzip"], ["Accept-Encoding: deflate"], ["Accept-Encoding: gzip, br"]],
             2, [("Content-Encoding", "gzip")], []),
            # A coding no client names goes to those that ask as the request it was sent for.
            ("/own-coding", plain(hour, ("Content-Encoding", "x-own")),
             [["Accept-Encoding: gzip, deflate"], ["Accept-Encoding: gzip, deflate"],
              ["Accept-Encoding: gzip"]], 2, [("Content-Encoding", "x-own")], []),
            # A chunked body is kept decoded, and served with its length.
            ("/chunked", chunked(b"5\r\nhello\r\n7;x=1\r\n, there\r\n0\r\nX-T: 1\r\n\r\n"),
             [[], []], 1, [("Content-Length", "12")], [("Transfer-Encoding", "chunked")]),
            ("/chunked-cut", chunked(b"5\r\nhello\r\n"), [[], []], 2, [], []),
            ("/chunked-broken", chunked(b"5\r\nhelloX\r\n0\r\n\r\n"), [[], []], 2, [], []),
            # An HTTP/1.0 Pragma yields to Cache-Control.
            ("/pragma", plain(hour, ("Pragma", "no-cache")), [[], []], 1, [], []),
            ("/pragma-alone", plain(("Pragma", "no-cache")), [[], []], 2, [], []),
        ]
        origin = ScriptOrigin(self, {path: answer for path, answer, *_ in cases})
        bodies = {}
        for path, _, asked, reaching, present, absent in cases:
            for number, headers in enumerate(asked, 1):
                args = ["-i", "-x", self.proxy]
                for header in headers:
                    args += ["-H", header]
                got = self.curl(*(args + [origin.url(path)]), check=False).stdout
                self.wait_for_end(origin.url(path), count=number)
            self.assertEqual(origin.count(path), reaching, path)
            _, headers, bodies[path] = split(got)
            for header in present:
                self.assertIn(header, headers, path)
            for header in absent:
                self.assertNotIn(header, headers, path)
        self.assertEqual(bodies["/chunked"], b"hello, there")
        self.assertEqual(open(self.files_of(origin, "/chunked")[0], "rb").read(), b"hello, there")
        self.assertIsNone(self.files_of(origin, "/chunked-broken"))
        self.assertEqual(cacheindex.read_head(self.files_of(origin, "/own-coding")[1])
                         .request_codings, b"gzip, deflate")


if __name__ == "__main__":
    harness.main()
