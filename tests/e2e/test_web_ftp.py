"""ftp:// URLs through the web proxy of the real NorvaneEngine: curl against pyftpdlib on
loopback (listings, downloads, uploads, refusals), and a fake FTP server that answers as no
well-behaved server would."""

import os
import time

import harness
import webpeers


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


class FTPForBrowsers(harness.EngineTestCase):
    def test_against_pyftpdlib(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        root = os.path.join(norvane.root, "ftp")
        os.makedirs(os.path.join(root, "sub"))
        blob = os.urandom(300000)
        with open(os.path.join(root, "blob.bin"), "wb") as f:
            f.write(blob)
        with open(os.path.join(root, "a b.txt"), "wb") as f:
            f.write(b"spaced\n")
        ftp = webpeers.start_pyftpdlib(norvane, root)
        x = ["-x", "http://127.0.0.1:%d" % proxy]
        url = "ftp://127.0.0.1:%d" % ftp

        # A directory: the HTML listing, with a link per entry.
        head, page = split(webpeers.exchange(proxy, b"GET %s/ HTTP/1.0\r\n\r\n" % url.encode()))
        self.assertEqual(head[0], "HTTP/1.0 200 Document Follows")
        self.assertIn("Content-Type: text/html", head)
        self.assertTrue(page.startswith(b"<HTML><HEAD><TITLE>Directory of /</TITLE></HEAD><BODY>\r\n"
                                        b"<H2>Directory of /</H2><PRE>"), page[:200])
        self.assertIn(b'<A HREF="/../"><IMG BORDER=0 ALIGN=absbottom SRC="http://norvane-internal/'
                      b'Resources/Directory.gif"><B>Parent directory</B></A>\r\n', page)
        self.assertIn(b'<A HREF="/sub/"><IMG BORDER=0 ALIGN=absbottom SRC="http://norvane-internal/'
                      b'Resources/Directory.gif"><B>sub</B></A>' + b" " * 17 + b"\tdrwx", page)
        self.assertIn(b'<A HREF="/a%20b.txt"><IMG BORDER=0 ALIGN=absbottom SRC="http://norvane-'
                      b'internal/Resources/txt.gif"><B>a b.txt</B></A>', page)
        self.assertIn(b'<A HREF="/blob.bin">', page)
        self.assertTrue(page.endswith(b"</BODY></HTML>\r\n"))

        # A file: byte for byte, with its size; a name with a space.
        done = webpeers.curl(norvane, *x, "-D", "-", "-o", os.path.join(norvane.root, "got"),
                             url + "/blob.bin")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Content-Length: 300000\r\n", done.stdout)
        self.assertIn(b"Content-Type: application/octet-stream\r\n", done.stdout)
        with open(os.path.join(norvane.root, "got"), "rb") as f:
            self.assertEqual(f.read(), blob)
        done = webpeers.curl(norvane, *x, url + "/a%20b.txt")
        self.assertEqual((done.returncode, done.stdout), (0, b"spaced\n"), done.stderr)

        # The log-on of the URL, percent-decoded.
        done = webpeers.curl(norvane, *x, "ftp://alice:s%%20e%%3Bcret@127.0.0.1:%d/sub/" % ftp)
        self.assertIn(b"<H2>Directory of /sub/</H2>", done.stdout)

        # Uploads: curl -T waits for "100 Continue" with a body this size.
        upload = os.urandom(1500000)
        source = os.path.join(norvane.root, "upload.bin")
        with open(source, "wb") as f:
            f.write(upload)
        done = webpeers.curl(norvane, *x, "-T", source, "-w", "%{http_code}",
                             url + "/sub/up%20load.bin")
        self.assertEqual((done.returncode, done.stdout), (0, b"200"), done.stderr)
        with open(os.path.join(root, "sub", "up load.bin"), "rb") as f:
            self.assertEqual(f.read(), upload)
        answer = webpeers.exchange(proxy, b"PUT %s/x.bin HTTP/1.0\r\n\r\nabc" % url.encode())
        self.assertIn(b"An upload to an FTP server needs a Content-Length", answer)
        self.assertFalse(os.path.exists(os.path.join(root, "x.bin")))

        # A missing file, and a command injection that never reaches the server.
        done = webpeers.curl(norvane, *x, url + "/missing.txt")
        self.assertIn(b"<H1>Access Denied</H1><P><P>File not found or access denied", done.stdout)
        answer = webpeers.exchange(proxy, b"GET %s/a%%0d%%0aDELE%%20blob.bin HTTP/1.0\r\n\r\n" %
                                   url.encode())
        self.assertIn(b"Browser Error", answer)
        self.assertTrue(os.path.exists(os.path.join(root, "blob.bin")))

    def test_server_refusing_the_log_on(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        root = os.path.join(norvane.root, "ftp")
        os.mkdir(root)
        ftp = webpeers.start_pyftpdlib(norvane, root, anonymous=False)
        for url in (b"ftp://127.0.0.1:%d/" % ftp, b"ftp://alice:wrong@127.0.0.1:%d/" % ftp):
            head, page = split(webpeers.exchange(proxy, b"GET %s HTTP/1.0\r\n\r\n" % url))
            self.assertEqual(head[0], "HTTP/1.0 403 Forbidden")
            self.assertIn(b"<H1>Access Denied</H1><P><P>Anonymous Access Denied", page)


class HostileFTPServer(harness.EngineTestCase):
    def test_listing_from_a_server_that_misbehaves(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        listing = (b"total 3\r\n"
                   b"-rw-r--r-- 1 u g 5 Jan 01 00:00 <img src=x>.txt\r\n"
                   b"nospace\r\n"
                   b"-rw-r--r-- 1 u g 5 Jan 01 00:00 " + b"L" * 100000 + b"\r\n"
                   b"drwxr-xr-x 1 u g 0 Jan 01 00:00 a\"b\r\n"
                   b"-rw-r--r-- 1 u g 1 Jan 01 00:00 last.txt")
        fake = webpeers.FakeFTP(self, {
            # Logged in at once, with a banner that holds markup.
            b"USER": b"230-Hello <script>x</script>\r\n230 in\r\n",
            b"SYST": b"215 UNIX\r\n",
            b"CWD": b"250 ok\r\n",
            b"LIST": b"150 here\r\n226 done\r\n",
            b"QUIT": b"221 bye\r\n",
        }, listing=listing, greeting=b"220-" + b"G" * 100000 + b"\r\n220 hi\r\n")
        # The passive reply names another host; the data connection goes to this one all the
        # same, and the listing (sent before the 150) arrives after the page's head.
        fake.script[b"PASV"] = fake.pasv("10,9,8,7")
        head, page = split(webpeers.exchange(proxy, b"GET ftp://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" %
                                             fake.port))
        self.assertEqual(head[0], "HTTP/1.0 200 Document Follows", page[:300])
        self.assertIn(b"<HR><FONT SIZE=3>Hello &lt;script&gt;x&lt;/script&gt;</FONT><HR>", page)
        self.assertIn(b'<A HREF="/%3Cimg%20src%3Dx%3E.txt">', page)
        self.assertIn(b"<B>&lt;img src=x&gt;.txt</B>", page)
        self.assertIn(b'<A HREF="/a%22b/">', page)
        self.assertIn(b"<B>last.txt</B>", page)
        self.assertNotIn(b"<script>", page)
        self.assertNotIn(b"nospace", page)
        self.assertNotIn(b"LLLL", page)
        self.assertNotIn(b"total", page)
        self.assertTrue(page.endswith(b"</BODY></HTML>\r\n"))
        self.assertIn(b"USER anonymous", fake.commands)
        self.assertNotIn(b"PASS Pelwick@", fake.commands)

    def test_download_without_a_usable_size(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        fake = webpeers.FakeFTP(self, {
            b"USER": b"331 pw\r\n", b"PASS": b"230 in\r\n", b"SYST": b"215 UNIX\r\n",
            b"CWD": b"550 not a directory\r\n", b"TYPE": b"200 binary\r\n",
            b"SIZE": b"213 Unknown\r\n", b"RETR": b"150 go\r\n226 done\r\n",
            b"QUIT": b"221 bye\r\n",
        }, listing=b"file bytes\x00\xff")
        fake.script[b"PASV"] = fake.pasv()
        head, body = split(webpeers.exchange(
            proxy, b"GET ftp://127.0.0.1:%d/dir/f.bin HTTP/1.0\r\n\r\n" % fake.port))
        self.assertEqual(head[0], "HTTP/1.0 200 Document Follows")
        self.assertFalse([h for h in head if h.lower().startswith("content-length")], head)
        self.assertEqual(body, b"file bytes\x00\xff")
        self.assertIn(b"RETR /dir/f.bin", fake.commands)

    def test_unhandled_refusal_and_passive_port_of_the_engine(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        fake = webpeers.FakeFTP(self, {b"USER": b"230 in\r\n", b"SYST": b"215 UNIX\r\n",
                                 b"CWD": b"450 <busy>\r\n"})
        started = time.monotonic()
        head, page = split(webpeers.exchange(
            proxy, b"GET ftp://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" % fake.port))
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(head[0], "HTTP/1.0 502 Bad Gateway")
        self.assertIn(b"The FTP server refused the request: 450 &lt;busy&gt;", page)

        # A passive port that is the engine's own proxy port is refused by the target guard.
        fake = webpeers.FakeFTP(self, {b"USER": b"230 in\r\n", b"SYST": b"215 UNIX\r\n",
                                 b"CWD": b"250 ok\r\n"})
        fake.script[b"PASV"] = fake.pasv(port=proxy)
        head, page = split(webpeers.exchange(
            proxy, b"GET ftp://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" % fake.port))
        self.assertEqual(head[0], "HTTP/1.0 502 Bad Gateway")
        self.assertIn(b"<H1>Socket Error</H1>", page)
        self.assertNotIn(b"LIST", fake.commands)

        # An upload the server refuses: the page, never "200 OK".
        fake = webpeers.FakeFTP(self, {b"USER": b"230 in\r\n", b"TYPE": b"200 binary\r\n",
                                       b"STOR": b"553 <no>\r\n"})
        fake.script[b"PASV"] = fake.pasv()
        head, page = split(webpeers.exchange(
            proxy, b"PUT ftp://127.0.0.1:%d/up HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc" %
            fake.port))
        self.assertIn(b"The FTP server refused the request: 553 &lt;no&gt;", page)
        self.assertIn(b"STOR /up", fake.commands)

    def test_reply_line_that_never_ends(self):
        norvane, proxy = webpeers.start_web_proxy(self)
        fake = webpeers.FakeFTP(self, {}, greeting=b"220 no line end")
        head, page = split(webpeers.exchange(
            proxy, b"GET ftp://127.0.0.1:%d/ HTTP/1.0\r\n\r\n" % fake.port, timeout=harness.scaled(60)))
        self.assertEqual(head[0], "HTTP/1.0 504 Gateway Timeout")
        self.assertIn(b"<H1>FTP Error</H1><P><P>FTP Session has timed out", page)


if __name__ == "__main__":
    harness.main()
