#!/usr/bin/python3
"""End-to-end tests of the controls in the real window against the real Subsonic server: the
player bar once the queue has run out, drop-downs in every theme, where the focus shows and
goes, and the pace of the queue while the window is hidden.

    controls_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import ctypes
import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import ELEMENT, at, click_text, find, peer, pointer, settled_screenshot, wait  # noqa: E402
from player_tests import COUNT_STEPS, album_songs, core_state, player, rest, sign_in, wait_title  # noqa: E402
from rig import check, check_eq, deadline_in, main  # noqa: E402

BAR = "[data-testid=player-bar]"
PLAY_BUTTON = f"{BAR} button[title=Play], {BAR} button[title=Pause]"


def sole_album(s):
    """The tracks of an album whose artist has no other album, read from the server."""
    url, user, password = peer()
    artists = [a for index in rest(url, user, password, "getArtists")["artists"]["index"] for a in index["artist"]]
    for artist in artists:
        albums = rest(url, user, password, "getArtist", id=artist["id"])["artist"].get("album", [])
        if len(albums) == 1:
            songs = album_songs(url, user, password, artist["name"], albums[0]["name"])
            if songs and all(t["duration"] for t in songs):
                return songs
    raise AssertionError("the server's library has no artist with exactly one album")


def play_to_near_end(s, songs, index, before_end=2.0):
    """Plays the list from `index` and, for a track longer than a few seconds, moves to just
    before its end."""
    s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], arguments[1])", songs, index)
    wait_title(s, songs[index]["title"], timeout=10)
    wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
         "the track to start")
    seek_near_end(s, songs[index], before_end)


def seek_near_end(s, song, before_end=2.0):
    if song["duration"] > before_end + 3:
        wait(s, "return window.__e2ePlayer.state.elapsedSecs > 0.2", "the clock to run", timeout=10)
        s.execute("return window.__e2ePlayer.state.seek(arguments[0])", song["duration"] - before_end)


def key(s, *values):
    s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
        a for v in values for a in ({"type": "keyDown", "value": v}, {"type": "keyUp", "value": v})]}]})
    s.cmd("DELETE", "/actions")


def chord(s, modifier, value):
    s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
        {"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": value},
        {"type": "keyUp", "value": value}, {"type": "keyUp", "value": modifier}]}]})
    s.cmd("DELETE", "/actions")


CTRL = "\uE009"


def mouse_click(s, el, x=0, y=0):
    pointer(s, [at(el, x, y), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])


# What the bar shows: the two times, the button, and the fill's and line's right edges.
BAR_NOW = """
const q = (id) => document.querySelector(`[data-testid=${id}]`);
const fill = q('progress-fill').getBoundingClientRect();
const line = q('progress-fill').parentElement.getBoundingClientRect();
return {elapsed: q('elapsed').textContent, duration: q('duration').textContent,
        button: document.querySelector(arguments[0]).title,
        fillRight: fill.right, lineRight: line.right, steps: window.__e2eSteps};
"""


def seconds_of(clock):
    minutes, seconds = clock.split(":")
    return int(minutes) * 60 + int(seconds)


def watch_settled_bar(s, seconds):
    """Samples the bar for `seconds`: it stays as it is, the page asks nothing."""
    samples = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        samples.append(s.execute(BAR_NOW, PLAY_BUTTON))
        time.sleep(0.25)
    for b in samples:
        check(seconds_of(b["elapsed"]) <= seconds_of(b["duration"]), f"elapsed past the track's length: {b}")
        check(b["fillRight"] <= b["lineRight"] + 0.5, f"the fill runs past its line: {b}")
    check_eq(sorted({b["button"] for b in samples}), ["Play"], "the button while settled")
    check_eq(sorted({b["steps"] for b in samples}), [samples[0]["steps"]], "steps of the queue while settled")
    return samples[-1]


def wait_settled(s, what, timeout):
    """Waits for the core to report the track finished and the page's step after it to end."""
    deadline = deadline_in(timeout)
    while not core_state(s)["finished"]:
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.1)
    # The page's next poll sees it, takes its one step and rests on the finished track.
    wait(s, "const st = window.__e2ePlayer.state;"
            " return st.finished && !st._advancing && st._skipRefreshUntil < Date.now()",
         f"the step after {what}", timeout=10)


def test_queue_end_settles(case):
    """The last track of an artist's only album plays out: the bar comes to rest on it, and
    Play, Next and Previous do what their buttons say."""
    with case.session() as s:
        sign_in(s)
        songs = sole_album(s)
        last = songs[-1]
        s.execute(COUNT_STEPS)
        play_to_near_end(s, songs, len(songs) - 1)

        # It ends: one step finds nothing to follow, then the page waits.
        wait_settled(s, "the end of the queue", timeout=last["duration"] + 10)
        check_eq(s.execute("return window.__e2eSteps"), 1, "steps at the end of the queue")
        final = watch_settled_bar(s, 5)
        length = last["duration"]
        check_eq(final["duration"], f"{length // 60}:{length % 60:02d}", "the duration shown")
        # The clock stands where the audio ended, which a length in whole seconds may round.
        check(seconds_of(final["elapsed"]) >= length - 1, f"the elapsed time at the end: {final}")
        state = core_state(s)
        check(state["finished"] and not state["isPlaying"], f"the core at the end: {state}")
        settled_screenshot(s, "queue-end-settled")

        # Play starts the finished track again.
        mouse_click(s, find(s, f"{BAR} button[title=Play]"))
        wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
             "the track to start again")
        wait_title(s, last["title"], timeout=5)
        state = core_state(s)
        check(state["isPlaying"] and not state["finished"] and state["currentTrack"]["id"] == last["id"]
              and state["elapsedSecs"] < last["duration"], f"the core after Play: {state}")
        settled_screenshot(s, "queue-end-play-again")

        # At its end again: one more step, then rest; Next asks once and rests again.
        seek_near_end(s, last)
        wait_settled(s, "the end of the queue again", timeout=last["duration"] + 10)
        check_eq(s.execute("return window.__e2eSteps"), 2, "steps after playing the track again")
        mouse_click(s, find(s, f"{BAR} button[title=Next]"))
        wait(s, "return window.__e2eSteps === 3", "Next to step")
        wait_settled(s, "the page to rest after Next", timeout=10)
        watch_settled_bar(s, 3)

        # A click in the middle of the finished track's bar plays it again from there.
        mouse_click(s, find(s, f"{BAR} [data-testid=progress-line]"))
        # The clock jumps ahead of the time that passed: the start comes first, then the seek.
        deadline = deadline_in(10)
        seen = []
        while True:
            state = core_state(s)
            if state["isPlaying"] and not state["finished"]:
                seen.append((time.monotonic(), state["elapsedSecs"]))
                if seen[-1][1] >= length / 2 - 0.5:
                    break
            check(time.monotonic() < deadline, f"the track to play again from the click: {state}")
            time.sleep(0.05)
        jump = (seen[-1][1] - seen[0][1]) - (seen[-1][0] - seen[0][0])
        check(state["currentTrack"]["id"] == last["id"] and (len(seen) == 1 or jump >= length / 2 - 1),
              f"the core after a click on the bar: {state}, seen {seen}")
        wait_settled(s, "the end of the queue after the click", timeout=length + 10)

        # Previous plays the track before it in the queue (the same one when it is alone).
        mouse_click(s, find(s, f"{BAR} button[title=Previous]"))
        before = songs[-2] if len(songs) > 1 else last
        wait_title(s, before["title"], timeout=10)
        wait(s, "return window.__e2ePlayer.state.isPlaying", "the previous track to play")
        check_eq(s.execute(BAR_NOW, PLAY_BUTTON)["button"], "Pause", "the button after Previous")
        s.execute("window.__e2ePlayer.state.pause()")


# Relative luminance and contrast ratio as WCAG 2 defines them.
def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# Every drop-down and option on the page: its text colour and the colour behind it (its own
# background, else the nearest ancestor's that is not transparent), as computed; and the box of
# the drop-down's face without its arrow, to read the pixels there.
DROPDOWNS = """
const rgb = (c) => { const m = c.match(/[\\d.]+/g).map(Number); return m.length > 3 && m[3] === 0 ? null : m.slice(0, 3); };
const behind = (el) => { for (let e = el; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor); if (c) return c; } return [255, 255, 255]; };
const out = [];
for (const sel of document.querySelectorAll('select')) {
  const name = sel.id || sel.getAttribute('aria-label');
  const r = sel.getBoundingClientRect();
  out.push({name, text: rgb(getComputedStyle(sel).color), back: behind(sel),
            box: [Math.round(r.left) + 3, Math.round(r.top) + 3, Math.round(r.width) - 32, Math.round(r.height) - 6]});
  for (const o of sel.options) out.push({name: `${name} / ${o.textContent}`, text: rgb(getComputedStyle(o).color), back: behind(o)});
}
return out;
"""


def face_contrast(png, box):
    """The contrast between the most common colour in the box (the face) and the colour that
    stands out most from it on at least a few pixels (the text)."""
    x, y, w, h = box
    out = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                          "-format", "%c", "histogram:info:-"], capture_output=True, text=True, check=True).stdout
    counts = []
    for line in out.splitlines():
        count, rest_of_line = line.strip().split(":", 1)
        values = rest_of_line.split("(", 1)[1].split(")", 1)[0].split(",")
        counts.append((int(count), tuple(int(float(v)) for v in values[:3])))
    face = max(counts)[1]
    return max(contrast(face, colour) for n, colour in counts if n >= 4)


def test_dropdowns_readable(case):
    """Every drop-down (Settings' and the assistant header's Model) and each of its options reads
    at a contrast of at least 4.5 in every theme, on the screen as well as in the computed style."""
    with case.session() as s:
        sign_in(s)
        click_text(s, "aside nav .nav-item", "Settings")
        wait(s, "return !!document.querySelector('[data-theme-id]')", "the settings view")
        chord(s, CTRL, "j")  # the assistant panel
        wait(s, "return document.querySelectorAll('select').length === 2", "both drop-downs")
        s.execute("document.querySelector('#hv-model').scrollIntoView({block: 'center'})")
        themes = s.execute("return [...document.querySelectorAll('[data-theme-id]')].map(b => b.dataset.themeId)")
        check_eq(len(themes), 15, "themes offered")
        low = []
        for theme in themes:
            s.execute("document.querySelector(`[data-theme-id='${arguments[0]}']`).click();"
                      "document.querySelector('#hv-model').scrollIntoView({block: 'center'})", theme)
            time.sleep(0.4)
            png = s.screenshot(f"theme-{theme}")
            for d in s.execute(DROPDOWNS):
                ratio = contrast(d["text"], d["back"])
                if ratio < 4.5:
                    low.append(f"{theme}: {d['name']} computed {ratio:.2f}")
                if "box" in d:
                    seen = face_contrast(png, d["box"])
                    if seen < 4.5:
                        low.append(f"{theme}: {d['name']} on screen {seen:.2f}")
        check(not low, "drop-downs below 4.5:\n  " + "\n  ".join(low))


FOCUSED = """
const a = document.activeElement;
const c = getComputedStyle(a);
return {tag: a.tagName, label: a.title || a.getAttribute('aria-label') || a.textContent.trim().slice(0, 20),
        outline: c.outlineStyle === 'none' || parseFloat(c.outlineWidth) === 0 ? null : c.outlineColor,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()};
"""


def css_rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return f"rgb({int(h[0:2], 16)}, {int(h[2:4], 16)}, {int(h[4:6], 16)})"


def test_focus_ring_and_targets(case):
    """A pointer leaves no ring, also once keys are pressed; the keyboard's focus is ringed in
    the theme's accent; the palette's Clear returns to its field; the volume slider hands the
    keys back when the pointer lets go; a button drawn only under the pointer shows while the
    keyboard's focus is on it."""
    with case.session() as s:
        sign_in(s)
        songs = sole_album(s)
        s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", songs)
        wait_title(s, songs[0]["title"], timeout=10)
        s.execute("window.__e2ePlayer.state.pause()")
        wait(s, f"return !!document.querySelector('{BAR} button[title=Play]')", "the Play button")

        # Clicked, then a key: no ring on what the pointer chose.
        entry = s.execute("return [...document.querySelectorAll('aside nav .nav-item')]"
                          ".find(e => e.textContent.trim() === 'Queue')")[ELEMENT]
        for name, target, keys in [("a sidebar entry", entry, ["j"]),
                                   ("the Play button", find(s, f"{BAR} button[title=Play]"), [" ", " "]),
                                   ("a star", find(s, f"{BAR} [data-star='4']"), ["k"])]:
            mouse_click(s, target)
            key(s, *keys)
            time.sleep(0.3)
            focused = s.execute(FOCUSED)
            check(focused["tag"] == "BODY" or focused["outline"] is None, f"a ring after a click on {name}: {focused}")
        settled_screenshot(s, "focus-after-clicks")

        # Tab: a ring in the accent, in two themes.
        for theme in ("cyberdeck", "halvo-light"):
            click_text(s, "aside nav .nav-item", "Settings")
            wait(s, "return !!document.querySelector('[data-theme-id]')", "the settings view")
            s.execute("document.querySelector(`[data-theme-id='${arguments[0]}']`).click()", theme)
            s.execute("document.querySelector(arguments[0]).focus()", f"{BAR} button[title=Previous]")
            key(s, "\uE004")  # Tab
            focused = s.execute(FOCUSED)
            check(focused["label"] in ("Play", "Pause"), f"the control after Tab ({theme}): {focused}")
            check_eq(focused["outline"], css_rgb(focused["accent"]), f"the keyboard's ring ({theme})")
            settled_screenshot(s, f"focus-keyboard-{theme}")

        # The palette's Clear returns to the search field, where typing goes on.
        chord(s, CTRL, "k")
        wait(s, "return document.activeElement.placeholder?.startsWith('Search')", "the palette's field")
        key(s, *"dawn")
        wait(s, "return [...document.querySelectorAll('[role=dialog] button')].some(b => b.textContent === 'Clear')",
             "the Clear button")
        clear = s.execute("return [...document.querySelectorAll('[role=dialog] button')]"
                          ".find(b => b.textContent === 'Clear')")[ELEMENT]
        mouse_click(s, clear)
        key(s, *"no")
        check_eq(s.execute("const a = document.activeElement; return [a.tagName, a.value]"), ["INPUT", "no"],
                 "focus and text after Clear")
        settled_screenshot(s, "palette-after-clear")
        key(s, "\uE00C")  # Escape

        # The volume slider, moved with the pointer, hands the keys back when it is let go.
        slider = find(s, "input[aria-label=Volume]")
        pointer(s, [at(slider), {"type": "pointerDown", "button": 0},
                    {"type": "pointerMove", "origin": "pointer", "x": -25, "y": 0, "duration": 100},
                    {"type": "pointerUp", "button": 0}])
        wait(s, "return window.__e2ePlayer.state.volume < 0.75", "the volume to drop")
        check(s.execute("return document.activeElement.tagName") != "INPUT", "the slider kept the focus")
        playing = player(s, "isPlaying")
        key(s, " ")
        wait(s, f"return window.__e2ePlayer.state.isPlaying === {json.dumps(not playing)}", "Space after the slider")
        key(s, "g", "t")
        wait(s, "return !!document.querySelector('[data-view=tracks]')", "go-mode after the slider")

        # Reached by Tab, it still takes the arrow keys.
        s.execute("document.querySelector(arguments[0]).focus()", f"{BAR} button[title^='Repeat']")
        key(s, "\uE004")
        check_eq(s.execute("return document.activeElement.getAttribute('aria-label')"), "Volume", "after Tab")
        volume = player(s, "volume")
        key(s, "\uE014")  # Arrow right
        wait(s, f"return window.__e2ePlayer.state.volume > {volume}", "the arrow key to raise the volume")
        check_eq(s.execute(FOCUSED)["outline"], css_rgb(s.execute(FOCUSED)["accent"]), "the slider's ring")
        settled_screenshot(s, "volume-by-keys")

        # The queue view: Tab from a row's stars lands on its remove button, drawn only under the
        # pointer otherwise, which shows while it has the focus.
        s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", songs)
        wait(s, "return window.__e2ePlayer.state.isPlaying && window.__e2ePlayer.state._skipRefreshUntil === 0",
             "the first track to start")
        s.execute("window.__e2ePlayer.state.pause()")
        wait(s, f"return !!document.querySelector('{BAR} button[title=Play]')", "the Play button")
        click_text(s, "aside nav .nav-item", "Queue")
        wait(s, "return !!document.querySelector('[data-row=up-next]')", "the rows to come")
        s.execute("document.querySelector(\"[data-row=up-next] [data-star='5']\").focus()")
        key(s, "\uE004")
        check_eq(s.execute("return document.activeElement.title"), "Remove from queue", "after Tab from the stars")
        wait(s, "return getComputedStyle(document.activeElement).opacity === '1'", "the focused remove button to show")
        check_eq(s.execute(FOCUSED)["outline"], css_rgb(s.execute(FOCUSED)["accent"]), "the remove button's ring")
        settled_screenshot(s, "queue-remove-by-keys")


def toplevel(env):
    """The X id of the program's window."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if '("halvo" "Halvo")' in line and "10x10" not in line:
            return int(line.split()[0], 16)
    raise AssertionError("the window was not found")


class Xlib:
    """Unmaps and maps the window as a window manager's minimise would (Xvfb has none)."""

    def __init__(self, env):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.display = ctypes.c_void_p(self.x.XOpenDisplay(env["DISPLAY"].encode()))
        check(self.display.value, "no X display")
        self.window = ctypes.c_ulong(toplevel(env))

    def unmap(self):
        self.x.XUnmapWindow(self.display, self.window)
        self.x.XFlush(self.display)

    def map(self):
        self.x.XMapWindow(self.display, self.window)
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)


# Each answer of the page's poll ends in one change of the player store; the stamps of the
# changes while the page is hidden show the poll's pace.
STAMP_CHANGES = """
window.__e2eChanges = [];
window.__e2ePlayer.subscribe(() => window.__e2eChanges.push([performance.now(), document.visibilityState]));
"""


SILENCE = re.compile(r"\[player\] playing (\S+) after (\d+) ms of silence")


def wait_for_silence(s, track_id, timeout=10):
    """The silence before `track_id` started, in ms, as the program's log records it."""
    deadline = deadline_in(timeout)
    while True:
        with open(s.log_path, errors="replace") as f:
            found = [int(ms) for played, ms in SILENCE.findall(f.read()) if played == track_id]
        if found:
            return found[-1]
        check(time.monotonic() < deadline, f"the log records no start of {track_id} after a track ended")
        time.sleep(0.1)


def test_hidden_window_keeps_pace(case):
    """With the window unmapped the poll keeps its once-a-second pace, and the queue goes on to
    the next track as soon after the end as with the window shown."""
    with case.session() as s:
        sign_in(s)
        url, user, password = peer()
        artists = [a for index in rest(url, user, password, "getArtists")["artists"]["index"] for a in index["artist"]]
        songs = []
        for artist in artists:
            for album in rest(url, user, password, "getArtist", id=artist["id"])["artist"].get("album", []):
                songs += album_songs(url, user, password, artist["name"], album["name"])
            if len(songs) >= 4:
                break
        check(len(songs) >= 4, "the library has fewer than four tracks")
        songs = songs[:4]
        x = Xlib(case.env)
        try:
            x.unmap()
            wait(s, "return document.visibilityState === 'hidden'", "the page to be hidden")
            # WebKit starts stretching a hidden page's timers a few seconds after it was hidden.
            time.sleep(5)
            s.execute(STAMP_CHANGES)
            s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", songs)
            gaps = []
            for before, after in zip(songs, songs[1:]):
                wait(s, f"return window.__e2ePlayer.state.currentTrack?.id === {json.dumps(before['id'])}"
                        " && window.__e2ePlayer.state._skipRefreshUntil === 0", f"{before['title']} to start", 15)
                seek_near_end(s, before)
                wait(s, f"return window.__e2ePlayer.state.currentTrack?.id === {json.dumps(after['id'])}",
                     f"{before['title']} to lead to {after['title']}", before["duration"] + 15)
                # The gap as the program measured it, from the moment the track before played out
                # to the start of the next: a poll that catches neither moment cannot miss it.
                gaps.append(wait_for_silence(s, after["id"]) / 1000)
            hidden = [t for t, visibility in s.execute("return window.__e2eChanges") if visibility == "hidden"]
            s.execute("window.__e2ePlayer.state.pause()")
        finally:
            x.map()
            x.close()
        # Changes closer together than a poll belong to one step of the queue.
        intervals = [b - a for a, b in zip(hidden, hidden[1:]) if b - a > 300]
        figures = {"poll interval hidden, median ms": round(statistics.median(intervals)),
                   "poll interval hidden, max ms": round(max(intervals)),
                   "gaps between tracks hidden, s": [round(g, 2) for g in gaps]}
        print(json.dumps(figures))
        with open(os.path.join(case.artifacts, "hidden-pace.json"), "w") as f:
            f.write(json.dumps(figures, indent=2) + "\n")
        check(statistics.median(intervals) < 1300, f"the hidden page polls slowly: {figures}")
        check(max(gaps) < 1.9, f"a long gap between tracks while hidden: {figures}")
        wait(s, "return document.visibilityState === 'visible'", "the page to be shown again")
        settled_screenshot(s, "shown-again")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
