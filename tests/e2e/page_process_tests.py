#!/usr/bin/python3
"""End-to-end test of the window when the web process behind its page dies: the page comes
back, signed in and working, while the core plays on.

    page_process_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import SIGNED_IN, click, click_text, peer, settled_screenshot, wait  # noqa: E402
from player_tests import (ARTIST, ATTACH_STORE, FIRST_ALBUM, FIRST_TITLES, album_songs,  # noqa: E402
                          core_state, sign_in, up_next_titles_are, wait_title)
from rig import Session, check, check_eq, deadline_in, descendants, free_port, main, running  # noqa: E402

RELOAD_LOG = "the page's web process crashed; loading the page again"
SYNC_START = "[sync] starting "
SYNC_ENDS = ["[sync] full sync complete", "[sync] full sync failed", "[sync] incremental sync added",
             "[sync] incremental sync: nothing new", "[sync] incremental sync failed"]


class Program:
    """The program started by the test itself, so that it outlives a driver's session: WebDriver
    ends a session whose page crashed, and a new session attaches to the same program."""

    def __init__(self, case):
        self.case = case
        self.address = f"127.0.0.1:{free_port()}"
        self.log_path = os.path.join(case.artifacts, "program.log")
        with open(self.log_path, "wb") as log:
            # The sync's passes say when they end (at debug level) as well as when they start.
            self.proc = subprocess.Popen([case.binary, "--automation"], stdout=log, stderr=subprocess.STDOUT,
                                         env=dict(case.env, WEBKIT_INSPECTOR_SERVER=self.address,
                                                  HALVO_LOG="info,halvo_lib::sync=debug"))
        host, port = self.address.split(":")
        deadline = deadline_in(20)
        while True:
            try:
                socket.create_connection((host, int(port)), timeout=1).close()
                break
            except OSError:
                check(time.monotonic() < deadline and self.proc.poll() is None, "the program did not start")
                time.sleep(0.1)

    def session(self):
        return Session(self.case, target=self.address)

    def web_processes(self):
        """The processes behind the page."""
        found = []
        for pid in descendants(self.proc.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(program) == b"WebKitWebProcess":
                found.append(pid)
        return found

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def sync_starts_after_reload(self):
        return self.log().split(RELOAD_LOG, 1)[-1].count(SYNC_START)

    def sync_ends_after_reload(self):
        after = self.log().split(RELOAD_LOG, 1)[-1]
        return sum(after.count(end) for end in SYNC_ENDS)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        started = descendants(self.proc.pid)
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        for pid in started:
            if running(pid):
                os.kill(pid, signal.SIGKILL)


def test_page_comes_back_after_its_process_dies(case):
    url, user, password = peer()
    songs = album_songs(url, user, password, ARTIST, FIRST_ALBUM)
    with Program(case) as program:
        # Signed in through the form, the album's last track playing.
        with program.session() as s:
            sign_in(s)
            s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 3)", songs)
            wait_title(s, FIRST_TITLES[3], timeout=10)
            wait(s, "return window.__e2ePlayer.state.elapsedSecs > 0.2", "the clock to run", timeout=10)
            before = core_state(s)
            settled_screenshot(s, "before")
            pages = program.web_processes()
            check_eq(len(pages), 1, f"web processes of the window: {pages}")
            os.kill(pages[0], signal.SIGKILL)

        # A new page in a new process, signed in again from its stored settings.
        with program.session() as s:
            wait(s, SIGNED_IN, "the page to come back signed in", timeout=30)
            check(pages[0] not in program.web_processes() and program.web_processes(), "no new web process")
            check(RELOAD_LOG in program.log(), "the log does not say why the page was loaded again")

            # The core played on: the same track, further on (or to its end), the same queue.
            after = core_state(s)
            check_eq(after["currentTrack"]["id"], before["currentTrack"]["id"], "the core's track")
            check(after["finished"] or after["elapsedSecs"] > before["elapsedSecs"],
                  f"the track stood still: before {before}, after {after}")
            queue = s.invoke("get_queue")["value"]
            check_eq(([t["title"] for t in queue["tracks"]], queue["currentIndex"]), (FIRST_TITLES, 3), "the queue")

            # The new page shows it and drives the player: Previous starts the track before.
            check(s.cmd("POST", "/execute/async", {"script": ATTACH_STORE, "args": []}, timeout=30),
                  "the new page's player store could not be reached")
            wait_title(s, FIRST_TITLES[3])
            settled_screenshot(s, "after")
            click(s, "[data-testid=player-bar] button[title=Previous]")
            wait_title(s, FIRST_TITLES[2], timeout=15)
            wait(s, "return window.__e2ePlayer.state.elapsedSecs > 0.2", "the clock to run again", timeout=10)

            # The other views work.
            click_text(s, "aside .nav-item", "Queue")
            wait(s, up_next_titles_are(FIRST_TITLES[3:]), "the queue view's rows")
            settled_screenshot(s, "queue-after")

            # One sync runs: the sign-in of the new page replaced the loop of the old one. Its
            # first pass starts 10 s after that sign-in; a loop left running would start one too.
            deadline = deadline_in(15)
            while program.sync_starts_after_reload() == 0:
                check(time.monotonic() < deadline, "no sync started after the page came back")
                time.sleep(0.5)
            while program.sync_ends_after_reload() == 0:
                check(time.monotonic() < deadline, "the sync after the page came back did not end")
                time.sleep(0.5)
            check_eq(program.sync_starts_after_reload(), 1, "passes started after the page came back")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
