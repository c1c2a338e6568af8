#!/usr/bin/python3
"""The test server's front: a loopback HTTP server that stands before a Subsonic server which
knows only password sign-in, so that a client's token sign-in is really checked.

A request under /rest/ that signs in with a token (u, t, s and no p) is checked against the
password: t must be the lower-case hex MD5 of the password followed by s. A good token is
forwarded with p=<password> in place of t and s, every other parameter as it came; a wrong one
is answered here with error 40, as the server answers a wrong password. Everything else, and
every reply, passes through unchanged: status, headers and body, streamed. A reply without a
length goes on chunked (close-delimited to an HTTP/1.0 client); a reply cut short by the server
is cut short here too, by closing the connection.

    FRONT_USER=name FRONT_PASSWORD=secret front.py --upstream SOCKET --port-file FILE [--log FILE]

The server behind listens on the Unix socket SOCKET. The front takes a free loopback port and
writes its number to FILE once it listens. The password comes from the environment, never the
command line, which every user of the machine can read.
"""

import argparse
import hashlib
import hmac
import http.client
import http.server
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import quoteattr

CHUNK = 64 * 1024
TIMEOUT_S = 300
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
              "trailer", "trailers", "transfer-encoding", "upgrade"}
WRONG_CODE, WRONG_MESSAGE = 40, "Wrong username or password."
# The API version that the server behind reports in every reply.
SERVER_VERSION = "1.10.2"
SECRET_PARAMS = re.compile(r"(^|&)(t|s|p)=[^&]*")


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=TIMEOUT_S)
        self.socket_path = path

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(self.timeout)
        try:
            sock.connect(self.socket_path)
        except OSError:
            sock.close()
            raise
        self.sock = sock


def check_token(query, users):
    """The query to forward and how the request signed in: ("password" or "none", query) when it
    carries no complete token, ("token-ok", query with p for t and s) or ("token-bad", None)."""
    raw = query.split("&") if query else []
    names = [urllib.parse.unquote_plus(p.partition("=")[0]) for p in raw]
    values = [urllib.parse.unquote_plus(p.partition("=")[2]) for p in raw]
    if "p" in names:
        return "password", query
    if not {"u", "t", "s"} <= set(names):
        return "none", query
    first = {}
    for name, value in zip(names, values):
        first.setdefault(name, value)
    password = users.get(first["u"])
    want = hashlib.md5(((password or "") + first["s"]).encode()).hexdigest()
    if password is None or not hmac.compare_digest(want.encode(), first["t"].encode()):
        return "token-bad", None
    out, placed = [], False
    for part, name in zip(raw, names):
        if name in ("t", "s"):
            if not placed:
                out.append("p=" + urllib.parse.quote(password, safe=""))
                placed = True
            continue
        out.append(part)
    return "token-ok", "&".join(out)


def wrong_credentials_reply(query):
    """Error 40 in the format the request asked for (f=json, otherwise XML)."""
    params = urllib.parse.parse_qs(query)
    if params.get("f", [""])[0] == "json":
        body = ('{"subsonic-response":{"error":{"code":%d,"message":"%s"},"status":"failed",'
                '"version":"%s"}}' % (WRONG_CODE, WRONG_MESSAGE, SERVER_VERSION))
        return "application/json", body.encode()
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<subsonic-response '
            'xmlns="http://subsonic.org/restapi" status="failed" version="%s"><error code="%d" '
            'message=%s/></subsonic-response>' % (SERVER_VERSION, WRONG_CODE,
                                                 quoteattr(WRONG_MESSAGE)))
    return "text/xml; charset=utf-8", body.encode()


class Front(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = TIMEOUT_S

    def setup(self):
        super().setup()
        # Small replies would otherwise wait for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        began = time.monotonic()
        path, mark, query = self.path.partition("?")
        auth, forwarded, note = "-", query, ""
        if path.startswith("/rest/"):
            auth, forwarded = check_token(query, self.server.users)
        try:
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            if auth == "token-bad":
                status, sent = self.refuse(query)
            else:
                status, sent, note = self.forward(path + mark + forwarded, body)
        except (ConnectionError, TimeoutError) as e:
            status, sent, note = "-", 0, f" client-gone={type(e).__name__}"
            self.close_connection = True
        self.server.log(f"{self.client_address[0]}:{self.client_address[1]} {self.command} "
                        f"{mask(self.path)} auth={auth} -> {status} bytes={sent} "
                        f"ms={(time.monotonic() - began) * 1000:.1f}{note}")

    def refuse(self, query):
        kind, reply = wrong_credentials_reply(query)
        self.send_response_only(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        if self.command == "HEAD":
            return 200, 0
        self.wfile.write(reply)
        return 200, len(reply)

    do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_GET

    def forward(self, target, body):
        upstream = UnixConnection(self.server.upstream)
        try:
            upstream.putrequest(self.command, target, skip_host=True, skip_accept_encoding=True)
            for name, value in self.headers.items():
                if name.lower() not in HOP_BY_HOP:
                    upstream.putheader(name, value)
            upstream.putheader("Connection", "close")
            upstream.endheaders(body or None)
            reply = upstream.getresponse()
        except OSError as e:
            upstream.close()
            return self.bad_gateway(e)
        try:
            return self.relay(reply)
        finally:
            upstream.close()

    def bad_gateway(self, error):
        text = b"The Subsonic server behind this front does not answer.\n"
        self.send_response_only(502)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(text)
        return 502, len(text), f" upstream-error={type(error).__name__}"

    def relay(self, reply):
        self.send_response_only(reply.status, reply.reason)
        for name, value in reply.getheaders():
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        has_body = self.command != "HEAD" and reply.status not in (204, 304) and reply.status >= 200
        length = reply.getheader("Content-Length")
        chunked = has_body and length is None and self.request_version == "HTTP/1.1"
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif has_body and length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        sent = 0
        if not has_body:
            return reply.status, sent, ""
        try:
            while True:
                data = reply.read1(CHUNK)
                if not data:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if chunked else data)
                sent += len(data)
        except (ConnectionResetError, BrokenPipeError):
            raise
        except (OSError, http.client.HTTPException) as e:
            self.close_connection = True
            return reply.status, sent, f" upstream-broke={type(e).__name__}"
        if length is not None and sent < int(length):
            # The server sent less than it announced: the client must see the same.
            self.close_connection = True
            return reply.status, sent, f" upstream-short={sent}/{length}"
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        return reply.status, sent, ""

    def log_message(self, format, *args):
        self.server.log(format % args)


def mask(path):
    """The request's path with the values of t, s and p hidden."""
    base, mark, query = path.partition("?")
    return base + mark + SECRET_PARAMS.sub(r"\1\2=***", query)


class FrontServer(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True

    def __init__(self, upstream, users, log_path):
        super().__init__(("127.0.0.1", 0), Front)
        self.upstream = upstream
        self.users = users
        self.log_file = open(log_path, "a", buffering=1) if log_path else sys.stderr
        self.log_lock = threading.Lock()

    def log(self, line):
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())
        with self.log_lock:
            self.log_file.write(f"{stamp} {line.encode('unicode_escape').decode()}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--upstream", required=True, help="the server's Unix socket")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    opts = parser.parse_args()
    user, password = os.environ.get("FRONT_USER"), os.environ.get("FRONT_PASSWORD")
    if not user or password is None:
        sys.exit("front.py: FRONT_USER and FRONT_PASSWORD must be set")
    server = FrontServer(opts.upstream, {user: password}, opts.log)
    # Written whole under another name first: a reader never sees half a number.
    partial = opts.port_file + ".partial"
    with open(partial, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(partial, opts.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
