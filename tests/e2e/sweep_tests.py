#!/usr/bin/python3
"""A look at every view of the real window against the real Subsonic server, as a user sees it:
at 1200 x 800 and at the 900 x 600 minimum, with the assistant panel closed and open (showing a
conversation with the fake Messages API), in the default theme, a light one and another dark one;
then hovers, context menus, drop-downs, the end of the queue and a resize. Every state is kept as a
screenshot under <artifacts>/e2e/<case>/ for a person to look at, and checked only for what is
plainly broken whatever the look: text cut to nothing, text drawn over other text, text or a
control outside the window, a control that cannot be reached. The cases with a library run on a
fixed calendar with the desktop's animations off, so that every run shows the same.

    sweep_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]

HALVO_SWEEP_THEMES (theme ids, comma-separated) replaces the themes looked at.
"""

import contextlib
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_tests import FakeMessagesApi, KEY, ask, text, tool_use  # noqa: E402
from controls_tests import BAR, play_to_near_end, sole_album, wait_settled  # noqa: E402
from frame_tests import ELEMENT, at, click, click_text, find, peer, pointer, type_into, wait  # noqa: E402
from library_tests import fill_cache  # noqa: E402
from player_tests import ATTACH_STORE, sign_in, wait_title  # noqa: E402
from rig import check, check_eq, main  # noqa: E402
from tags_tests import keys, type_keys  # noqa: E402

CONTROL, ESCAPE = "\uE009", "\uE00C"
SIZES = [(1200, 800), (900, 600)]
# The default theme, a light one and another dark one.
THEMES = os.environ.get("HALVO_SWEEP_THEMES", "midnight,halvo-light,cyberdeck").split(",")

# ---- what is plainly broken, whatever the look

# Every piece of text and every control in the window, judged by where it is drawn and what
# clips it. A box clipped by an ancestor that scrolls on that axis is only scrolled out of view;
# one clipped by a box that cuts with an ellipsis is shortened on purpose, unless the ellipsis is
# all that is left. Anything else that cuts text or a control, the window's edge included, is a
# fault. Text drawn over other text counts where one of the two is what the pointer would hit.
BROKEN = r"""
const W = window.innerWidth, H = window.innerHeight;
const problems = [];
const overlay = document.querySelector('[role=dialog], [role=menu]');
const describe = (el) => {
  const parts = [];
  for (let e = el; e && parts.length < 3 && e !== document.body; e = e.parentElement) {
    const id = e.dataset.testid || e.dataset.col || e.dataset.view || e.dataset.row || e.getAttribute('role') || e.getAttribute('aria-label') || e.title;
    parts.push(e.tagName.toLowerCase() + (id ? `[${id}]` : ''));
  }
  return parts.join('<');
};
const AXES = ['x', 'y'];
const shown = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
const scrolls = (el, axis) => {
  const s = getComputedStyle(el)[axis === 'x' ? 'overflowX' : 'overflowY'];
  return (s === 'auto' || s === 'scroll') &&
    (axis === 'x' ? el.scrollWidth > el.clientWidth : el.scrollHeight > el.clientHeight);
};
const outside = (span, lo, hi) => span[0] < lo - 0.5 || span[1] > hi + 0.5;
const clamp = (span, lo, hi) => { span[0] = Math.max(span[0], lo); span[1] = Math.min(span[1], hi); };
// Where the box `r` of `el` shows, per axis: `box`, what is left after every clipping ancestor and
// the window; `reach`, what is left after those up to the first ancestor that scrolls on that
// axis (a user brings the rest into view by scrolling it); `cut`, the first ancestor that cut it
// before that one (null: the window's edge); `scroller`, that ancestor, and whether it cut the box.
// `self`: whether el's own overflow cuts (it does for its text, not for its own box).
function clip(el, r, self) {
  const box = { x: [r.left, r.right], y: [r.top, r.bottom] };
  const reach = { x: [r.left, r.right], y: [r.top, r.bottom] };
  const cut = { x: undefined, y: undefined }, scroller = { x: null, y: null }, scrolledOut = { x: false, y: false };
  let skipUntil = null;
  for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
    const st = getComputedStyle(a);
    if ((self || a !== el) && (skipUntil === null || a === skipUntil)) {
      skipUntil = null;
      const rect = a.getBoundingClientRect();
      const bounds = { x: [rect.left + a.clientLeft, rect.left + a.clientLeft + a.clientWidth],
                       y: [rect.top + a.clientTop, rect.top + a.clientTop + a.clientHeight] };
      for (const axis of AXES) {
        if ((axis === 'x' ? st.overflowX : st.overflowY) === 'visible') continue;
        const [lo, hi] = bounds[axis];
        if (outside(box[axis], lo, hi)) clamp(box[axis], lo, hi);
        if (scroller[axis]) continue;
        if (scrolls(a, axis)) { scroller[axis] = a; scrolledOut[axis] = outside(reach[axis], lo, hi); continue; }
        if (outside(reach[axis], lo, hi)) {
          if (cut[axis] === undefined) cut[axis] = { by: a, ellipsis: axis === 'x' && st.textOverflow === 'ellipsis' };
          clamp(reach[axis], lo, hi);
        }
      }
    }
    if (st.position === 'fixed') break;
    if (st.position === 'absolute' && skipUntil === null) skipUntil = a.offsetParent;
  }
  for (const axis of AXES) {
    const hi = axis === 'x' ? W : H;
    clamp(box[axis], 0, hi);
    if (!scroller[axis] && outside(reach[axis], 0, hi)) {
      if (cut[axis] === undefined) cut[axis] = { by: null, ellipsis: false };
      clamp(reach[axis], 0, hi);
    }
  }
  const size = (span) => Math.max(0, span[1] - span[0]);
  return { box, reach, cut, scroller, scrolledOut, w: size(box.x), h: size(box.y), size };
}
const hits = (el, x, y) => {
  const at = document.elementFromPoint(x, y);
  return !!at && (at === el || el.contains(at) || at.contains(el));
};
const behindOverlay = (el) => overlay && !overlay.contains(el);
// A heading that sticks to the top of its scrolling area while content scrolls under it.
const stickyOf = (el) => { for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).position === 'sticky') return e; return null; };
const scrolledUnder = (a, b) => stickyOf(a) !== stickyOf(b);
const centre = (v) => [(v.box.x[0] + v.box.x[1]) / 2, (v.box.y[0] + v.box.y[1]) / 2];

// Text: cut (to nothing, or partly where nothing cuts with an ellipsis), outside the window, a
// heading that runs past its view's edge, or drawn over other text.
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const words = n.textContent.trim();
  const el = n.parentElement;
  if (!words || !el || el.closest('select, option, script, style, title') || !shown(el)) continue;
  let r;
  if (el instanceof SVGElement) r = el.getBoundingClientRect();
  else { const range = document.createRange(); range.selectNodeContents(n); r = range.getBoundingClientRect(); }
  if (r.width < 0.5 || r.height < 0.5) continue;
  const v = clip(el, r, true);
  const name = `${JSON.stringify(words.slice(0, 40))} (${describe(el)})`;
  let fine = true;
  for (const axis of AXES) {
    const c = v.cut[axis];
    if (!c) continue;
    if (c.by === null) { problems.push(`text outside the window: ${name}`); fine = false; break; }
    const full = axis === 'x' ? r.width : r.height, left = v.size(v.reach[axis]);
    // A line's box is taller than its letters: a little off its top or bottom cuts nothing.
    const nothing = c.ellipsis ? left < Math.min(full, 24) : left < (axis === 'x' ? 4 : full * 0.4);
    const partly = !c.ellipsis && left < (axis === 'x' ? full - 1 : full * 0.75);
    if (nothing || partly) {
      problems.push(`text ${nothing ? 'cut to nothing' : 'cut off'} (${left.toFixed(0)} of ${full.toFixed(0)} px shown, by ${describe(c.by)}): ${name}`);
      fine = false;
      break;
    }
  }
  if (fine && v.scrolledOut.x && el.closest('h1, h2, h3, header')) {
    problems.push(`heading wider than its view, cut at the view's edge: ${name}`);
    fine = false;
  }
  if (fine && v.w > 1 && v.h > 1 && !behindOverlay(el)) texts.push({ el, v, name });
}
for (let i = 0; i < texts.length; i++) {
  for (let j = i + 1; j < texts.length; j++) {
    const a = texts[i], b = texts[j];
    if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el) || scrolledUnder(a.el, b.el)) continue;
    const l = Math.max(a.v.box.x[0], b.v.box.x[0]), r = Math.min(a.v.box.x[1], b.v.box.x[1]);
    const t = Math.max(a.v.box.y[0], b.v.box.y[0]), bt = Math.min(a.v.box.y[1], b.v.box.y[1]);
    if (r - l < 2 || bt - t < 2) continue;
    const x = (l + r) / 2, y = (t + bt) / 2;
    if (hits(a.el, x, y) || hits(b.el, x, y)) problems.push(`text drawn over text: ${a.name} and ${b.name}`);
  }
}

const measure = document.createElement('canvas').getContext('2d');
// Controls: outside the window, cut to nothing, in a scrolling area too small to show them,
// covered by something else, or with their content drawn past their edges.
for (const el of document.querySelectorAll('button, input, select, textarea, a[href], [role=switch]')) {
  if (!el.checkVisibility({ visibilityProperty: true }) || behindOverlay(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.width < 0.5 || r.height < 0.5) continue;
  const v = clip(el, r, false);
  const name = `${el.tagName.toLowerCase()} ${JSON.stringify((el.title || el.getAttribute('aria-label') || el.textContent || el.placeholder || '').trim().slice(0, 30))} (${describe(el)})`;
  const cuts = AXES.map((axis) => v.cut[axis]).filter(Boolean);
  if (cuts.some((c) => c.by === null)) { problems.push(`control outside the window: ${name}`); continue; }
  const reach = { x: v.size(v.reach.x), y: v.size(v.reach.y) };
  if (cuts.length && (reach.x < 4 || reach.y < 4)) { problems.push(`control cut to nothing by ${describe(cuts[0].by)}: ${name}`); continue; }
  const slit = AXES.find((axis) => {
    const sc = v.scroller[axis];
    if (!sc) return false;
    // The most of the area that scrolling the areas around it can bring into view.
    const sv = clip(sc, sc.getBoundingClientRect(), false);
    return sv.size(sv.reach[axis]) < Math.min(axis === 'x' ? r.width : r.height, 40) - 0.5;
  });
  if (slit) { problems.push(`control in a scrolling area too small to show it (${describe(v.scroller[slit])}): ${name}`); continue; }
  if (v.w < 4 || v.h < 4) continue;  // scrolled out of view
  if (el.tagName === 'SELECT' && el.selectedOptions[0]) {
    // A choice longer than its field ends in an ellipsis rather than cut through a letter.
    const st = getComputedStyle(el);
    measure.font = `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
    const room = el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
    if (measure.measureText(el.selectedOptions[0].text).width > room + 0.5 && st.textOverflow !== 'ellipsis') {
      problems.push(`choice cut off without an ellipsis: ${name}`);
    }
  }
  const [x, y] = centre(v);
  const over = document.elementFromPoint(x, y);
  if (!overlay && !hits(el, x, y) && !(over && scrolledUnder(el, over))) {
    problems.push(`control covered by ${over ? describe(over) : 'nothing'}: ${name}`);
  }
  for (const d of el.querySelectorAll('*')) {
    if (d instanceof SVGElement && !(d instanceof SVGSVGElement)) continue;
    const dr = d.getBoundingClientRect();
    if (dr.width < 0.5 || dr.height < 0.5 || !shown(d)) continue;
    if (dr.left < r.left - 1 || dr.right > r.right + 1 || dr.top < r.top - 1 || dr.bottom > r.bottom + 1) {
      problems.push(`a part drawn past its control's edge: ${describe(d)} in ${name}`);
      break;
    }
  }
}
return [...new Set(problems)];
"""

PAINTED = """const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"""


# The view's own scrolling area (the largest one in the main column) moved to its end, or back to
# its start; answers whether there was anything to scroll.
SCROLL_TO_END = """
const areas = [...document.querySelectorAll('main *')].filter(e => {
  const o = getComputedStyle(e).overflowY;
  return (o === 'auto' || o === 'scroll') && e.scrollHeight > e.clientHeight + 10;
}).sort((a, b) => b.clientHeight * b.clientWidth - a.clientHeight * a.clientWidth);
if (!areas.length) return false;
areas[0].scrollTop = arguments[0] ? 0 : areas[0].scrollHeight;
return true;"""


class Sweep:
    """Screenshots and the faults found in them; a case fails at its end, with every fault."""

    def __init__(self, s):
        self.s = s
        self.faults = []
        self.shots = 0

    def look(self, name):
        s = self.s
        # Colour transitions, the panel's width and the covers' fade-in end first.
        s.settle()
        s.screenshot(name)
        self.shots += 1
        self.faults += [f"{name}: {p}" for p in s.execute(BROKEN)]

    def look_through(self, name):
        """The view as it opens and, when it is longer than the window, scrolled to its end."""
        self.look(name)
        if self.s.execute(SCROLL_TO_END):
            self.look(f"{name}-end")
            self.s.execute(SCROLL_TO_END, True)

    def finish(self):
        check(not self.faults, f"{len(self.faults)} faults in {self.shots} screenshots:\n  " + "\n  ".join(self.faults))


# ---- window states

def window_size(s, width, height):
    s.cmd("POST", "/window/rect", {"width": width, "height": height})
    wait(s, f"return window.innerWidth === {width} && window.innerHeight === {height}", f"a window of {width} x {height}")


PANEL = "document.querySelector('[data-testid=agent-panel]')"


def panel(s, open_):
    """Opens or closes the assistant panel with its shortcut; its content shows only while it is
    open. Waits for its width to settle."""
    for _ in range(3):
        if s.execute(f"return {PANEL}.children.length > 0") == open_:
            break
        keys(s, CONTROL, "j")
        s.wait_for(f"return ({PANEL}.children.length > 0) === {json.dumps(open_)}", 2)
    width = 384 if open_ else 0
    wait(s, f"return {PANEL}.getBoundingClientRect().width === {width}",
         f"the assistant panel {'open' if open_ else 'closed'}")


def theme(s, theme_id):
    nav(s, "Settings", "return !!document.querySelector('[data-theme-id]')")
    s.execute("document.querySelector(`[data-theme-id='${arguments[0]}']`).click()", theme_id)
    wait(s, "return localStorage.getItem('hv_theme') === arguments[0]".replace("arguments[0]", json.dumps(theme_id)),
         f"the theme {theme_id}")


def nav(s, label, ready):
    click_text(s, "aside nav .nav-item", label)
    wait(s, ready, f"the {label} view")


def view_ready(view, inner=""):
    return f"return !!document.querySelector('[data-view={view}] {inner}'.trim())"


# ---- the library's data for the views

# The day the program takes for today in these cases: a Saturday late in a month, at noon in UTC,
# whatever the date of the run, so that the statistics hold the same days at every run (this week
# four days with plays, this month seven). Plays stamped by the real clock fall after it and count
# in no week or month.
TODAY = datetime.datetime(2025, 5, 24, 12, tzinfo=datetime.timezone.utc)


def fixed_calendar(case):
    """The program's wall clock moved to TODAY (tests/e2e/shifted_clock.c, preloaded; it runs on
    at its real pace from there) in UTC."""
    shim = os.path.join(os.path.dirname(case.binary), "libshifted_clock.so")
    check(os.path.exists(shim), f"{shim} is missing: build the shifted_clock target")
    shift = TODAY - datetime.datetime.now(datetime.timezone.utc)
    case.env.update({"LD_PRELOAD": shim, "HALVO_E2E_CLOCK_SHIFT": str(int(shift.total_seconds())), "TZ": "UTC"})


REDUCED_MOTION = "return matchMedia('(prefers-reduced-motion: reduce)').matches"


def reduced_motion(case):
    """The desktop's animations turned off, as a user who asks for less motion does; the web view
    tells the page through prefers-reduced-motion. The charts then stand still, so that a
    screenshot never catches one between two answers."""
    folder = os.path.join(case.env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def plays_on_earlier_days(case, track_ids):
    """Plays in the local history on several days before TODAY, so that the statistics have a
    daily chart, a genre map and changes against the period before."""
    db = sqlite3.connect(os.path.join(case.data_home, "halvo", "library.db"), timeout=30)
    with db:
        for days, n in [(1, 3), (2, 1), (3, 4), (6, 2), (12, 5), (20, 2), (40, 6), (70, 3)]:
            at_ = (TODAY - datetime.timedelta(days=days)).strftime("%Y-%m-%d %H:%M:%S")
            for k in range(n):
                db.execute("INSERT INTO play_history (track_id, played_at) VALUES (?, ?)",
                           (track_ids[(days + k) % len(track_ids)], at_))
    db.close()


CONVERSATION = [
    {"content": [text("Let me look through your library."), tool_use("tu1", "search_tracks", query="night"),
                 tool_use("tu2", "get_genres")],
     "stop_reason": "tool_use", "usage": {"input_tokens": 2400, "output_tokens": 310}},
    {"content": [text("Here is what I found for a late evening:\n\n"
                      "1. **Night Drive** by Alpha Tones, {{open_album:ALBUM:Night Drive}}\n"
                      "2. Something calmer: {{open_genre:Ambient:Ambient}}\n\n"
                      "Want me to tag these as *evening*? I can also play {{play_track:TRACK:Neon}} now.")],
     "stop_reason": "end_turn", "usage": {"input_tokens": 3100, "output_tokens": 120}},
]


def start_queue(s, data):
    """An album played from its first track and moved on once: a history, a track now playing
    (paused) and tracks up next."""
    check(s.cmd("POST", "/execute/async", {"script": ATTACH_STORE, "args": []}), "the player store")
    first = data["by_title"]["Dawn"]
    album = [t for t in data["by_title"].values() if t.get("album_id") == first["album_id"]]
    album.sort(key=lambda t: t.get("track") or 0)
    s.execute("window.__e2ePlayer.state.playTrackInContext(arguments[0], 0)", album)
    wait_title(s, album[0]["title"], timeout=10)
    click(s, f"{BAR} button[title=Next]")
    wait_title(s, album[1]["title"], timeout=10)
    wait(s, "return window.__e2ePlayer.state.isPlaying", "the second track to play")
    s.execute("window.__e2ePlayer.state.pause()")
    wait(s, f"return !!document.querySelector('{BAR} button[title=Play]')", "the bar paused")


def converse(s):
    """A conversation with the assistant, left in the panel's active session; the panel closed."""
    nav(s, "Settings", "return !!document.querySelector('[data-testid=api-key]')")
    type_into(s, "[data-testid=api-key]", KEY)
    wait(s, "return document.body.innerText.includes('API key configured')", "the key to be taken")
    panel(s, True)
    wait(s, "return !!document.querySelector('textarea[placeholder=\"Ask about your music...\"]')", "the panel's text box")
    ask(s, "Something for a late evening drive?")
    wait(s, "return document.querySelectorAll('[data-testid=reply-bubble]').length === 2 "
            "&& !document.querySelector('[data-testid=typing]')", "the assistant's reply", timeout=60)
    panel(s, False)


@contextlib.contextmanager
def library_on_show(case):
    """A session signed in with a library to show: rated tracks, plays on several days (besides
    the server's own tags), a queue with a history, and a conversation with the assistant; on a
    fixed calendar, with the desktop's animations off. The ratings are put back at the end."""
    peer()
    fixed_calendar(case)
    reduced_motion(case)
    api = FakeMessagesApi(case, CONVERSATION)
    try:
        with case.session() as s:
            wait(s, REDUCED_MOTION, "the page to be told that the user asks for less motion", timeout=5)
            sign_in(s)
            tracks = fill_cache(s)
            data = {"by_title": {t["title"]: t for t in tracks}}
            rated = [t for t in tracks if not t.get("user_rating")][:4]
            try:
                for n, t in enumerate(rated):
                    check(s.invoke("set_rating", {"id": t["id"], "rating": 5 - n})["ok"], "set_rating")
                for t in tracks[:8]:
                    check(s.invoke("record_play", {"trackId": t["id"]})["ok"], "record_play")
                plays_on_earlier_days(case, [t["id"] for t in tracks])
                start_queue(s, data)
                converse(s)
                yield s
            finally:
                for t in rated:
                    s.invoke("set_rating", {"id": t["id"], "rating": 0})
    finally:
        api.stop()


# ---- the views, each opened as a user would and ready once its content shows

def open_artist_page(s):
    nav(s, "Artists", "return document.body.innerText.includes('Select an artist from the sidebar')")
    s.execute("""const b = [...document.querySelectorAll('aside button')].find(e => e.textContent.startsWith(arguments[0]));
                 b.click();""", "Extraordinarily")
    wait(s, view_ready("artist-detail", "[data-track-row]"), "the artist page")


def open_album_page(s):
    open_artist_page(s)
    s.execute("document.querySelector('[data-view=artist-detail] [data-album-section] button[aria-label^=Open]').click()")
    wait(s, view_ready("album-detail", "[data-track-row]"), "the album page")


def open_genre_page(s):
    nav(s, "Genres", view_ready("genres", "button"))
    s.execute("[...document.querySelectorAll('[data-view=genres] button')].find(b => b.textContent.startsWith('Ambient')).click()")
    wait(s, view_ready("genre-detail", "[data-track-row]"), "the genre page")


def open_playlist(s):
    nav(s, "Playlists", "return !!document.querySelector('[data-playlist-row]')")
    s.execute("document.querySelector('[data-playlist-row]').click()")
    wait(s, view_ready("playlists", "[data-track-row]"), "the playlist's tracks")


# The days of TODAY's month on the daily chart of each period: the same at every run.
CHART_DAYS = {"This Week": [21, 22, 23, 24], "This Month": [4, 12, 18, 21, 22, 23, 24]}


def day_labels(period):
    """A script answering the daily chart's day labels and the ones the page writes for the
    period's CHART_DAYS."""
    return f"""
const card = [...document.querySelectorAll('[data-view=stats] section')].find(c => c.querySelector('h3')?.textContent === 'Daily Listening');
const label = (d) => new Date({TODAY.year}, {TODAY.month - 1}, d).toLocaleDateString(undefined, {{month: 'short', day: 'numeric'}});
return {{shown: card ? [...card.querySelectorAll('svg text')].map(t => t.textContent).filter(t => !/^[0-9.]+$/.test(t)) : null,
         wanted: {json.dumps(CHART_DAYS[period])}.map(label)}};"""


def open_stats(period):
    def go(s):
        nav(s, "Stats", view_ready("stats", "[role=group]"))
        s.execute("[...document.querySelectorAll('[data-view=stats] [role=group] button')]"
                  ".find(b => b.textContent === arguments[0]).click()", period)
        wait(s, "return !!document.querySelector('[data-view=stats] [data-testid=period-tiles]')", f"the stats of {period}",
             timeout=20)
        if period in CHART_DAYS:
            # The chart draws once it has measured its room.
            script = day_labels(period)
            s.wait_for(f"const l = (function () {{ {script} }})(); return JSON.stringify(l.shown) === JSON.stringify(l.wanted)")
            labels = s.execute(script)
            check_eq(labels["shown"], labels["wanted"], f"the days on the daily chart of {period}")
    return go


def open_palette(s):
    keys(s, CONTROL, "k")
    wait(s, "return !!document.querySelector('[role=dialog] input')", "the palette")
    type_keys(s, "a")
    wait(s, """const g = [...document.querySelectorAll('[role=dialog] [data-group]')].map(e => e.dataset.group);
               return g.includes('Commands') && g.includes('Tracks')""", "the palette's results")


VIEWS = [
    ("albums", lambda s: nav(s, "Albums", view_ready("albums", "[data-album-card] img"))),
    ("tracks", lambda s: nav(s, "Tracks", view_ready("tracks", "[data-track-row]"))),
    ("artists", lambda s: nav(s, "Artists", "return document.body.innerText.includes('Select an artist from the sidebar')")),
    ("artist-page", open_artist_page),
    ("album-page", open_album_page),
    ("genres", lambda s: nav(s, "Genres", view_ready("genres", "button"))),
    ("genre-page", open_genre_page),
    ("playlists", lambda s: nav(s, "Playlists", "return !!document.querySelector('[data-playlist-row]')")),
    ("playlist", open_playlist),
    ("rated", lambda s: nav(s, "Rated", view_ready("rated", "[data-track-row]"))),
    ("years", lambda s: nav(s, "Years", view_ready("years", "[data-album-card]"))),
    ("stats-week", open_stats("This Week")),
    ("stats-month", open_stats("This Month")),
    ("stats-all", open_stats("All Time")),
    ("queue", lambda s: nav(s, "Queue", view_ready("queue", "[data-row=now-playing]"))),
    ("settings", lambda s: nav(s, "Settings", "return !!document.querySelector('[data-theme-id]')")),
    ("palette", open_palette),
]


def sweep_views(sw, theme_id):
    s = sw.s
    for width, height in SIZES:
        window_size(s, width, height)
        for open_ in (False, True):
            panel(s, open_)
            for name, go in VIEWS:
                go(s)
                sw.look_through(f"{theme_id}-{width}x{height}-{'panel' if open_ else 'nopanel'}-{name}")
                if name == "palette":
                    keys(s, ESCAPE)
                    # Escape closes the panel too.
                    if open_:
                        panel(s, True)


def test_sweep_views(case):
    with library_on_show(case) as s:
        sw = Sweep(s)
        for theme_id in THEMES:
            theme(s, theme_id)
            sweep_views(sw, theme_id)
        sw.finish()


def test_sweep_sign_in(case):
    """The sign-in screen in each theme at both sizes, also with the server's refusal under it."""
    url, user, password = peer()
    with case.session() as s:
        sw = Sweep(s)
        wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
        for theme_id in THEMES:
            s.execute("document.querySelector(`[data-theme-id='${arguments[0]}']`).click()", theme_id)
            for width, height in SIZES:
                window_size(s, width, height)
                sw.look_through(f"sign-in-{theme_id}-{width}x{height}")
        type_into(s, "#hv-server-url", url)
        type_into(s, "#hv-username", user)
        type_into(s, "#hv-password", password + "-wrong")
        click(s, "button[type=submit]")
        wait(s, "return !!document.querySelector('[data-testid=connect-error]')", "the refusal")
        for width, height in SIZES:
            window_size(s, width, height)
            s.execute("document.querySelector('[data-testid=connect-error]').scrollIntoView({block: 'center'})")
            sw.look(f"sign-in-refused-{width}x{height}")
        sw.finish()


def into_view(s, el):
    """Scrolls the element into view, as a user would before pointing at it, and lets the scroll
    end (a menu closes at any scroll)."""
    s.execute("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'})", {ELEMENT: el})
    s.cmd("POST", "/execute/async", {"script": PAINTED, "args": []})


def right_click(s, el):
    """The secondary button on the element's centre. The driver's secondary button raises no
    context menu event in this web view, so the event the button would raise is sent as well."""
    into_view(s, el)
    pointer(s, [at(el), {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}])
    s.execute("""const e = arguments[0], r = e.getBoundingClientRect();
                 e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
                   clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));""", {ELEMENT: el})


def hover(s, el, x=0, y=0):
    into_view(s, el)
    pointer(s, [at(el, x, y, 100), {"type": "pause", "duration": 300}])


def interactions(sw, label, panel_open):
    """Hovers, menus, drop-downs and open editors in the present window."""
    s = sw.s

    def escape():
        # Escape closes the assistant panel too.
        keys(s, ESCAPE)
        panel(s, panel_open)
    nav(s, "Albums", view_ready("albums", "[data-album-card] img"))
    hover(s, find(s, "[data-view=albums] [data-album-card]"), 20, 20)
    sw.look(f"{label}-album-card-hovered")

    nav(s, "Tracks", view_ready("tracks", "[data-track-row]"))
    row = find(s, "[data-view=tracks] [data-track-row][data-kbd-idx='1'] [data-col=title]")
    hover(s, row)
    sw.look(f"{label}-track-row-hovered")
    right_click(s, row)
    wait(s, "return !!document.querySelector('[role=menu]')", "the row's menu")
    sw.look(f"{label}-track-row-menu")
    click_text(s, "[role=menu] button", "Tag…")
    wait(s, "return document.querySelector('[role=dialog]')?.dataset.paletteStep === 'tag'", "the palette's tag step")
    sw.look(f"{label}-palette-tag-step")
    escape()

    # A menu opened near the window's right edge moves into the window.
    open_album_page(s)
    time_cell = find(s, "[data-view=album-detail] [data-track-row] [data-col=time]")
    right_click(s, time_cell)
    wait(s, "return !!document.querySelector('[role=menu]')", "the album row's menu")
    sw.look(f"{label}-album-row-menu")
    escape()

    open_playlist(s)
    click(s, "button[title='Change color']")
    wait(s, "return !!document.querySelector('[data-view=playlists] [role=menu]')", "the colour menu")
    sw.look(f"{label}-playlist-colours")
    click(s, "button[title='Change color']")
    click(s, "button[title='Delete playlist']")
    wait(s, "return document.body.innerText.includes('Delete?')", "the delete question")
    sw.look(f"{label}-playlist-delete-question")
    click_text(s, "[data-view=playlists] header button", "No")
    click(s, "button[title='Rename playlist']")
    wait(s, "return !!document.querySelector('input[aria-label=\"Playlist name\"]')", "the name field")
    sw.look(f"{label}-playlist-rename")
    escape()

    nav(s, "Queue", view_ready("queue", "[data-row=now-playing]"))
    hover(s, find(s, "[data-view=queue] [data-row=up-next]"))
    sw.look(f"{label}-queue-row-hovered")

    # The drop-downs with the keyboard's focus. (Under the driver the web view opens no list of
    # options on a click; their colours are checked in controls_tests.py.)
    nav(s, "Settings", "return !!document.querySelector('#hv-model')")
    s.execute("document.querySelector('#hv-model').scrollIntoView({block: 'center'}); document.querySelector('#hv-model').focus()")
    sw.look(f"{label}-model-drop-down")
    if panel_open:
        s.execute("document.querySelector('[data-testid=agent-panel] select').focus()")
        sw.look(f"{label}-assistant-model-drop-down")


def test_sweep_interactions(case):
    """Hovers, menus, drop-downs and editors at both sizes, with the panel open at the smaller;
    the queue played out; a resize with the palette open."""
    with library_on_show(case) as s:
        sw = Sweep(s)
        for theme_id in THEMES[:2]:
            theme(s, theme_id)
            window_size(s, 1200, 800)
            panel(s, False)
            interactions(sw, f"{theme_id}-1200x800", False)
            window_size(s, 900, 600)
            panel(s, True)
            interactions(sw, f"{theme_id}-900x600-panel", True)
            panel(s, False)

        # The palette stays whole while the window shrinks under it.
        window_size(s, 1200, 800)
        open_palette(s)
        window_size(s, 900, 600)
        sw.look("palette-after-resize")
        keys(s, ESCAPE)

        # The queue runs out: the bar comes to rest, and so does the queue view.
        songs = sole_album(s)
        nav(s, "Queue", view_ready("queue"))
        play_to_near_end(s, songs, len(songs) - 1)
        wait_settled(s, "the end of the queue", timeout=songs[-1]["duration"] + 10)
        for width, height in SIZES:
            window_size(s, width, height)
            for open_ in (False, True):
                panel(s, open_)
                sw.look(f"queue-ran-out-{width}x{height}-{'panel' if open_ else 'nopanel'}")
        sw.finish()


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
