#!/usr/bin/python3
"""End-to-end figures of covers in the real window: forty albums whose covers are tiny pictures
padded with tens of megabytes, shown at once in the album view, from a loopback server. Prints
the peak memory of the program and of the web process and what the covers folder holds.

    cover_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import http.server
import json
import os
import struct
import sys
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import SIGNED_IN, click, type_into, wait  # noqa: E402
from rig import check, descendants, main  # noqa: E402

ALBUMS = 40
# Under the byte cap the core once had for a cover (64 MiB).
PADDED_BYTES = 60 * 1000 * 1000
PROGRAM_CAP_MB = 600
WEB_PROCESS_CAP_MB = 800
COVERS_FOLDER_CAP_MB = 512


def png_16x16():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80\x40\x20" * 16 for _ in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def envelope(payload=None, error=None):
    body = {"status": "failed" if error else "ok", "version": "1.16.1"}
    if error:
        body["error"] = {"code": 0, "message": error}
    if payload:
        body.update(payload)
    return json.dumps({"subsonic-response": body}).encode()


def fat_cover_server(cover):
    """A loopback Subsonic server whose album list holds ALBUMS albums, each with `cover` as its
    cover; the artwork search on it finds nothing. Counts the cover requests."""
    albums = [{"id": f"al-{i}", "name": f"Album {i}", "artist": f"Artist {i}", "artistId": f"ar-{i}",
               "coverArt": f"al-{i}", "songCount": 1} for i in range(ALBUMS)]
    counts = {"covers": 0, "searches": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            kind = "application/json"
            if url.path.endswith("/getCoverArt"):
                counts["covers"] += 1
                body, kind = cover, "image/png"
            elif url.path.endswith("/ping"):
                body = envelope()
            elif url.path.endswith("/getAlbumList2"):
                body = envelope({"albumList2": {"album": albums}})
            elif url.path == "/search":
                counts["searches"] += 1
                body = b'{"resultCount":0,"results":[]}'
            else:
                body = envelope(error="not here")
            try:
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except OSError:
                pass  # the program stopped reading: a cover past its cap

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, counts


def peak_mb(root_pid, command):
    """The highest resident size (VmHWM) among the processes named `command` below root_pid."""
    best = 0
    for pid in descendants(root_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != command:
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        best = max(best, int(line.split()[1]) // 1024)
        except OSError:
            continue
    return best


def folder_mb(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total / 1e6


CARDS = """
const cards = [...document.querySelectorAll('[data-album-card]')];
return {cards: cards.length,
        placeholders: cards.filter(c => c.querySelector('[data-testid=cover-placeholder]')).length,
        pictures: cards.filter(c => c.querySelector('img')).length};"""


def settled_cards(s, counts, timeout=240, quiet_s=3.0):
    """The album cards once the server has been asked for every cover and neither the cards nor
    the requests have changed for quiet_s (a card shows the placeholder while its cover loads)."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = (s.execute(CARDS), counts["covers"], counts["searches"])
        if now != last:
            print(f"{time.monotonic() - deadline + timeout:6.1f} s: {now}", flush=True)
            last, since = now, time.monotonic()
        elif counts["covers"] >= ALBUMS and time.monotonic() - since >= quiet_s:
            return now[0]
        time.sleep(0.25)
    raise AssertionError(f"the covers did not settle: {last}")


def test_fat_covers_memory(case):
    """Forty padded covers in view at once keep the program, the web process and the covers
    folder within their bounds; the page never loads a picture from the server itself."""
    server, counts = fat_cover_server(png_16x16() + b"\0" * PADDED_BYTES)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    case.env["HALVO_ARTWORK_HOST"] = base
    try:
        with case.session() as s:
            wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
            type_into(s, "#hv-server-url", base)
            type_into(s, "#hv-username", "alice")
            type_into(s, "#hv-password", "wonderland")
            click(s, "button[type=submit]")
            wait(s, SIGNED_IN, "the album view", timeout=60)
            began = time.monotonic()
            shown = settled_cards(s, counts)
            settled_s = time.monotonic() - began
            s.screenshot("settled")
            from_server = s.execute(
                "return [...document.images].filter(i => !i.src.startsWith('data:')).map(i => i.src)")
            figures = {
                "albums": ALBUMS,
                "cover_bytes": len(png_16x16()) + PADDED_BYTES,
                "covers_settled_s": round(settled_s, 1),
                "cover_requests": counts["covers"],
                "artwork_searches": counts["searches"],
                "cards_with_placeholder": shown["placeholders"],
                "cards_with_picture": shown["pictures"],
                "program_peak_mb": peak_mb(s.driver.pid, "halvo"),
                "web_process_peak_mb": peak_mb(s.driver.pid, "WebKitWebProces"),
                "covers_folder_mb": round(folder_mb(os.path.join(case.data_home, "halvo", "covers")), 1),
                "load_average": os.getloadavg()[0],
            }
        print(json.dumps(figures, indent=2))
        with open(os.path.join(case.artifacts, "figures.json"), "w") as f:
            json.dump(figures, f, indent=2)
        check(from_server == [], f"images loaded from outside the core: {from_server}")
        check(figures["program_peak_mb"] < PROGRAM_CAP_MB, f"program peak {figures['program_peak_mb']} MB")
        check(figures["web_process_peak_mb"] < WEB_PROCESS_CAP_MB,
              f"web process peak {figures['web_process_peak_mb']} MB")
        check(figures["covers_folder_mb"] < COVERS_FOLDER_CAP_MB, f"covers folder {figures['covers_folder_mb']} MB")
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main({"fat_covers_memory": test_fat_covers_memory}, sys.argv))
