#!/usr/bin/python3
"""End-to-end tests of the library's track lists in the real window against the real Subsonic
server: the Tracks view and its sorts, rating a track and the Rated view, a tag shown as a pill
and removed through it, the row menu and playing a row, the Genres view and a genre's tracks, the
Years view.
With HALVO_E2E_MILLION_DIR (a data folder holding a generated library.db, see
bench/cache_library.cpp), the Tracks and Years views over that library are timed.

    library_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import ELEMENT, at, click, click_text, find, peer, pointer, settled_screenshot, sign_in, wait  # noqa: E402
from browse_tests import year_headings  # noqa: E402
from player_tests import FIRST_ALBUM  # noqa: E402
from rig import Skip, check, check_eq, deadline_in, descendants, main, running  # noqa: E402

ROWS = """return [...document.querySelectorAll('[data-track-row]')]
  .sort((a, b) => a.dataset.kbdIdx - b.dataset.kbdIdx)
  .map(r => ({id: r.dataset.trackId,
              title: r.querySelector('[data-col=title]').textContent,
              artist: r.querySelector('[data-col=artist]').textContent,
              album: r.querySelector('[data-col=album]')?.textContent,
              stars: r.querySelectorAll('[data-col=rating] [data-filled=true]').length,
              tags: [...r.querySelectorAll('[data-tag-pill]')].map(p => p.dataset.tagPill)}))"""
SUBTITLE = "const e = document.querySelector('[data-testid=track-list-subtitle]'); return e && e.textContent"


def cached_rating(s, track_id, want, timeout=10):
    """The track's rating in the cache, once it is `want` or the time is up: the row shows new
    stars at once, the cache takes them when the server has."""
    deadline = deadline_in(timeout)
    while True:
        rating = s.invoke("get_cached_track", {"id": track_id})["value"]["user_rating"]
        if rating == want or time.monotonic() > deadline:
            return rating
        time.sleep(0.1)

def require_commands(s, *commands):
    for command, args in commands:
        reply = s.invoke(command, args)
        if not reply["ok"] and "is not available yet" in str(reply.get("error")):
            raise Skip(f"{command} is not available yet")


def fill_cache(s):
    """The library walk at once, instead of 10 s after the sign-in."""
    reply = s.invoke("sync_library", timeout=120)
    check(reply["ok"], f"sync_library: {reply}")
    tracks = s.invoke("get_all_tracks", {"offset": 0, "limit": 500})["value"]
    check(len(tracks) > 3, f"the cache after the sync holds {len(tracks)} tracks")
    return tracks


def rows(s):
    return s.execute(ROWS)


def open_view(s, label, ready):
    click_text(s, "aside .nav-item", label)
    wait(s, ready, f"the {label} view")


def wait_rows(s, predicate, what, timeout=10.0):
    """Waits until predicate(rows) holds; answers the rows."""
    deadline = deadline_in(timeout)
    while True:
        shown = rows(s)
        if predicate(shown) or time.monotonic() > deadline:
            check(predicate(shown), f"timed out waiting for {what}; rows: {shown}")
            return shown
        time.sleep(0.1)


def row_element(s, track_id, inner=None):
    css = f"[data-track-row][data-track-id='{track_id}']" + (f" {inner}" if inner else "")
    return find(s, css)


def expected_order(tracks, field, desc):
    present = [t for t in tracks if t.get(field) is not None]
    missing = [t for t in tracks if t.get(field) is None]
    if field == "title":
        return [t["id"] for t in sorted(tracks, key=lambda t: t["title"], reverse=desc)]
    # Within equal values the title decides, ascending in both directions.
    by_title = sorted(present, key=lambda t: t["title"])
    ordered = sorted(by_title, key=lambda t: t[field], reverse=desc)
    return [t["id"] for t in ordered] + [t["id"] for t in sorted(missing, key=lambda t: t["title"])]


def test_library_track_views(case):
    peer()
    with case.session() as s:
        sign_in(s)
        require_commands(s, ("get_all_tracks", {"offset": 0, "limit": 1}), ("get_genres", {}),
                         ("get_cached_tags_for_tracks", {"trackIds": []}),
                         ("get_all_albums", {}), ("get_cached_track_tags", {"trackId": ""}))
        tracks = fill_cache(s)
        count = len(tracks)

        # Tracks: by title, every track of the small library on the first page.
        open_view(s, "Tracks", "return !!document.querySelector('[data-view=tracks] [data-track-row]')")
        shown = wait_rows(s, lambda r: len(r) == count, f"{count} rows")
        check_eq([r["id"] for r in shown], expected_order(tracks, "title", False), "rows by title")
        check_eq(s.execute(SUBTITLE), f"{count} tracks", "the count line")
        # Every column at its width does not fit the default window: the titles still show.
        narrowest = s.execute("return Math.min(...[...document.querySelectorAll('[data-track-row] [data-col=title]')].map(e => e.getBoundingClientRect().width))")
        check(narrowest >= 150, f"the title column is {narrowest} px wide")
        settled_screenshot(s, "tracks-by-title")

        # Sorting: Artist ascending, again for descending, then Plays (highest first).
        for field, label, desc in [("artist", "Artist", False), ("artist", "Artist", True),
                                   ("play_count", "Plays", True)]:
            click(s, f"[data-sort-field={field}]")
            want = expected_order(tracks, field, desc)
            wait_rows(s, lambda r: [x["id"] for x in r] == want, f"rows by {field} {'desc' if desc else 'asc'}")
            check_eq(s.execute(f"return document.querySelector('[data-sort-field={field}] svg').getAttribute('aria-label')"),
                     "descending" if desc else "ascending", f"{label}'s arrow")
        settled_screenshot(s, "tracks-by-plays")
        click(s, "[data-sort-field=title]")
        wait_rows(s, lambda r: [x["id"] for x in r] == expected_order(tracks, "title", False), "rows by title again")

        # Rating a track from its stars: saved in the cache, shown in the row and in Rated.
        # A track other tests leave alone (they share the server; the assistant's test tags the
        # first album; the server's own tags are on the long-named album), so its one pill stays
        # in view. The cache answers for the tags: a row may not show its pills yet.
        target = next(r for r in rows(s)[1:] if r["album"] != FIRST_ALBUM
                      and not s.invoke("get_cached_track_tags", {"trackId": r["id"]})["value"])
        star = row_element(s, target["id"], "[data-col=rating] [data-star='4']")
        s.cmd("POST", f"/element/{star}/click", {})
        wait_rows(s, lambda r: next(x for x in r if x["id"] == target["id"])["stars"] == 4, "four stars on the row")
        check_eq(cached_rating(s, target["id"], 4), 4, "the cached rating")
        open_view(s, "Rated", "return !!document.querySelector('[data-view=rated] [data-track-row]')")
        rated = rows(s)
        check(target["id"] in [r["id"] for r in rated], f"the rated track in Rated: {rated}")
        settled_screenshot(s, "rated")

        # Choosing the same star again clears the rating and the row leaves Rated.
        before = len(rated)
        star = row_element(s, target["id"], "[data-col=rating] [data-star='4']")
        s.cmd("POST", f"/element/{star}/click", {})
        wait_rows(s, lambda r: target["id"] not in [x["id"] for x in r], "the unrated row to leave Rated")
        check_eq(len(rows(s)), before - 1, "rows left in Rated")
        check_eq(cached_rating(s, target["id"], 0), 0, "the cleared rating")

        # A tag applied elsewhere shows as a pill once the page hears of it; its × removes it.
        open_view(s, "Tracks", "return !!document.querySelector('[data-view=tracks] [data-track-row]')")
        wait_rows(s, lambda r: len(r) == count, "the Tracks rows")
        song = next(t for t in tracks if t["id"] == target["id"])
        applied = s.invoke("apply_playlist_tag", {"song": song, "tagName": "Road Trip"})
        check(applied["ok"], f"apply_playlist_tag: {applied}")
        # The page hears only of the tag changes its own views make: Tracks shows one made
        # elsewhere once it is opened again.
        open_view(s, "Rated", "return !!document.querySelector('[data-view=rated]')")
        open_view(s, "Tracks", "return !!document.querySelector('[data-view=tracks] [data-track-row]')")
        # Other tests share the server and may tag the same track: look for this tag only.
        wait_rows(s, lambda r: "Road Trip" in next(x for x in r if x["id"] == target["id"])["tags"], "the pill")
        pill = row_element(s, target["id"], "[data-tag-pill='Road Trip']")
        pointer(s, [at(pill)])
        settled_screenshot(s, "tracks-tag-pill")
        remove = row_element(s, target["id"], "[data-tag-pill='Road Trip'] button")
        s.cmd("POST", f"/element/{remove}/click", {})
        wait_rows(s, lambda r: "Road Trip" not in next(x for x in r if x["id"] == target["id"])["tags"], "the pill to go")
        cached_tags = s.invoke("get_cached_track_tags", {"trackId": target["id"]})["value"]
        check("Road Trip" not in cached_tags, f"the track's tags in the cache: {cached_tags}")
        check_eq(s.execute("return document.querySelector('[data-view=tracks]') !== null"), True, "still on Tracks")

        # The row menu: Add to Queue puts the row's track at the end of the core's queue.
        last = rows(s)[-1]
        el = row_element(s, last["id"])
        s.execute("""const r = arguments[0].getBoundingClientRect();
                     arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
                       clientX: r.left + 200, clientY: r.top + 20}));""", {ELEMENT: el})
        items = wait(s, "const m = document.querySelector('[role=menu]'); return m && [...m.querySelectorAll('[role=menuitem]')].map(b => b.textContent)",
                     "the row menu")
        check_eq(items, ["Play Next", "Add to Queue", "Tag…"], "the row menu")
        settled_screenshot(s, "tracks-row-menu")
        queued = len(s.invoke("get_queue")["value"]["tracks"])
        click_text(s, "[role=menuitem]", "Add to Queue")
        deadline = deadline_in(10)
        while len(s.invoke("get_queue")["value"]["tracks"]) == queued and time.monotonic() < deadline:
            time.sleep(0.1)
        queue = s.invoke("get_queue")["value"]
        check_eq([t["id"] for t in queue["tracks"]][-1:], [last["id"]], "the queue's last track")

        # A double-click plays the list from that row.
        first = rows(s)[0]
        s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                "actions": [at(row_element(s, first["id"], "[data-col=title]")),
                                                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                                                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        s.cmd("DELETE", "/actions")
        wait(s, f"""const e = document.querySelector('[data-testid=player-title]');
                    return e && e.textContent === {json.dumps(first['title'])}""", "the bar to show the row's track", timeout=20)
        state = s.invoke("get_queue")["value"]
        check_eq([t["id"] for t in state["tracks"]], [r["id"] for r in rows(s)], "the queue: every listed row")
        check_eq(state["currentIndex"], 0, "the queue's position")
        wait(s, f"""return !!document.querySelector("[data-track-id='{first['id']}'] .eq-bars")""", "the playing indicator")
        s.invoke("pause")

        # Genres: every genre with its count; one opens its tracks.
        genres = s.invoke("get_genres")["value"]
        check(genres, "the server's library has genres")
        open_view(s, "Genres", "return !!document.querySelector('[data-view=genres] button')")
        labels = s.execute("return [...document.querySelectorAll('[data-view=genres] button')].map(b => b.textContent)")
        check_eq(labels, [g["value"] + f"{g['song_count']} track" + ("" if g["song_count"] == 1 else "s") for g in genres],
                 "the genre buttons")
        settled_screenshot(s, "genres")
        genre = max(genres, key=lambda g: g["song_count"])
        click_text(s, "[data-view=genres] button", genre["value"] + f"{genre['song_count']} track" + ("" if genre["song_count"] == 1 else "s"))
        wait(s, "return !!document.querySelector('[data-view=genre-detail] [data-track-row]')", "the genre's tracks")
        want = [t["id"] for t in s.invoke("get_songs_by_genre", {"genre": genre["value"], "size": 50, "offset": 0})["value"]]
        wait_rows(s, lambda r: [x["id"] for x in r] == want, "the genre's rows")
        check_eq(s.execute("return document.querySelector('[data-view=genre-detail] h2').textContent"), genre["value"], "heading")
        settled_screenshot(s, "genre-detail")

        # Years: the cached albums by year, the latest first, those without a year last.
        albums = s.invoke("get_all_albums")["value"]
        years = sorted({a["year"] for a in albums if a.get("year") is not None}, reverse=True)
        want = [str(y) for y in years] + (["Unknown Year"] if any(a.get("year") is None for a in albums) else [])
        open_view(s, "Years", "return !!document.querySelector('[data-view=years] section [data-album-card]')")
        check_eq(year_headings(s), want, "the year sections")
        settled_screenshot(s, "years")


# ---- the Tracks view over a million tracks -----------------------------------------------------

# Frame times from requestAnimationFrame while a script scrolls the list down in 200 steps of one
# page (50 rows) each. The list is paged as it is scrolled and knows no total, so its end moves on
# with every page: each step puts the step's first row at the top of the view and ends once that
# row is drawn there with the view full of rows under it, which includes the load of the page it
# needs. Per step: the time until the rows showed and how many rows were in view.
SCROLL = """
const done = arguments[arguments.length - 1];
const [steps, perStep, rowHeight] = arguments;
const el = document.querySelector('[data-testid=track-list-scroll]');
// The rows' view: the scrolling area below the column headings, which stick to its top.
const headings = el.querySelector('[data-testid=track-list-header]').getBoundingClientRect().height;
const viewTop = () => el.getBoundingClientRect().top + headings;
const frames = [];
let last = performance.now(), running = true;
const tick = (t) => { frames.push(t - last); last = t; if (running) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const inView = () => {
  const box = el.getBoundingClientRect();
  return [...el.querySelectorAll('[data-track-row]')].filter(r => {
    const b = r.getBoundingClientRect();
    return b.bottom > viewTop() + 1 && b.top < box.bottom - 1;
  }).length;
};
const waits = [], shown = [];
let step = 0;
const next = () => {
  if (step === steps) {
    running = false;
    return done({frames, waits, shown, rows: el.querySelectorAll('[data-track-row]').length, top: el.scrollTop});
  }
  step++;
  const target = step * perStep;
  const began = performance.now();
  const check = () => {
    el.scrollTop = target * rowHeight;
    const row = el.querySelector(`[data-track-row][data-kbd-idx="${target}"]`);
    // The row at the top and every whole row under it in the view drawn too.
    const drawn = row && Math.abs(row.getBoundingClientRect().top - viewTop()) < 2
      && inView() >= Math.floor((el.clientHeight - headings) / rowHeight);
    const late = performance.now() - began > 5000;
    if (drawn || late) {
      waits.push(drawn ? performance.now() - began : 5000);
      shown.push(inView());
      requestAnimationFrame(next);
    } else {
      requestAnimationFrame(check);
    }
  };
  check();
};
requestAnimationFrame(next);
"""

# Time from a click to the first row of the new list drawn.
TIMED_CLICK = """
const done = arguments[arguments.length - 1];
const [selector, firstBefore] = arguments;
const began = performance.now();
document.querySelector(selector).click();
const check = () => {
  const row = document.querySelector('[data-track-row][data-kbd-idx="0"]');
  if (row && row.dataset.trackId !== firstBefore) return done(performance.now() - began);
  if (performance.now() - began > 10000) return done(-1);
  requestAnimationFrame(check);
};
check();
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def web_process_memory(root_pid):
    """Memory of the web content process under root_pid (WebKitWebProcess), in MB: resident
    (shared library pages included), proportional (PSS), private (USS: pages no other process
    maps) and private dirty, the part WebKit's own memory pressure handler weighs (clean private
    pages of a library count as private only while no other process maps them)."""
    best = {"rss_mb": 0, "pss_mb": 0, "private_mb": 0, "private_dirty_mb": 0}
    for pid in descendants(root_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "WebKitWebProces":
                    continue
            fields = {}
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and parts[2] == "kB":
                        fields[parts[0].rstrip(":")] = int(parts[1])
        except OSError:
            continue
        figures = {"rss_mb": fields.get("Rss", 0) // 1024, "pss_mb": fields.get("Pss", 0) // 1024,
                   "private_mb": (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) // 1024,
                   "private_dirty_mb": fields.get("Private_Dirty", 0) // 1024}
        if figures["rss_mb"] > best["rss_mb"]:
            best = figures
    return best


BARE_PAGE = "<!doctype html><title>bare</title><p>A bare WebKitGTK view showing one line of text.</p>\n"


def bare_view_memory(case, extra_env, settle_s=5.0):
    """The web process memory of a bare WebKitGTK window (bench/startup's yardstick) showing a
    one-line page on the same display: WebKit's own floor. None when it was not built."""
    binary = os.path.join(os.path.dirname(case.binary), "startup_bare_view")
    if not os.access(binary, os.X_OK):
        return None
    page = os.path.join(case.tmp, "bare.html")
    with open(page, "w") as f:
        f.write(BARE_PAGE)
    env = dict(case.env, **extra_env)
    with open(os.path.join(case.artifacts, "bare-view.log"), "ab") as log:
        proc = subprocess.Popen([binary, page], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = deadline_in(20)
        while web_process_memory(proc.pid)["rss_mb"] == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(settle_s)
        return web_process_memory(proc.pid)
    finally:
        children = descendants(proc.pid)
        proc.terminate()
        proc.wait(10)
        deadline = deadline_in(5)
        while time.monotonic() < deadline and any(running(c) for c in children):
            time.sleep(0.1)
        for c in children:
            if running(c):
                os.kill(c, 15)


ELEMENT_COUNT = "return document.getElementsByTagName('*').length"


def compositing_mode(s):
    """How the program draws the page, from its log."""
    with open(s.log_path, errors="replace") as f:
        off = "drawn without accelerated compositing" in f.read()
    return "off" if off else "on (WebKit's default; Mesa's software rasteriser here)"


OPEN_TRACKS = """
const done = arguments[arguments.length - 1];
const began = performance.now();
[...document.querySelectorAll('aside .nav-item')].find(b => b.textContent.trim() === 'Tracks').click();
const check = () => {
  if (document.querySelector('[data-view=tracks] [data-track-row]')) return done(performance.now() - began);
  if (performance.now() - began > 10000) return done(-1);
  requestAnimationFrame(check);
};
check();"""


# The machine's own floor: a plain scroller of static rows as large as the list, scrolled 40 px a
# frame for 3 s. On a machine busy with other work no list can draw faster than this.
# Scrolls `el` by `step` px a frame for 3 s and hands the frame times (from requestAnimationFrame)
# to `then`.
FRAME_TIMER = """
const timeFrames = (el, step, then) => {
  const frames = [];
  let last = performance.now();
  const began = last;
  const tick = (t) => {
    frames.push(t - last);
    last = t;
    el.scrollTop += step;
    if (t - began < 3000) return requestAnimationFrame(tick);
    then(frames.slice(1));
  };
  requestAnimationFrame(tick);
};
"""

STATIC_SCROLL = FRAME_TIMER + """
const done = arguments[arguments.length - 1];
const d = document.createElement('div');
d.style.cssText = 'position:fixed;left:230px;top:150px;width:960px;height:560px;overflow-y:auto;z-index:9999;font-size:13px';
let html = '';
for (let i = 0; i < 1000; i++) html += `<div style="height:52px;display:flex;align-items:center;gap:12px;padding:0 16px"><span style="width:40px">${i}</span><span style="flex:1">Title ${i}</span><span style="width:144px">Artist ${i}</span><span style="width:144px">Album ${i}</span></div>`;
d.innerHTML = html;
document.body.appendChild(d);
timeFrames(d, 40, (frames) => {
  d.remove();
  done(frames);
});
"""


def frame_figures(frames, prefix):
    return {f"{prefix}frames_under_17ms_pct": round(100 * sum(1 for f in frames if f < 17) / len(frames), 1),
            f"{prefix}frame_p50_ms": round(percentile(frames, 0.5), 1)}


def measure_tracks_view(s, name, screenshots):
    """Opens Tracks, scrolls it 200 pages down and sorts it by each column; answers the figures."""
    def shot(stage):
        if screenshots:
            settled_screenshot(s, f"{name}-{stage}")

    figures = {"load_average": os.getloadavg()[0]}
    figures["open_ms"] = round(s.cmd("POST", "/execute/async", {"script": OPEN_TRACKS, "args": []}, timeout=30), 1)
    shot("opened")
    s.settle()
    figures["web_process_after_open"] = web_process_memory(s.driver.pid)

    result = s.cmd("POST", "/execute/async", {"script": SCROLL, "args": [200, 50, 52]}, timeout=600)
    frames = result["frames"][1:]
    waits = result["waits"]
    figures["scroll_frames"] = len(frames)
    figures.update(frame_figures(frames, ""))
    figures["frame_p95_ms"] = round(percentile(frames, 0.95), 1)
    figures["frame_max_ms"] = round(max(frames), 1)
    figures["step_shown_p50_ms"] = round(percentile(waits, 0.5), 1)
    figures["step_shown_p95_ms"] = round(percentile(waits, 0.95), 1)
    figures["step_shown_max_ms"] = round(max(waits), 1)
    figures["steps_over_100ms"] = sum(1 for w in waits if w > 100)
    figures["rows_in_view_min"] = min(result["shown"])
    figures["rows_in_view_max"] = max(result["shown"])
    figures["rows_loaded_after_scroll"] = int(s.execute(SUBTITLE).split()[0])
    figures["rows_in_dom"] = result["rows"]
    shot("scrolled")
    s.settle()
    figures["web_process_after_scroll"] = web_process_memory(s.driver.pid)
    figures["page_elements_after_scroll"] = s.execute(ELEMENT_COUNT)

    for field in ["artist", "user_rating", "play_count", "created", "title"]:
        first = s.execute("const r = document.querySelector('[data-track-row][data-kbd-idx=\"0\"]'); return r && r.dataset.trackId")
        ms = s.cmd("POST", "/execute/async", {"script": TIMED_CLICK, "args": [f"[data-sort-field={field}]", first]}, timeout=30)
        figures[f"sort_{field}_ms"] = round(ms, 1)
        s.settle()
    shot("sorted")
    return figures


# ---- the Years view over the same library ------------------------------------------------------

# Time from a click on Years to its first card drawn, and the cards then in the page.
OPEN_YEARS = """
const done = arguments[arguments.length - 1];
const began = performance.now();
[...document.querySelectorAll('aside .nav-item')].find(b => b.textContent.trim() === 'Years').click();
const check = () => {
  const cards = document.querySelectorAll('[data-view=years] [data-album-card]');
  if (cards.length > 0) return done({ms: performance.now() - began, cards: cards.length});
  if (performance.now() - began > 180000) return done({ms: -1, cards: 0});
  requestAnimationFrame(check);
};
check();"""

# Time from a jump to the end of the view to a card of its last section drawn in view there.
YEARS_TO_END = """
const done = arguments[arguments.length - 1];
const el = document.querySelector('[data-view=years]');
const began = performance.now();
const check = () => {
  // Again each frame: the list's height may change as its rows are measured.
  el.scrollTop = el.scrollHeight;
  const box = el.getBoundingClientRect();
  const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
  const last = [...el.querySelectorAll('section')].pop();
  const shown = atEnd && last && [...last.querySelectorAll('[data-album-card]')].some(c => {
    const b = c.getBoundingClientRect();
    return b.bottom > box.top && b.top < box.bottom;
  });
  if (shown) return done({ms: performance.now() - began, cards: el.querySelectorAll('[data-album-card]').length,
                          year: last.querySelector('h3').textContent});
  if (performance.now() - began > 60000) return done({ms: -1, cards: el.querySelectorAll('[data-album-card]').length, year: null});
  requestAnimationFrame(check);
};
check();"""

# The albums command as the view asks it, timed in the page: the driver would time its own
# transport of the whole answer too. The page's own parse of a reply of that size is timed apart,
# to tell it from the core and the bridge.
ALL_ALBUMS = """
const done = arguments[arguments.length - 1];
const began = performance.now();
window.__HALVO__.invoke('get_all_albums', {}).then(
  (albums) => {
    const ms = performance.now() - began;
    const text = JSON.stringify({ok: true, value: albums});
    const parsing = performance.now();
    JSON.parse(text);
    done({ms, albums: albums.length, parse_ms: performance.now() - parsing, reply_chars: text.length});
  },
  (e) => done({ms: -1, albums: String(e)}));
"""

# Frame times while the view is scrolled up 40 px a frame for 3 s.
YEARS_SCROLL = FRAME_TIMER + """
const done = arguments[arguments.length - 1];
const el = document.querySelector('[data-view=years]');
timeFrames(el, -40, (frames) => done({frames, cards: el.querySelectorAll('[data-album-card]').length}));
"""


def measure_years_view(s, name, screenshots):
    """Opens Years, jumps to its end and scrolls back a little, and times the albums command behind
    it; answers the figures."""
    figures = {"load_average": os.getloadavg()[0]}
    opened = s.cmd("POST", "/execute/async", {"script": OPEN_YEARS, "args": []}, timeout=200)
    figures["open_to_first_card_ms"] = round(opened["ms"], 1)
    figures["cards_in_dom_at_first_card"] = opened["cards"]
    time.sleep(1)
    figures["cards_in_dom_after_1s"] = s.execute("return document.querySelectorAll('[data-album-card]').length")
    figures["page_elements_after_1s"] = s.execute(ELEMENT_COUNT)
    if screenshots:
        settled_screenshot(s, f"{name}-opened")
    end = s.cmd("POST", "/execute/async", {"script": YEARS_TO_END, "args": []}, timeout=90)
    figures["jump_to_end_ms"] = round(end["ms"], 1)
    figures["cards_in_dom_at_end"] = end["cards"]
    figures["last_section"] = end["year"]
    if screenshots:
        settled_screenshot(s, f"{name}-end")
    scrolled = s.cmd("POST", "/execute/async", {"script": YEARS_SCROLL, "args": []}, timeout=90)
    frames = scrolled["frames"]
    figures["scroll_frames"] = len(frames)
    figures.update(frame_figures(frames, "scroll_"))
    figures["scroll_frame_p95_ms"] = round(percentile(frames, 0.95), 1)
    figures["scroll_frame_max_ms"] = round(max(frames), 1)
    figures["cards_in_dom_after_scroll"] = scrolled["cards"]
    figures["web_process_after_scroll"] = web_process_memory(s.driver.pid)
    albums = s.cmd("POST", "/execute/async", {"script": ALL_ALBUMS, "args": []}, timeout=60)
    figures["all_albums_command_ms"] = round(albums["ms"], 1)
    figures["albums"] = albums["albums"]
    figures["all_albums_parse_ms"] = round(albums.get("parse_ms", -1), 1)
    figures["all_albums_reply_chars"] = albums.get("reply_chars")
    return figures


SYNC_PASS_ENDS = ("[sync] incremental sync added", "[sync] incremental sync failed",
                  "[sync] full sync complete", "[sync] full sync failed")


def wait_first_sync_pass(s, timeout=60.0):
    """Waits until the program's log shows the end of the sync's first pass, which starts 10 s
    after the sign-in and holds the cache while it writes; answers whether it was seen."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(s.log_path, errors="replace") as f:
            if any(mark in f.read() for mark in SYNC_PASS_ENDS):
                return True
        time.sleep(0.2)
    return False


def timed_invoke(s, command, args):
    began = time.monotonic()
    reply = s.invoke(command, args)
    check(reply["ok"], f"{command}: {reply}")
    return round((time.monotonic() - began) * 1000, 1)


def measure_million(case, source, screenshots):
    """The figures of one window over a copy of the generated library. Without screenshots the
    window draws as it does for a user of a machine without a GPU (no accelerated compositing);
    the driver's screenshots need the compositor, which on a software renderer draws otherwise."""
    env = dict(case.env)
    home = os.path.join(case.tmp, "with-screenshots" if screenshots else "user-drawing")
    case.env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                    XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
                    # Covers of generated albums exist nowhere: the artwork search fails at once.
                    HALVO_ARTWORK_HOST="http://127.0.0.1:9")
    if not screenshots:
        case.env["HALVO_AUTOMATION_NO_SCREENSHOTS"] = "1"
    data = os.path.join(case.env["XDG_DATA_HOME"], "halvo")
    os.makedirs(data)
    shutil.copy(os.path.join(source, "library.db"), os.path.join(data, "library.db"))
    figures = {"load_average_at_start": os.getloadavg()[0]}
    try:
        with case.session() as s:
            sign_in(s)
            require_commands(s, ("get_all_tracks", {"offset": 0, "limit": 1}))
            s.cmd("POST", "/timeouts", {"script": 600_000})
            # Timed apart from the start-up sync, whose first pass would hold the cache meanwhile.
            figures["first_sync_pass_seen"] = wait_first_sync_pass(s)
            s.settle()
            figures["compositing"] = compositing_mode(s)
            figures["web_process_before_tracks"] = web_process_memory(s.driver.pid)
            figures["page_elements_before_tracks"] = s.execute(ELEMENT_COUNT)
            figures["static_scroller"] = frame_figures(
                s.cmd("POST", "/execute/async", {"script": STATIC_SCROLL, "args": []}, timeout=60), "")
            # Once as the user finds it, covers included (every one of them missing), then with the
            # art column switched off in Settings.
            figures["with_art"] = measure_tracks_view(s, "million-with-art", screenshots)
            click_text(s, "aside .nav-item", "Settings")
            click(s, "[role=switch]")
            figures["without_art"] = measure_tracks_view(s, "million-without-art", screenshots)

            # The commands behind it, as the page calls them.
            ids = [t["id"] for t in s.invoke("get_all_tracks", {"offset": 10_000, "limit": 120})["value"]]
            figures["commands_ms"] = {
                "page_at_10000_title": timed_invoke(s, "get_all_tracks", {"offset": 10_000, "limit": 50}),
                "page_at_500000_artist": timed_invoke(s, "get_all_tracks", {"offset": 500_000, "limit": 50, "sortField": "artist", "sortDir": "asc"}),
                "page_at_999950_artist": timed_invoke(s, "get_all_tracks", {"offset": 999_950, "limit": 50, "sortField": "artist", "sortDir": "asc"}),
                "tags_of_120_tracks": timed_invoke(s, "get_cached_tags_for_tracks", {"trackIds": ids}),
            }
            figures["years"] = measure_years_view(s, "million-years", screenshots)
    finally:
        case.env = env
    figures["load_average_at_end"] = os.getloadavg()[0]
    return figures


def test_views_follow_the_first_sync(case):
    """A fresh sign-in: Tracks, opened before the background sync's first walk has ended, says
    the library is being synced while it is empty, and lists and counts the whole library once
    the walk has ended, without being opened again."""
    peer()
    with case.session() as s:
        sign_in(s)
        open_view(s, "Tracks", "return !!document.querySelector('[data-view=tracks]')")
        # The walk starts 10 s after the sign-in: the list is empty until then, and fills as the
        # walk goes on. Whatever it holds now is the walk's state when the view opened.
        wait(s, "return !!document.querySelector('[data-testid=track-list-empty], [data-track-row]')", "the list")
        empty = s.execute("return document.querySelector('[data-testid=track-list-empty]')?.textContent ?? null")
        if empty is not None:
            check(empty.startswith("Your library is being synced."), f"the empty list says {empty!r}")
            settled_screenshot(s, "tracks-before-the-first-sync")
        # The whole library, whether or not the background walk has ended yet.
        synced = s.invoke("sync_library", timeout=120)
        check(synced["ok"], f"sync_library: {synced}")
        tracks = s.invoke("get_all_tracks", {"offset": 0, "limit": 500})["value"]
        # Every track of the small library fits the first page.
        shown = wait_rows(s, lambda r: len(r) == len(tracks), f"{len(tracks)} rows after the first walk", timeout=120)
        check_eq(sorted(r["id"] for r in shown), sorted(t["id"] for t in tracks), "the rows")
        check_eq(s.execute(SUBTITLE), f"{len(tracks)} tracks", "the count line")
        settled_screenshot(s, "tracks-after-the-first-sync")


def test_tracks_view_million(case):
    source = os.environ.get("HALVO_E2E_MILLION_DIR")
    if not source:
        raise Skip("HALVO_E2E_MILLION_DIR is not set (a data folder made by bench_cache_library "
                   "with HALVO_BENCH_GENERATE_ONLY=1)")
    peer()
    # WebKit's own floor on this display: the yardstick of the start-up benchmark, as WebKit
    # draws it by default and with compositing off.
    figures = {"bare_view": bare_view_memory(case, {}),
               "bare_view_compositing_off": bare_view_memory(case, {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})}
    figures["as_a_user_sees_it"] = measure_million(case, source, screenshots=False)
    figures["with_the_drivers_screenshots"] = measure_million(case, source, screenshots=True)
    with open(os.path.join(case.artifacts, "figures.json"), "w") as f:
        json.dump(figures, f, indent=2)
    print(json.dumps(figures, indent=2))


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
