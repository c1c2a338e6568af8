#!/usr/bin/python3
"""The test server's front (scripts/test-server/front.py): it refuses a wrong token, forwards a
good one with the password in its place, and passes every reply through unchanged.

Against a stand-in server on a Unix socket that records what reaches it, and, when the suites
have one (see tests/e2e/rig.py's test_server), against the real test server: its streams and
covers through the front equal the library's files.
"""

import hashlib
import http.client
import http.server
import json
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from rig import Skip, test_server  # noqa: E402

FRONT = os.path.join(ROOT, "scripts", "test-server", "front.py")
USER, PASSWORD = "ann", "p@ss w&rd+ü%"
SONG = bytes(range(256)) * 1200          # a stream long enough to take many reads
COVER = b"\x89PNG\r\n\x1a\n" + bytes(500)
WRONG = {"code": 40, "message": "Wrong username or password."}


def token(password, salt):
    return hashlib.md5((password + salt).encode()).hexdigest()


class StandIn(http.server.BaseHTTPRequestHandler):
    """Answers by path and records every request line and its headers."""
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.seen.append((self.command, self.path, dict(self.headers)))
        path = self.path.partition("?")[0]
        if path == "/rest/stream.view":
            self.send_bytes(SONG, "audio/mpeg", {"ETag": '"song-1"', "Accept-Ranges": "bytes"})
        elif path == "/rest/getCoverArt.view":
            self.send_bytes(COVER, "image/png", {})
        elif path == "/rest/transcode.view":
            # No length: the body ends where the connection does.
            self.send_response_only(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(SONG)
            self.close_connection = True
        elif path == "/rest/short.view":
            self.send_response_only(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(SONG[:100])
            self.close_connection = True
        else:
            body = b'{"subsonic-response":{"status":"ok","version":"1.10.2"}}'
            self.send_bytes(body, "application/json", {"X-Upstream": "yes"})

    do_HEAD = do_GET

    def send_bytes(self, body, kind, headers):
        status, first, last = 200, 0, len(body) - 1
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes="):
            a, _, b = wanted[6:].partition("-")
            status, first, last = 206, int(a), int(b) if b else len(body) - 1
        self.send_response_only(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(body)}")
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body[first:last + 1])

    def log_message(self, *args):
        pass

    def address_string(self):
        return "stand-in"


class StandInServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def start_front(folder, upstream):
    """The front before `upstream`, its port file and log in `folder`; with its port."""
    os.makedirs(folder, exist_ok=True)
    port_file = os.path.join(folder, "front.port")
    front = subprocess.Popen(
        [sys.executable, FRONT, "--upstream", upstream, "--port-file", port_file,
         "--log", os.path.join(folder, "front.log")],
        env=dict(os.environ, FRONT_USER=USER, FRONT_PASSWORD=PASSWORD))
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if front.poll() is not None or time.monotonic() > deadline:
            front.kill()
            raise RuntimeError("the front did not start")
        time.sleep(0.02)
    with open(port_file) as f:
        return front, int(f.read())


class FrontBeforeAStandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="halvo-front-test-")
        cls.socket = os.path.join(cls.folder, "server.sock")
        cls.stand_in = StandInServer(cls.socket, StandIn)
        cls.stand_in.seen = []
        threading.Thread(target=cls.stand_in.serve_forever, daemon=True).start()
        cls.front, cls.port = start_front(cls.folder, cls.socket)

    @classmethod
    def tearDownClass(cls):
        cls.front.terminate()
        cls.front.wait(10)
        cls.stand_in.shutdown()
        cls.stand_in.server_close()
        subprocess.run(["rm", "-rf", cls.folder], check=True)

    def setUp(self):
        self.stand_in.seen.clear()

    def get(self, target, method="GET", headers=None, version=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        if version:
            conn._http_vsn, conn._http_vsn_str = 10, "HTTP/1.0"
        try:
            conn.request(method, target, headers=headers or {})
            reply = conn.getresponse()
            return reply, reply.read()
        finally:
            conn.close()

    def signed(self, path, salt="c0ffee", user=USER, sign=None, rest=""):
        t = sign if sign is not None else token(PASSWORD, salt)
        return f"{path}?u={urllib.parse.quote(user)}&t={t}&s={salt}&v=1.16.1&c=test{rest}"

    def test_a_good_token_is_forwarded_with_the_password_in_its_place(self):
        cases = [
            # (what, query the client sends, query the server must get)
            ("every other parameter as it came, repeats and escapes too",
             f"a=%41+b&u=ann&t={token(PASSWORD, 'x y')}&s=x+y&id=1&id=2&z=%E2%82%AC&f=json&e",
             "a=%41+b&u=ann&p=p%40ss%20w%26rd%2B%C3%BC%25&id=1&id=2&z=%E2%82%AC&f=json&e"),
            ("the salt before the token",
             f"s=abc&u=ann&t={token(PASSWORD, 'abc')}&c=test",
             "p=p%40ss%20w%26rd%2B%C3%BC%25&u=ann&c=test"),
        ]
        for what, sent, forwarded in cases:
            with self.subTest(what):
                self.stand_in.seen.clear()
                reply, body = self.get(f"/rest/ping.view?{sent}")
                self.assertEqual(reply.status, 200)
                self.assertEqual(json.loads(body)["subsonic-response"]["status"], "ok")
                self.assertEqual([s[1] for s in self.stand_in.seen], [f"/rest/ping.view?{forwarded}"])

    def test_a_wrong_token_gets_error_40_and_never_reaches_the_server(self):
        cases = [
            ("a wrong token", self.signed("/rest/stream.view", sign="0" * 32, rest="&f=json")),
            ("the token in upper case",
             self.signed("/rest/stream.view", sign=token(PASSWORD, "c0ffee").upper(), rest="&f=json")),
            ("a token of another password",
             self.signed("/rest/getCoverArt.view", sign=token("other", "c0ffee"), rest="&f=json")),
            ("an unknown user", self.signed("/rest/ping.view", user="bob", rest="&f=json")),
        ]
        for what, target in cases:
            with self.subTest(what):
                reply, body = self.get(target)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.getheader("Content-Type"), "application/json")
                answer = json.loads(body)["subsonic-response"]
                self.assertEqual((answer["status"], answer["error"]), ("failed", WRONG))
        reply, body = self.get(self.signed("/rest/ping.view", sign="0" * 32))
        self.assertTrue(reply.getheader("Content-Type").startswith("text/xml"))
        self.assertIn(b'<error code="40" message="Wrong username or password."/>', body)
        self.assertEqual(self.stand_in.seen, [])

    def test_requests_without_a_whole_token_pass_untouched(self):
        for target in ("/rest/ping.view?u=ann&p=enc:6162&c=test",
                       "/rest/ping.view?u=ann&t=abc&c=test",
                       "/index.html?t=abc&s=x"):
            with self.subTest(target):
                self.stand_in.seen.clear()
                self.get(target)
                self.assertEqual([s[1] for s in self.stand_in.seen], [target])

    def test_replies_pass_through_unchanged(self):
        cases = [
            # (what, path, method, request headers, status, body, reply headers)
            ("a stream", "/rest/stream.view", "GET", {}, 200, SONG,
             {"Content-Type": "audio/mpeg", "Content-Length": str(len(SONG)), "ETag": '"song-1"'}),
            ("part of a stream", "/rest/stream.view", "GET", {"Range": "bytes=100-199"}, 206,
             SONG[100:200], {"Content-Range": f"bytes 100-199/{len(SONG)}", "Content-Length": "100"}),
            ("the head of a stream", "/rest/stream.view", "HEAD", {}, 200, b"",
             {"Content-Length": str(len(SONG)), "Accept-Ranges": "bytes"}),
            ("a cover", "/rest/getCoverArt.view", "GET", {}, 200, COVER,
             {"Content-Type": "image/png", "Content-Length": str(len(COVER))}),
            ("a stream without a length, chunked", "/rest/transcode.view", "GET", {}, 200, SONG,
             {"Transfer-Encoding": "chunked"}),
        ]
        for what, path, method, headers, status, body, reply_headers in cases:
            with self.subTest(what):
                self.stand_in.seen.clear()
                reply, got = self.get(self.signed(path), method, headers)
                self.assertEqual((reply.status, got), (status, body))
                for name, value in reply_headers.items():
                    self.assertEqual(reply.getheader(name), value, name)
                for name, value in headers.items():
                    self.assertEqual(self.stand_in.seen[0][2].get(name), value, name)
                self.assertEqual(self.stand_in.seen[0][0], method)

    def test_broken_replies_stay_broken(self):
        # To an HTTP/1.0 client a reply without a length ends with the connection.
        reply, got = self.get(self.signed("/rest/transcode.view"), version="1.0")
        self.assertEqual((got, reply.getheader("Connection")), (SONG, "close"))
        # A reply shorter than its length is cut short for the client too.
        with self.assertRaises(http.client.IncompleteRead):
            self.get(self.signed("/rest/short.view"))
        # And the front goes on answering.
        self.assertEqual(self.get(self.signed("/rest/ping.view"))[0].status, 200)

    def test_the_log_holds_no_secret(self):
        self.get(self.signed("/rest/ping.view", salt="salt123"))
        self.get(self.signed("/rest/ping.view", sign="f" * 32))
        self.get(f"/rest/ping.view?u=ann&p={urllib.parse.quote(PASSWORD)}&c=test")
        with open(os.path.join(self.folder, "front.log")) as f:
            log = f.read()
        for secret in (token(PASSWORD, "salt123"), "salt123", "f" * 32, "w%26rd"):
            self.assertNotIn(secret, log)
        self.assertIn("auth=token-ok", log)
        self.assertIn("auth=token-bad", log)

    def test_a_server_that_does_not_answer_gets_502(self):
        front, port = start_front(os.path.join(self.folder, "alone"),
                                  os.path.join(self.folder, "nothing.sock"))
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", self.signed("/rest/ping.view"))
            self.assertEqual(conn.getresponse().status, 502)
            conn.close()
        finally:
            front.terminate()
            front.wait(10)


class FrontOfTheTestServer(unittest.TestCase):
    """Through the front of the real server, with the program's own kind of token."""

    def setUp(self):
        try:
            self.url, self.user, self.password = test_server()
        except Skip as e:
            self.skipTest(str(e))
        self.music = os.environ.get("HALVO_TEST_SERVER_MUSIC")

    def call(self, method, password=None, **params):
        salt = os.urandom(6).hex()
        query = urllib.parse.urlencode(dict(
            u=self.user, t=token(password or self.password, salt), s=salt, v="1.16.1",
            c="halvo-test", **params))
        conn = http.client.HTTPConnection(urllib.parse.urlsplit(self.url).netloc, timeout=30)
        try:
            conn.request("GET", f"/rest/{method}?{query}")
            reply = conn.getresponse()
            return reply, reply.read()
        finally:
            conn.close()

    def test_tokens_streams_and_covers(self):
        reply, body = self.call("ping", f="json")
        self.assertEqual(json.loads(body)["subsonic-response"]["status"], "ok")
        reply, body = self.call("ping", password=self.password + "x", f="json")
        self.assertEqual(json.loads(body)["subsonic-response"]["error"], WRONG)
        if not self.music:
            self.skipTest("HALVO_TEST_SERVER_MUSIC is not set: no files to compare with")

        reply, body = self.call("search3", query="", songCount=500, f="json")
        songs = json.loads(body)["subsonic-response"]["searchResult3"]["song"]
        one_of_each = {s["suffix"]: s for s in songs}
        self.assertEqual(sorted(one_of_each), ["flac", "m4a", "mp3", "ogg", "wav"])
        for suffix, song in sorted(one_of_each.items()):
            with self.subTest(suffix):
                reply, body = self.call("stream", id=song["id"])
                with open(os.path.join(self.music, song["path"]), "rb") as f:
                    self.assertTrue(body == f.read(), f"{song['path']}: the stream differs")
                self.assertEqual(reply.getheader("Content-Length"), str(len(body)))
                self.assertTrue(reply.getheader("Content-Type").startswith("audio/"))

        folder_cover = next(s for s in songs if s["album"] == "First Light")["coverArt"]
        reply, body = self.call("getCoverArt", id=folder_cover)
        with open(os.path.join(self.music, "Alpha Tones", "First Light", "cover.jpg"), "rb") as f:
            self.assertTrue(body == f.read(), "the folder's cover differs")
        self.assertEqual(reply.getheader("Content-Type"), "image/jpeg")


if __name__ == "__main__":
    unittest.main(verbosity=2)
