#!/usr/bin/python3
"""End-to-end tests of playback in the real window against the real Subsonic server: an album
played from its first track through the player bar and the queue view, on into the artist's next
album; and what the once-a-second state poll costs the page.

    player_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import hashlib
import json
import os
import secrets
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import ELEMENT, at, click, click_text, find, peer, pointer, settled_screenshot, wait  # noqa: E402
from frame_tests import sign_in as frame_sign_in  # noqa: E402
from rig import check, check_eq, deadline_in, free_port, main  # noqa: E402

# The album and artist of the server's generated library that these tests play.
ARTIST = "Alpha Tones"
FIRST_ALBUM = "First Light"
FIRST_TITLES = ["Dawn", "Morning Haze", "Café Étude", "High Noon"]
NEXT_TITLES = ["Neon", "Overpass", "Tail Lights"]

# The server's camelCase record keys and the page's snake_case ones.
SONG_KEYS = {"albumId": "album_id", "artistId": "artist_id", "contentType": "content_type",
             "bitRate": "bit_rate", "coverArt": "cover_art", "userRating": "user_rating",
             "discNumber": "disc_number", "playCount": "play_count"}
SONG_FIELDS = ["id", "title", "album", "album_id", "artist", "artist_id", "track", "year", "genre",
               "size", "content_type", "suffix", "duration", "bit_rate", "path", "cover_art",
               "user_rating", "disc_number", "play_count", "created"]


def rest(url, user, password, method, **params):
    salt = secrets.token_hex(6)
    token = hashlib.md5((password + salt).encode()).hexdigest()
    query = urllib.parse.urlencode(dict(u=user, t=token, s=salt, v="1.16.1", c="halvo-e2e", f="json", **params))
    with urllib.request.urlopen(f"{url}/rest/{method}.view?{query}", timeout=30) as r:
        reply = json.load(r)["subsonic-response"]
    check(reply["status"] == "ok", f"{method}: {reply}")
    return reply


def album_songs(url, user, password, artist_name, album_name):
    """The album's tracks as the page's records, read from the server itself."""
    artists = [a for index in rest(url, user, password, "getArtists")["artists"]["index"] for a in index["artist"]]
    artist = next(a for a in artists if a["name"] == artist_name)
    albums = rest(url, user, password, "getArtist", id=artist["id"])["artist"]["album"]
    album = next(a for a in albums if a["name"] == album_name)
    songs = rest(url, user, password, "getAlbum", id=album["id"])["album"]["song"]
    return [{field: {SONG_KEYS.get(k, k): v for k, v in s.items()}.get(field) for field in SONG_FIELDS}
            for s in songs]


# The page keeps its player store to itself. A test reaches it the way a developer tool would:
# the player bar's component subscribes to the store, and the subscribe function sits in the
# component's effect list; subscribing to it hands over the store's state with its actions at
# the next change (the poll changes it every second).
ATTACH_STORE = """
const done = arguments[arguments.length - 1];
if (window.__e2ePlayer) return done(true);
const bar = document.querySelector('[data-testid=player-bar]');
if (!bar) return done(false);
const fiberKey = Object.keys(bar).find(k => k.startsWith('__reactFiber$'));
const subscribes = new Set();
for (let f = bar[fiberKey]; f; f = f.return) {
  const last = f.updateQueue && f.updateQueue.lastEffect;
  for (let e = last; e; ) {
    for (const d of e.deps || []) if (typeof d === 'function') subscribes.add(d);
    e = e.next;
    if (e === last) break;
  }
}
const offs = [];
for (const subscribe of subscribes) {
  let off;
  try {
    off = subscribe(state => {
      if (!state || typeof state.playTrackInContext !== 'function') return;
      if (!window.__e2ePlayer) {
        const listeners = new Set();
        window.__e2ePlayer = { state, listeners,
          subscribe: (f) => { listeners.add(f); return () => listeners.delete(f); } };
        for (const o of offs) if (o !== off) o();
        done(true);
      }
      window.__e2ePlayer.state = state;
      for (const f of window.__e2ePlayer.listeners) f(state);
    });
  } catch (e) { continue; }
  if (typeof off === 'function') offs.push(off);
}
setTimeout(() => { if (!window.__e2ePlayer) { for (const o of offs) o(); done(false); } }, 5000);
"""


def player(s, expr):
    """A value read from the player store's latest state, e.g. player(s, "currentTrack.title")."""
    return s.execute(f"const st = window.__e2ePlayer.state; return st.{expr};")


def core_state(s):
    reply = s.invoke("get_playback_state")
    check(reply["ok"], f"get_playback_state: {reply}")
    return reply["value"]


def bar_text(s, testid):
    return s.execute("const e = document.querySelector(`[data-testid=${arguments[0]}]`); return e && e.textContent",
                     testid)


def wait_title(s, title, timeout=20.0):
    wait(s, f"""const e = document.querySelector('[data-testid=player-title]');
                return e && e.textContent === {json.dumps(title)}""", f"the bar to show {title!r}", timeout)


def queue_titles(s, kind):
    return s.execute("""return [...document.querySelectorAll(`[data-row=${arguments[0]}]`)]
                        .map(r => r.querySelector('.flex-col > span').textContent)""", kind)


def drag(s, handle, target, first_step=0):
    """Presses on the handle, moves onto the target's centre in small steps, and lets go."""
    moves = [{"type": "pointerMove", "origin": "pointer", "x": 0, "y": first_step, "duration": 50}] if first_step else []
    if target is not None:
        # The target's place is read once: while the row is dragged the other rows slide aside,
        # and chasing the target element would follow it out of the slot it stood in.
        box = s.execute("const r = arguments[0].getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
                        {ELEMENT: target})
        x, y = box
        moves += [{"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 150},
                  {"type": "pointerMove", "origin": "viewport", "x": x, "y": y + 2, "duration": 50},
                  {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 50},
                  # On a busy machine the page may still be catching up on the moves: let it see
                  # the pointer over the target before letting go.
                  {"type": "pause", "duration": 300}]
    pointer(s, [at(handle), {"type": "pointerDown", "button": 0}, *moves, {"type": "pointerUp", "button": 0}])


def sign_in(s, address=None):
    frame_sign_in(s, address)
    check(s.cmd("POST", "/execute/async", {"script": ATTACH_STORE, "args": []}, timeout=30),
          "the player store could not be reached")


def start_first_album(s):
    url, user, password = peer()
    songs = album_songs(url, user, password, ARTIST, FIRST_ALBUM)
    check_eq([t["title"] for t in songs], FIRST_TITLES, "the album's tracks")
    s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", songs)
    return songs


def up_next_titles_are(titles):
    """A check that the Up Next rows read these titles, in order."""
    wanted = json.dumps(titles, ensure_ascii=False, separators=(",", ":"))
    return (f"return JSON.stringify([...document.querySelectorAll('[data-row=up-next]')].map(r => "
            f"r.querySelector('.flex-col > span').textContent)) === {json.dumps(wanted)}")


def played_to_file(case):
    """Needs the server; the program plays into a file of the case, whose path is answered."""
    peer()
    audio = os.path.join(case.tmp, "audio.raw")
    case.env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": audio})
    return audio


def test_player_album(case):
    audio = played_to_file(case)
    with case.session() as s:
        sign_in(s)
        start_first_album(s)

        # The first track shows at once; once it runs, pause it: the button turns to Play and
        # the clock stands still, in the core and in the bar.
        wait_title(s, "Dawn", timeout=5)
        check(bar_text(s, "format-pill").startswith("MP3"), f"format pill: {bar_text(s, 'format-pill')!r}")
        wait(s, "return window.__e2ePlayer.state.elapsedSecs > 0.2", "the clock to run", timeout=10)
        click(s, "[data-testid=player-bar] button[title=Pause]")
        wait(s, "return !!document.querySelector('[data-testid=player-bar] button[title=Play]')", "the Play button")
        wait(s, "return window.__e2ePlayer.state._skipRefreshUntil < Date.now()", "the pause's hold-off to end")
        first = core_state(s)
        # The bar takes the core's time at its next poll after the pause's hold-off.
        wait(s, f"return Math.abs(window.__e2ePlayer.state.elapsedSecs - {first['elapsedSecs']}) < 0.01",
             "the bar to show the core's paused time")
        shown = bar_text(s, "elapsed")
        # Paused, nothing moves: the core and the bar are watched for a second and a half.
        deadline = deadline_in(1.5)
        while time.monotonic() < deadline:
            second = core_state(s)
            check(not second["isPlaying"] and second["currentTrack"]["title"] == "Dawn",
                  f"core after Pause: {second}")
            check_eq(second["elapsedSecs"], first["elapsedSecs"], "the paused clock")
            check_eq(bar_text(s, "elapsed"), shown, "the bar's paused clock")

        # Seek by a click at three quarters of the progress line.
        line = find(s, "[data-testid=progress-line]")
        width = s.execute("return document.querySelector('[data-testid=progress-line]').getBoundingClientRect().width")
        offset = round(width * 0.25)
        pointer(s, [at(line, offset), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])
        duration = second["durationSecs"]
        target = duration * (0.5 + offset / width)
        wait(s, f"return Math.abs(window.__e2ePlayer.state.elapsedSecs - {target}) < 0.2", "the shown seek")
        sought = core_state(s)["elapsedSecs"]
        check(abs(sought - target) < 0.25, f"core position after the seek: {sought}, wanted {target}")
        settled_screenshot(s, "player-bar-paused")

        # The queue view: the playing track and the three that follow.
        click_text(s, "aside .nav-item", "Queue")
        wait(s, up_next_titles_are(FIRST_TITLES[1:]), "the queue's rows")
        check_eq(queue_titles(s, "now-playing"), ["Dawn"], "Now Playing")
        check_eq(queue_titles(s, "history"), [], "Previously Played")
        check_eq(bar_text(s, "queue-summary"), "4 tracks", "queue header")

        def handle(index):
            row = find(s, f"[data-row=up-next][data-queue-index='{index}']")
            return s.cmd("POST", f"/element/{row}/element",
                         {"using": "css selector", "value": "[data-drag-handle]"})[ELEMENT]

        # A press on a handle that moves 3 pixels is no drag.
        drag(s, handle(1), None, first_step=3)
        s.settle()
        check_eq(queue_titles(s, "up-next"), FIRST_TITLES[1:], "the rows after a short press")
        check_eq([t["title"] for t in s.invoke("get_queue")["value"]["tracks"]], FIRST_TITLES,
                 "the core's queue after a short press")

        # The keyboard moves a row too: Space on its handle picks it up, a key down moves it one
        # place, Space puts it down; the paused track stays paused.
        s.execute("document.querySelector(\"[data-row=up-next][data-queue-index='1'] [data-drag-handle]\").focus()")
        for key in (" ", "\uE015", " "):
            s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
                {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
            s.settle()
        wait(s, up_next_titles_are(["Café Étude", "Morning Haze", "High Noon"]), "the row moved by keys")
        check_eq(core_state(s)["isPlaying"], False, "playing after Space on a handle")

        # Dragging the last row onto the first of Up Next moves it there in the core's queue.
        drag(s, handle(3), find(s, "[data-row=up-next][data-queue-index='1']"), first_step=8)
        order = ["Dawn", "High Noon", "Café Étude", "Morning Haze"]
        wait(s, up_next_titles_are(order[1:]), "the reordered rows")
        check_eq([t["title"] for t in s.invoke("get_queue")["value"]["tracks"]], order,
                 "the core's queue after the drag")
        settled_screenshot(s, "queue-view-reordered")

        # Resume: the rest of the first track plays, then the bar runs on to the moved track.
        click(s, "[data-testid=player-bar] button[title=Play]")
        # The background sync starts about now, and its pill appearing in the bar moves the
        # transport buttons aside: a click caught in that move misses, so it is made again.
        if not s.wait_for("return window.__e2ePlayer.state.isPlaying", 3):
            print("the Play click missed; clicking again", flush=True)
            click(s, "[data-testid=player-bar] button[title=Play]")
        wait_title(s, "High Noon", timeout=15)
        wait(s, "return document.querySelector('[data-testid=elapsed]').textContent >= '0:02'",
             "the bar's clock to advance", timeout=10)
        check_eq(queue_titles(s, "history"), ["Dawn"], "Previously Played after the first track")
        settled_screenshot(s, "player-bar-playing")

        # Next skips to the following track.
        click(s, "[data-testid=player-bar] button[title=Next]")
        wait_title(s, "Café Étude", timeout=15)
        check_eq(player(s, "history.map(t => t.title)"), ["Dawn", "High Noon"], "history after Next")

        # The queue runs out: the artist's next album follows from its first track.
        wait_title(s, NEXT_TITLES[0], timeout=40)
        check_eq(player(s, "queue.map(t => t.title)"), NEXT_TITLES, "the next album's queue")
        check_eq(player(s, "history.map(t => t.title)"), order, "history across the albums")
        check_eq(player(s, "queueSource.albumId"), player(s, "currentTrack.album_id"), "the queue's new source")
        wait(s, up_next_titles_are(NEXT_TITLES[1:]), "the next album's rows")
        check_eq(bar_text(s, "queue-summary"), "3 tracks \u00b7 4 played", "queue header")
        settled_screenshot(s, "queue-view-next-album")
    check(os.path.getsize(audio) > 0, "nothing was played to the audio file")


def open_artist(s):
    """The artist's page from the sidebar, with the rows of both albums."""
    click_text(s, "aside [data-testid=artists-sidebar] button", f"{ARTIST}2")
    wait(s, f"""return JSON.stringify([...document.querySelectorAll('[data-view=artist-detail] [data-track-row] [data-col=title] > span')]
                .map(e => e.textContent)) === {json.dumps(json.dumps(FIRST_TITLES + NEXT_TITLES, ensure_ascii=False, separators=(",", ":")))}""",
         "the artist's rows")


def artist_row(s, title):
    return s.execute("""return [...document.querySelectorAll('[data-view=artist-detail] [data-track-row]')]
                        .find(r => r.querySelector('[data-col=title] > span').textContent === arguments[0])""", title)


def menu_on_row(s, title, item):
    """Opens the row's menu with a right-click and picks the item."""
    row = artist_row(s, title)
    s.execute("""const r = arguments[0].getBoundingClientRect();
                 arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
                   clientX: r.left + 120, clientY: r.top + r.height / 2}));""", row)
    wait(s, "return !!document.querySelector('[role=menu]')", "the row menu")
    click_text(s, "[role=menu] [role=menuitem]", item)
    wait(s, "return !document.querySelector('[role=menu]')", "the menu to close")


# Records every change of the playing track with the Up Next rows on screen at that moment: the
# store's listeners run inside the change, before React draws it, so the rows are the ones the
# listener saw before the step.
LOG_STEPS = """
window.__steps = [];
let last = window.__e2ePlayer.state.currentTrack && window.__e2ePlayer.state.currentTrack.id;
window.__e2ePlayer.subscribe(st => {
  const id = st.currentTrack && st.currentTrack.id;
  if (!id || id === last) return;
  last = id;
  window.__steps.push({title: st.currentTrack.title,
    shown: [...document.querySelectorAll('[data-row=up-next]')].map(r => r.querySelector('.flex-col > span').textContent)});
});
"""


def steps(s):
    return s.execute("return window.__steps")


def step_and_wait(s, count):
    """Presses Next and waits for the step (a track that ends on its own steps on too), then for
    the list to show what the step left to come."""
    click(s, "[data-testid=player-bar] button[title=Next]")
    wait(s, f"return window.__steps.length > {count}", "the step to a new track")
    wait(s, """const e = window.__steps[window.__steps.length - 1];
               const rows = [...document.querySelectorAll('[data-row=up-next]')].map(r => r.querySelector('.flex-col > span').textContent);
               return JSON.stringify(rows) === JSON.stringify(e.shown.slice(1))""", "the list after the step")


def test_player_queue_order(case):
    """A queue built with nothing playing starts at its first track; under shuffle, Up Next is
    what Next plays, step by step."""
    audio = played_to_file(case)
    with case.session() as s:
        sign_in(s)
        open_artist(s)

        # Nothing plays: Add to Queue, then Play Next. Both tracks are listed as to come, the one
        # queued by Play Next first.
        menu_on_row(s, NEXT_TITLES[0], "Add to Queue")
        menu_on_row(s, FIRST_TITLES[0], "Play Next")
        queued = [FIRST_TITLES[0], NEXT_TITLES[0]]
        wait(s, f"return window.__e2ePlayer.state.queue.map(t => t.title).join('|') === {json.dumps('|'.join(queued))}",
             "the page's queue")
        check_eq([t["title"] for t in s.invoke("get_queue")["value"]["tracks"]], queued, "the core's queue")
        click_text(s, "aside .nav-item", "Queue")
        wait(s, up_next_titles_are(queued), "every queued track listed")
        check_eq(bar_text(s, "queue-summary"), "2 tracks", "queue header")
        check_eq(queue_titles(s, "now-playing"), [], "Now Playing before Play")
        settled_screenshot(s, "queue-built-while-idle")

        # Play starts the queue at its first track, and the core really plays it; Next plays the
        # second (the tracks last a few seconds: the first may end and step on by itself).
        s.execute(LOG_STEPS)
        click(s, "[data-testid=player-bar] button[title=Play]")
        wait(s, "return window.__steps.length > 0", "Play to start a track")
        check_eq(steps(s)[0], {"title": queued[0], "shown": queued}, "what Play started")
        playing = core_state(s)["currentTrack"]
        check(playing is not None and playing["title"] in queued, f"the core's track after Play: {playing}")
        if len(steps(s)) == 1:
            click(s, "[data-testid=player-bar] button[title=Next]")
        wait(s, "return window.__steps.length > 1", "the step to the second track")
        check_eq(steps(s)[1], {"title": queued[1], "shown": queued[1:]}, "what Next played")
        wait(s, up_next_titles_are([]), "nothing more to come")
        check_eq(queue_titles(s, "history"), queued[:1], "Previously Played after Next")

        # Shuffle on, the first album played from its first track: every step plays the first
        # track that Up Next showed before it, until the list runs out.
        click(s, "[data-testid=player-bar] button[title=Shuffle]")
        wait(s, "return window.__e2ePlayer.state.shuffle === true", "shuffle on")
        open_artist(s)
        title_cell = s.execute("return arguments[0].querySelector('[data-col=title]')", artist_row(s, FIRST_TITLES[0]))
        s.execute("window.__steps.length = 0")
        pointer(s, [at(title_cell[ELEMENT]), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])
        wait(s, "return window.__steps.length > 0", "the album's first track to start")
        # Held while the queue view opens, so that it does not end and step on unseen.
        s.execute("window.__e2ePlayer.state.pause()")
        click_text(s, "aside .nav-item", "Queue")
        wait(s, "return document.querySelectorAll('[data-row=up-next]').length > 0", "the tracks to come")
        settled_screenshot(s, "queue-shuffled")
        while queue_titles(s, "up-next"):
            step_and_wait(s, len(steps(s)))
        # Read before the last track ends and the artist's next album follows it.
        log = steps(s)
        s.execute("window.__e2ePlayer.state.pause()")
        check_eq(log[0]["title"], FIRST_TITLES[0], "the track started from the list")
        for i, step in enumerate(log[1:], start=1):
            check(step["shown"] and step["title"] == step["shown"][0],
                  f"step {i} played {step['title']!r}, Up Next showed {step['shown']}")
        check_eq(sorted(step["title"] for step in log), sorted(FIRST_TITLES), "every track of the album once")
    check(os.path.getsize(audio) > 0, "nothing was played to the audio file")


# Script time of the polls while a track plays. A poll ends in one change of the store, and a
# change outside an event is drawn by React in a microtask queued while the change is made,
# effects included. The listener below runs inside the change, after the answer was read and
# merged; a microtask it queues runs once React has drawn the change. Every sample is that
# stretch (layout and paint come later and are not script). Only polls that moved the clock and
# nothing else count: a change of track is no poll's doing.
TIME_POLLS = """
const [count, done] = arguments;
const samples = [];
const keys = ['currentTrack', 'queue', 'queueIndex', 'history', 'isPlaying', '_advancing'];
let prev = window.__e2ePlayer.state;
const off = window.__e2ePlayer.subscribe((state) => {
  const poll = keys.every(k => state[k] === prev[k]) && state.elapsedSecs !== prev.elapsedSecs;
  prev = state;
  if (!poll) return;
  const began = performance.now();
  queueMicrotask(() => {
    if (samples.length === count) return;
    samples.push(performance.now() - began);
    if (samples.length === count) { off(); done(samples); }
  });
});
"""

# The whole poll without the core, from the command's call to the drawn change, while the track
# is paused so that nothing else moves: the message handler answers at once with the paused
# state and a clock that moved on. The clock's resolution is coarse, so the polls are timed in
# runs of 20, one after the other, and each sample is a run's mean.
TIME_POLLS_NO_CORE = """
const [runs, state, done] = arguments;
const handler = window.webkit.messageHandlers.halvo;
handler.postMessage = async (message) => {
  state.elapsedSecs += 0.25;
  return JSON.stringify({ ok: true, value: message.cmd === 'get_playback_state' ? state : null });
};
(async () => {
  const samples = [];
  for (let r = 0; r < runs; r++) {
    const t = performance.now();
    for (let i = 0; i < 20; i++) await window.__e2ePlayer.state.refreshState();
    samples.push((performance.now() - t) / 20);
  }
  delete handler.postMessage;
  done(samples);
})();
"""


SETTLED_PAGE = """const st = window.__e2ePlayer.state;
return !st._advancing && st._skipRefreshUntil < Date.now()"""
SHOWN_PLAYING = "return window.__e2ePlayer.state.isPlaying"
PAGE_PLAYER = """const st = window.__e2ePlayer.state;
return {isPlaying: st.isPlaying, advancing: st._advancing, skipRefreshUntil: String(st._skipRefreshUntil),
        now: Date.now(), track: st.currentTrack && st.currentTrack.title}"""


def summary(samples):
    ordered = sorted(samples)
    return {"n": len(ordered), "mean_ms": round(sum(ordered) / len(ordered), 3),
            "median_ms": round(ordered[len(ordered) // 2], 3),
            "p95_ms": round(ordered[int(len(ordered) * 0.95)], 3), "max_ms": round(ordered[-1], 3)}


def test_player_poll_cost(case):
    """Prints what one poll costs the page, with the bar alone and with a long queue on screen."""
    peer()
    with case.session() as s:
        sign_in(s)
        songs = start_first_album(s)
        wait_title(s, "Dawn", timeout=5)
        figures = {}
        # Each case plays its own queue, long enough not to run out while it is measured.
        views = [("bar, album view", None, songs * 3), ("bar and queue view, 12 tracks", "Queue", songs * 3),
                 ("bar and queue view, 400 tracks", "Queue", songs * 100)]
        for label, view, queue in views:
            if view:
                click_text(s, "aside .nav-item", view)
            s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", queue)
            wait(s, f"return window.__e2ePlayer.state.queue.length === {len(queue)} && "
                    "window.__e2ePlayer.state._skipRefreshUntil === 0", "the queue to start")
            if view:
                wait(s, f"return document.querySelectorAll('[data-row]').length === {len(queue)}",
                     "the queue's rows", timeout=20)
            # The album's tracks last a few seconds: one may end just as the pause is sent, and
            # the step to the next, sent before the pause, start it after the pause has held.
            # Pause again, once the page has settled, until the page and the core stand still.
            for _ in range(5):
                s.execute("window.__e2ePlayer.state.pause()")
                s.wait_for(SETTLED_PAGE, 20)
                paused = core_state(s)
                shown = s.execute(SHOWN_PLAYING)
                if not paused["isPlaying"] and not shown:
                    break
            check(not paused["isPlaying"] and not shown,
                  f"the pause to hold: core {paused}, page {s.execute(PAGE_PLAYER)}")
            alone = s.cmd("POST", "/execute/async", {"script": TIME_POLLS_NO_CORE, "args": [10, paused]}, timeout=60)
            s.execute("window.__e2ePlayer.state.resume()")
            real = s.cmd("POST", "/execute/async", {"script": TIME_POLLS, "args": [6]}, timeout=60)
            figures[label] = {"polls while playing, change to drawn": summary(real),
                              "polls without the core, call to drawn (means of 20)": summary(alone)}
        text = json.dumps(figures, indent=2, ensure_ascii=False)
        print(text)
        with open(os.path.join(case.artifacts, "poll-cost.json"), "w") as f:
            f.write(text + "\n")


class Gate:
    """A TCP relay in front of the test server that can be shut, as a server that goes away, and
    opened again on the same port."""

    def __init__(self, url):
        host, port = urllib.parse.urlsplit(url).netloc.rsplit(":", 1)
        self.target = (host, int(port))
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.open_ = False
        self.conns = []
        self.lock = threading.Lock()

    def open(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        self.listener.settimeout(0.1)
        self.open_ = True
        self.thread = threading.Thread(target=self._accept, args=(self.listener,), daemon=True)
        self.thread.start()

    def shut(self):
        """Refuses new connections and cuts those open."""
        self.open_ = False
        self.thread.join()
        with self.lock:
            for c in self.conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()
            self.conns = []

    def _accept(self, listener):
        while self.open_:
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            try:
                server = socket.create_connection(self.target, timeout=5)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.conns += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()
        listener.close()

    @staticmethod
    def _pump(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for sock in (src, dst):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


NOTICES = "return [...document.querySelectorAll('[data-testid=notice]')].map(n => n.textContent)"
# What the bar claims: its button, and whether the format pill's bars move.
BAR_CLAIMS = """
const bar = document.querySelector('[data-testid=player-bar]');
const button = bar.querySelector('button[title=Play], button[title=Pause]');
const bars = bar.querySelector('[data-testid=format-pill] .eq-bars');
return {button: button.title, moving: !!bars && bars.dataset.paused === 'false',
        title: (bar.querySelector('[data-testid=player-title]') || {}).textContent || null,
        elapsed: bar.querySelector('[data-testid=elapsed]').textContent};
"""


# The page's steps of the queue: each run of the player store's step (the one place that asks the
# core for the next track, and the server for the artist's albums) shows as its `_advancing` flag
# turning on.
COUNT_STEPS = """
window.__e2eSteps = 0;
let was = window.__e2ePlayer.state._advancing;
window.__e2ePlayer.subscribe((st) => {
  if (st._advancing && !was) window.__e2eSteps += 1;
  was = st._advancing;
});
"""


def test_player_server_gone(case):
    """The server goes away after a track has played to its end: Play All on an album says why
    nothing plays, and the bar does not claim to play; once the server is back Play All plays.
    An outage while the album plays: the following track keeps its place and is tried again, the
    notice up all the while, until the server is back and it plays."""
    url, user, password = peer()
    gate = Gate(url)
    gate.open()
    try:
        with case.session() as s:
            sign_in(s, gate.url)
            songs = album_songs(url, user, password, ARTIST, FIRST_ALBUM)
            last = songs[-1]
            # Played on its own, the track has nothing to follow: at its end the page rests on it.
            s.execute("window.__e2ePlayer.state.playTrack(arguments[0])", last)
            wait_title(s, last["title"], timeout=10)
            wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
                 "the track to start")
            if last["duration"] > 5:
                s.execute("return window.__e2ePlayer.state.seek(arguments[0])", last["duration"] - 2)
            # The album page, opened while the server answers.
            s.execute("document.querySelector('[data-testid=player-bar] button[title]').click()")
            wait(s, "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Play All')",
                 "the album page")
            wait(s, "const st = window.__e2ePlayer.state; return st.finished && !st._advancing && !st.isPlaying",
                 "the track to play out", timeout=last["duration"] + 30)

            # The first picture of a session can lag behind the page: this one shows the rest.
            s.screenshot("played-out")
            gate.shut()
            click_text(s, "button", "Play All")
            notices = wait(s, f"const n = (() => {{ {NOTICES} }})(); return n.length ? n : null",
                           "a message that Play All failed", timeout=30)
            check(any(n.startswith("Could not play") for n in notices), f"the message: {notices}")
            # The message shows in the window, above the bar.
            seen = s.execute("""const n = document.querySelector('[data-testid=notice]');
                const r = n.getBoundingClientRect();
                const bar = document.querySelector('[data-testid=player-bar]').getBoundingClientRect();
                return {shown: r.bottom <= bar.top && r.top >= 0 && r.height > 0 && r.width > 0
                               && getComputedStyle(n).visibility === 'visible',
                        rect: [r.left, r.top, r.width, r.height]}""")
            check(seen["shown"], f"the message on screen: {seen}")
            s.screenshot("server-gone")
            # For a few seconds the bar claims nothing plays, and the core agrees.
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                claims = s.execute(BAR_CLAIMS)
                check(claims["button"] == "Play" and not claims["moving"], f"the bar with the server gone: {claims}")
                time.sleep(0.25)
            check(not core_state(s)["isPlaying"], f"the core with the server gone: {core_state(s)}")

            gate.open()
            click_text(s, "button", "Play All")
            wait_title(s, songs[0]["title"], timeout=20)
            wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
                 "the album to play once the server is back", timeout=20)
            check(core_state(s)["isPlaying"], f"the core with the server back: {core_state(s)}")

            # The outage: the first track plays out with the server gone.
            first, following = songs[0], songs[1]
            if first["duration"] > 5:
                s.execute("return window.__e2ePlayer.state.seek(arguments[0])", first["duration"] - 2)
            s.execute(COUNT_STEPS)
            gate.shut()
            wait(s, f"const n = (() => {{ {NOTICES} }})(); return n.some(t => t.startsWith('Could not play the next track'))",
                 "the message that the following track cannot start", timeout=first["duration"] + 30)
            # Tried again once the step's hold-off has passed: the same track, and the message
            # stays past its usual time.
            wait(s, "return window.__e2eSteps >= 2 && !window.__e2ePlayer.state._advancing",
                 "the following track to be tried again", timeout=30)
            notices = s.execute(NOTICES)
            check(any(n.startswith("Could not play the next track") for n in notices), f"the message: {notices}")
            check_eq(s.invoke("get_queue")["value"]["currentIndex"], 0, "the queue's place during the outage")
            claims = s.execute(BAR_CLAIMS)
            check(claims["button"] == "Play" and claims["title"] == first["title"], f"the bar during the outage: {claims}")
            s.screenshot("outage")

            gate.open()
            wait_title(s, following["title"], timeout=30)
            wait(s, f"return (() => {{ {NOTICES} }})().length === 0", "the message to go", timeout=10)
            check_eq(s.invoke("get_queue")["value"]["currentIndex"], 1, "the queue's place after the outage")
    finally:
        if gate.open_:
            gate.shut()


def media_name():
    """The media controls' name on the test's session bus."""
    names = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                           capture_output=True, text=True, check=True).stdout
    ours = [n.split('"')[1] for n in names.splitlines() if '"org.mpris.MediaPlayer2.halvo' in n]
    check(ours, f"no media controls on the bus: {names}")
    return ours[0]


def media_status():
    """The media controls' PlaybackStatus on the test's session bus."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", f"--dest={media_name()}", "/org/mpris/MediaPlayer2",
                          "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
                          "string:PlaybackStatus"], capture_output=True, text=True, check=True).stdout
    return out.split('"')[1]


def media_call(method, *args):
    """Calls a method of the media controls' player on the test's session bus, as the desktop."""
    subprocess.run(["dbus-send", "--session", "--print-reply", f"--dest={media_name()}", "/org/mpris/MediaPlayer2",
                    f"org.mpris.MediaPlayer2.Player.{method}", *args], capture_output=True, check=True)


def test_player_log_out_stops(case):
    """A stop from the desktop's media controls leaves nothing loaded, in the bar and on the
    desktop alike, and the bar's Play plays the track again. Logging out while a track plays stops
    it: the core plays nothing and the media controls say Stopped."""
    with case.session() as s:
        sign_in(s)
        songs = start_first_album(s)
        wait(s, "return window.__e2ePlayer.state.elapsedSecs > 0.2", "the clock to run", timeout=10)
        check_eq(media_status(), "Playing", "the media controls while playing")

        media_call("Stop")
        wait(s, "return document.querySelector('[data-testid=player-bar]').textContent.includes('No track playing')",
             "the bar to show nothing loaded", timeout=10)
        check_eq(media_status(), "Stopped", "the media controls after Stop")
        s.screenshot("stopped-from-the-desktop")
        click(s, "[data-testid=player-bar] button[title=Play]")
        wait_title(s, songs[0]["title"], timeout=10)
        wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
             "the track to play again")
        check(core_state(s)["isPlaying"], f"the core after Play: {core_state(s)}")
        check_eq(media_status(), "Playing", "the media controls after Play")
        click_text(s, "aside .nav-item", "Settings")
        s.execute("window.__before_log_out = 1")
        click_text(s, "button", "Log Out & Clear Saved Credentials")
        wait(s, """return document.readyState === 'complete' && window.__before_log_out === undefined
                   && document.body.innerText.includes('Connect to Navidrome')""", "the reload after log out")
        state = core_state(s)
        check(not state["isPlaying"] and state["currentTrack"] is None, f"the core after log out: {state}")
        check_eq(media_status(), "Stopped", "the media controls after log out")

TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
