#!/usr/bin/python3
"""End-to-end tests of what the window draws, in the real window against the real Subsonic
server, at the default 1200 x 800, at the 900 x 600 minimum and with the assistant panel open:
album cards keep their text through a hover, every track-list column stays readable (the list
scrolls sideways instead of squeezing one), the headings sit on their cells, and the smaller
places where the layout moved or went astray. What the tests look at is taken from the library
itself (its longest names, its smallest genre), not from a known list of names.

    layout_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import hashlib
import json
import os
import re
import secrets
import struct
import sys
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import ELEMENT, at, click_text, find, peer, pointer, settled_screenshot, sign_in, type_into, wait  # noqa: E402
from library_tests import fill_cache, open_view  # noqa: E402
from rig import check, check_eq, deadline_in, main  # noqa: E402
from tags_tests import keys, type_keys  # noqa: E402

CONTROL = "\uE009"
TRACKS_READY = "return !!document.querySelector('[data-view=tracks] [data-track-row]')"


# ---- pixels

def decode_png(data):
    """(width, height, channels, rows of bytes) of an 8-bit, non-interlaced RGB or RGBA PNG, as the
    driver's screenshots are."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "a screenshot that is no PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and color in (2, 6) and interlace == 0, f"an unexpected PNG: {depth} {color} {interlace}")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            corner = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def ink(s, name, box, background):
    """A screenshot named `name`, once the page has painted, and the number of pixels in `box`
    (x, y, width, height in CSS pixels of the window) that stand out from the background colour:
    the drawn text."""
    s.settle()
    path = s.screenshot(name)
    with open(path, "rb") as f:
        width, height, channels, rows = decode_png(f.read())
    x0, y0 = max(0, int(box[0])), max(0, int(box[1]))
    x1, y1 = min(width, int(box[0] + box[2]) + 1), min(height, int(box[1] + box[3]) + 1)
    count = 0
    for y in range(y0, y1):
        line = rows[y]
        for x in range(x0, x1):
            px = line[x * channels:x * channels + 3]
            if sum(abs(px[i] - background[i]) for i in range(3)) > 90:
                count += 1
    return count


# ---- window states

def window_size(s, width, height):
    s.cmd("POST", "/window/rect", {"width": width, "height": height})
    wait(s, f"return window.innerWidth === {width} && window.innerHeight === {height}", f"a window of {width} x {height}")


def assistant(s, open_):
    """Opens or closes the assistant panel with its shortcut and waits for its width to settle."""
    width = 384 if open_ else 0
    if s.execute("return document.querySelector('[data-testid=agent-panel]').getBoundingClientRect().width") != width:
        keys(s, CONTROL, "j")
    wait(s, f"return document.querySelector('[data-testid=agent-panel]').getBoundingClientRect().width === {width}",
         f"the assistant panel {'open' if open_ else 'closed'}")


# ---- 1: album cards

def streamed_on_server(track_id):
    """The whole track fetched from the server, as a player would stream it."""
    url, user, password = peer()
    salt = secrets.token_hex(6)
    token = hashlib.md5((password + salt).encode()).hexdigest()
    query = urllib.parse.urlencode(dict(u=user, t=token, s=salt, v="1.16.1", c="halvo-e2e", id=track_id))
    with urllib.request.urlopen(f"{url}/rest/stream.view?{query}", timeout=60) as r:
        check(len(r.read()) > 0, "an empty stream")


CARD_PARTS = """
const card = document.querySelector(arguments[0] + ' [data-album-card]');
const title = card.querySelector('span[title]');
const r = title.getBoundingClientRect();
const bg = getComputedStyle(card).backgroundColor.match(/\\d+/g).map(Number);
return {card: card, title: [r.left, r.top, r.width, r.height], bg: bg, transform: card.style.transform,
        text: title.parentElement.style.transform};"""


def card_keeps_its_text(s, view, label):
    """Hovers the view's first card and leaves it: its title is drawn before, during and after."""
    parts = s.execute(CARD_PARTS, f"[data-view={view}]")
    # The tilt moves the text block by up to 2 px: the box has that room on each side.
    x, y, w, h = parts["title"]
    box = (x - 3, y - 3, w + 6, h + 6)
    before = ink(s, f"{view}-card-before-hover", box, parts["bg"])
    check(before > 20, f"{label}: the title of the first card shows {before} pixels before a hover")

    card = parts["card"][ELEMENT]
    pointer(s, [at(card, -20, -20, 50), at(card, 30, 30, 200), at(card, -30, 40, 200), {"type": "pause", "duration": 400}])
    hovering = ink(s, f"{view}-card-hovered", box, parts["bg"])
    moved = s.execute(CARD_PARTS, f"[data-view={view}]")["text"]
    # No transform yet (the tilt eases in frame by frame) is no shift.
    shift = [abs(float(v)) for v in re.findall(r"-?[\d.]+(?:e-?\d+)?", moved.replace("translate3d", ""))[:2]] or [0.0]
    check(max(shift) <= 2, f"{label}: the text block moved by {moved} under the pointer")
    check(hovering >= before * 0.6, f"{label}: the title shows {hovering} pixels under the pointer, {before} before")

    pointer(s, [at(find(s, "button[title='Go back']"), 0, 0, 100)])
    wait(s, f"""const c = document.querySelector('[data-view={view}] [data-album-card]');
                return c.style.transform.includes('rotateX(0deg)') && c.style.transform.includes('scale3d(1, 1, 1)')""",
         f"{label}: the card back at rest", timeout=20)
    after = ink(s, f"{view}-card-after-hover", box, parts["bg"])
    check(after >= before * 0.9, f"{label}: the title shows {after} pixels after the hover, {before} before")


def test_layout_card_text_after_hover(case):
    peer()
    with case.session() as s:
        sign_in(s)
        tracks = fill_cache(s)
        # A track streamed puts its album among the recently played ones.
        streamed_on_server(tracks[0]["id"])

        open_view(s, "Queue", "return !!document.querySelector('[data-view=queue]')")
        open_view(s, "Albums", "return !!document.querySelector('[data-view=albums] [data-album-card] img')")
        # The list may be drawn once before the server counts the play: the hover waits for the
        # order that stays, or it would land on a card that moves away under the pointer.
        wait(s, f"""const t = document.querySelector('[data-view=albums] [data-album-card] span[title]');
                    return !!t && t.title === {json.dumps(tracks[0].get("album"))}""",
             "the streamed track's album first among the recently played", timeout=20)
        card_keeps_its_text(s, "albums", "Recently Played")

        open_view(s, "Years", "return !!document.querySelector('[data-view=years] [data-album-card] img')")
        card_keeps_its_text(s, "years", "Years")


# ---- 2: columns that stay readable

# The headings' row: the one that holds the "#" heading.
HEADER_ROW = "[...view.querySelectorAll('div')].find(e => e.textContent.trim() === '#').parentElement"

HEADINGS = f"""
const view = document.querySelector('[data-view=tracks]');
const header = {HEADER_ROW};
const row = view.querySelector('[data-track-row]');
const box = e => {{ const r = e.getBoundingClientRect(); return {{left: r.left, right: r.right, width: r.width}}; }};
return {{headings: [...header.children].map(e => Object.assign(box(e), {{text: e.textContent.trim()}})),
        cells: [...row.children].map(e => Object.assign(box(e), {{col: e.dataset.col || ''}})),
        area: box(view.querySelector('[data-testid=track-list-scroll]'))}};"""

# Every artist and album cell either shows its whole name or is at least its column's narrowest.
CUT_NAMES = """
return [...document.querySelectorAll('[data-view=tracks] [data-track-row]')].flatMap(r =>
  ['artist', 'album'].map(c => {
    const cell = r.querySelector(`[data-col=${c}]`);
    const text = cell.querySelector('button') || cell;
    return {col: c, name: text.textContent, cell: cell.getBoundingClientRect().width,
            cut: text.scrollWidth > text.clientWidth};
  })).filter(c => c.cut && c.cell < 79.5);"""

# The narrowest widths, in px, of the columns that give way (the Tags column with pills in it).
NARROWEST = {"Title": 120, "Artist": 80, "Album": 80, "Tags": 96}

# At the default size: artist and album cells that cut a name of at most 20 characters, or have
# less room than the first 20 characters of a longer one take.
NAMES_SHORT_OF_ROOM = """
const measure = document.createElement('canvas').getContext('2d');
return [...document.querySelectorAll('[data-view=tracks] [data-track-row]')].flatMap(r =>
  ['artist', 'album'].map(c => {
    const cell = r.querySelector(`[data-col=${c}]`);
    const text = cell.querySelector('button') || cell;
    const st = getComputedStyle(text);
    measure.font = `${st.fontStyle} ${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
    const name = text.textContent;
    return {col: c, name, room: cell.clientWidth, needs: Math.ceil(measure.measureText(name.slice(0, 20)).width),
            cut: text.scrollWidth > text.clientWidth};
  })).filter(c => c.room < c.needs || (c.cut && c.name.length <= 20));"""

# The first row's rating cell against its five stars.
RATING_ROOM = """
const cell = document.querySelector('[data-view=tracks] [data-track-row] [data-col=rating]');
const stars = [...cell.querySelectorAll('[data-star]')].map(b => b.getBoundingClientRect());
return {cell: cell.getBoundingClientRect().width, stars: stars[stars.length - 1].right - stars[0].left};"""

TAG_CELL = """
const cell = document.querySelector(`[data-track-row][data-track-id='${arguments[0]}'] [data-col=tags]`);
const c = cell.getBoundingClientRect();
const pills = [...cell.querySelectorAll('[data-tag-pill]')].map(p => p.getBoundingClientRect())
  .map(r => ({inside: r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5}));
const more = cell.querySelector('[data-tag-more]');
// The size of every piece of text in the cell: the names and the count.
const sizes = [...cell.querySelectorAll('*')].filter(e => [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim()))
  .map(e => parseFloat(getComputedStyle(e).fontSize));
return {pills: pills.length, cut: pills.filter(p => !p.inside).length,
        more: more ? Number(more.textContent.slice(1)) : 0, smallest: Math.min(...sizes)};"""

# The title and time headings and the first row's title and time cells, against the list's area.
PINNED = """
const view = document.querySelector(`[data-view=${arguments[0]}]`);
const area = view.querySelector('[data-testid=track-list-scroll]').getBoundingClientRect();
const row = view.querySelector('[data-track-row]');
const heads = [...view.querySelector('[data-testid=track-list-header]').children];
const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.right]; };
return {area: [area.left, area.right],
        title: [box(heads.find(h => h.textContent.trim() === 'Title')), box(row.querySelector('[data-col=title]'))],
        time: [box(heads[heads.length - 1]), box(row.querySelector('[data-col=time]'))],
        // What is drawn at the middle of the title cell: the title itself, not a column under it.
        onTop: (() => { const r = row.querySelector('[data-col=title]').getBoundingClientRect();
                        const e = document.elementFromPoint(r.left + 20, r.top + r.height / 2);
                        return !!e && !!e.closest('[data-col=title]'); })()};"""


def title_and_time_in_view(s, view, label):
    """Wherever the list is scrolled sideways, the title and time headings and cells are in it."""
    scroller = f"document.querySelector('[data-view={view}] [data-testid=track-list-scroll]')"
    for where in ("0", "e.scrollWidth / 2", "e.scrollWidth"):
        s.execute(f"const e = {scroller}; e.scrollLeft = {where}")
        s.settle()
        got = s.execute(PINNED, view)
        left, right = got["area"]
        for name in ("title", "time"):
            for (l, r) in got[name]:
                check(l >= left - 0.5 and r <= right + 0.5 and r - l >= 40,
                      f"{label}, scrolled to {where}: the {name} spans {l:.0f}-{r:.0f}, the list {left:.0f}-{right:.0f}")
        check(got["onTop"], f"{label}, scrolled to {where}: another column covers the title")
    s.execute(f"{scroller}.scrollLeft = 0")


def columns_readable(s, label, tagged, tag_count, default_size=False):
    """The Tracks view's headings and its first row in the present window; at the default size,
    room for the artist and album names too."""
    shot = label.replace(" ", "-").replace("×", "x")
    settled_screenshot(s, f"tracks-{shot}")
    got = s.execute(HEADINGS)
    headings, cells = got["headings"], got["cells"]
    for h in headings:
        if h["text"]:
            check(h["width"] >= 20, f"{label}: the {h['text']!r} heading is {h['width']} px wide")
    scroller = "document.querySelector('[data-view=tracks] [data-testid=track-list-scroll]')"
    wide = s.execute(f"const e = {scroller}; return e.scrollWidth > e.clientWidth")
    for a, b in zip(headings, headings[1:]):
        # In a list that scrolls sideways, the pinned title and time lie over the columns that
        # scroll under them.
        if wide and {a["text"], b["text"]} & {"Title", "Time"}:
            continue
        check(b["left"] >= a["right"] - 0.5, f"{label}: the {a['text']!r} and {b['text']!r} headings overlap")
    by_text = {h["text"]: h for h in headings}
    for name, width in NARROWEST.items():
        check(by_text[name]["width"] >= width - 0.5, f"{label}: the {name} column is {by_text[name]['width']} px wide")
    rating = s.execute(RATING_ROOM)
    check(rating["cell"] - rating["stars"] < 4, f"{label}: a rating column of {rating['cell']} px for stars {rating['stars']} px wide")
    check_eq(len(cells), len(headings), f"{label}: cells of a row against headings")
    for h, c in zip(headings, cells):
        check(abs(h["right"] - c["right"]) <= 2, f"{label}: the {h['text']!r} heading ends at {h['right']}, "
                                                f"its {c['col']} cells at {c['right']}")
    check_eq(s.execute(CUT_NAMES), [], f"{label}: names cut short in squeezed columns")
    if default_size:
        check_eq(s.execute(NAMES_SHORT_OF_ROOM), [], f"{label}: artist and album names short of room")
    tags = s.execute(TAG_CELL, tagged)
    check(tags["pills"] >= 1 and tags["cut"] == 0 and tags["pills"] + tags["more"] == tag_count,
          f"{label}: the tag cell of {tag_count} tags: {tags}")
    check(tags["smallest"] >= 11, f"{label}: tag text of {tags['smallest']} px")

    # Narrower than its columns, the list scrolls sideways, the headings with the rows.
    if wide:
        s.execute(f"const e = {scroller}; e.scrollLeft = e.scrollWidth")
        settled_screenshot(s, f"tracks-{shot}-scrolled")
        got = s.execute(HEADINGS)
        for h, c in zip(got["headings"], got["cells"]):
            check(abs(h["right"] - c["right"]) <= 2, f"{label}, scrolled: the {h['text']!r} heading ends at "
                                                    f"{h['right']}, its cells at {c['right']}")
        time_heading = got["headings"][-1]
        check(time_heading["right"] <= got["area"]["right"] + 0.5,
              f"{label}, scrolled to the end: the Time heading ends at {time_heading['right']}, "
              f"the list at {got['area']['right']}")
        s.execute(f"{scroller}.scrollLeft = 0")
        title_and_time_in_view(s, "tracks", label)
    else:
        # Every heading within the list: nothing off to the right.
        for h in headings:
            check(h["right"] <= got["area"]["right"] + 0.5,
                  f"{label}: the {h['text']!r} heading ends at {h['right']}, the list at {got['area']['right']}")
    return wide


# The album and artist pages' rows: every cell side by side, the title at least 160 px, every
# pill of a tag cell whole.
PAGE_ROWS = """
return [...document.querySelectorAll(`[data-view=${arguments[0]}] [data-track-row]`)].map(r => {
  const cells = [...r.children].map(c => c.getBoundingClientRect());
  const tags = r.querySelector('[data-col=tags]');
  const t = tags && tags.getBoundingClientRect();
  return {title: r.querySelector('[data-col=title]').getBoundingClientRect().width,
          overlaps: cells.slice(1).filter((c, i) => c.left < cells[i].right - 0.5).length,
          cut: tags ? [...tags.querySelectorAll('[data-tag-pill]')].map(p => p.getBoundingClientRect())
                        .filter(p => p.left < t.left - 0.5 || p.right > t.right + 0.5).length : 0};
});"""


def page_rows_readable(s, view, label):
    rows = s.execute(PAGE_ROWS, view)
    check(rows, f"{label}: no rows")
    for i, r in enumerate(rows):
        check(r["title"] >= 159.5 and r["overlaps"] == 0 and r["cut"] == 0, f"{label}, row {i + 1}: {r}")


def test_layout_columns_readable(case):
    peer()
    marker = secrets.token_hex(3)
    # Names of several lengths: more than the row shows, some as wide as a pill may be.
    names = [f"{marker} {n}" for n in ("Late night drive home", "Gym", "Rainy Sunday mornings", "Focus",
                                       "Road trip classics", "Chill", "Dinner party", "Summer")]
    with case.session() as s:
        sign_in(s)
        fill_cache(s)
        open_view(s, "Tracks", TRACKS_READY)
        first = s.execute("return document.querySelector('[data-view=tracks] [data-track-row]').dataset.trackId")
        song = s.invoke("get_cached_track", {"id": first})["value"]
        rated = False
        try:
            for name in names:
                reply = s.invoke("apply_playlist_tag", {"song": song, "tagName": name})
                check(reply["ok"], f"apply_playlist_tag: {reply}")
            # Tags applied outside the page's views show once Tracks is opened again.
            open_view(s, "Rated", "return !!document.querySelector('[data-view=rated]')")
            open_view(s, "Tracks", TRACKS_READY)
            wait(s, f"""return document.querySelectorAll("[data-track-id='{first}'] [data-tag-pill]").length > 0""",
                 "the tagged row's pills")

            check(not columns_readable(s, "1200 × 800", first, len(names), default_size=True), "a sideways scroll at 1200 × 800")
            # Rated, with the bit rate in place of the plays and the date: every column in view.
            check(s.invoke("set_rating", {"id": first, "rating": 5})["ok"], "set_rating")
            rated = True
            open_view(s, "Rated", "return !!document.querySelector('[data-view=rated] [data-track-row]')")
            settled_screenshot(s, "rated-1200x800")
            got = s.execute(ALIGNMENT, "[data-view=rated]")
            area = s.execute("return document.querySelector('[data-view=rated] [data-testid=track-list-scroll]').getBoundingClientRect().right")
            for text, (hl, hr), (cl, cr) in got["pairs"]:
                check(hr <= area + 0.5 and cr <= area + 0.5, f"Rated at 1200 × 800: the {text!r} column ends at {hr}, the list at {area}")
            open_view(s, "Tracks", TRACKS_READY)
            wait(s, f"""return document.querySelectorAll("[data-track-id='{first}'] [data-tag-pill]").length > 0""",
                 "the tagged row's pills")

            # Where even the narrowest columns do not fit, the list scrolls sideways with the
            # title and the time in view.
            assistant(s, True)
            check(columns_readable(s, "1200 × 800 with the assistant", first, len(names)),
                  "no sideways scroll with the assistant open")
            assistant(s, False)
            window_size(s, 900, 600)
            columns_readable(s, "900 × 600", first, len(names))
            assistant(s, True)
            check(columns_readable(s, "900 × 600 with the assistant", first, len(names)),
                  "no sideways scroll at 900 × 600 with the assistant")

            # The tagged track's album and artist, in the same narrow room.
            click_text(s, f"[data-track-id='{first}'] [data-col=album] button", song["album"])
            wait(s, f"""return !!document.querySelector("[data-view=album-detail] [data-track-id='{first}'] [data-tag-more]")""",
                 "the album page with the tagged track's tags")
            settled_screenshot(s, "album-900x600-with-the-assistant")
            page_rows_readable(s, "album-detail", "the album page at 900 × 600 with the assistant")
            click_text(s, "[data-view=album-detail] header button", song["artist"])
            wait(s, "return !!document.querySelector('[data-view=artist-detail] [data-track-row]')", "the artist page")
            settled_screenshot(s, "artist-900x600-with-the-assistant")
            page_rows_readable(s, "artist-detail", "the artist page at 900 × 600 with the assistant")
        finally:
            if rated:
                s.invoke("set_rating", {"id": first, "rating": song.get("user_rating") or 0})
            for p in s.invoke("list_cached_playlists")["value"] or []:
                if p["name"].startswith(marker):
                    s.invoke("delete_playlist", {"playlistId": p["id"]})


# ---- 3: what a sign-in ends in, in view

# Where an element is against the window: [top, bottom, innerHeight], or null when it is absent.
IN_WINDOW = """const e = document.querySelector(arguments[0]);
if (!e) return null;
const r = e.getBoundingClientRect();
return [r.top, r.bottom, window.innerHeight];"""


def enter_from_the_top(s, field):
    """The screen as a sign-in finds it (scrolled to the top, where the theme tiles are), the
    focus in `field`, and Enter."""
    s.execute("""const f = document.querySelector(arguments[0]);
                 let e = f.parentElement;
                 while (e && e.scrollHeight <= e.clientHeight) e = e.parentElement;
                 if (e) e.scrollTop = 0;
                 f.focus({preventScroll: true});""", field)
    keys(s, "\uE007")


def shown_in_window(s, css, what):
    box = wait(s, f"return (function () {{ {IN_WINDOW} }})({json.dumps(css)})", what)
    top, bottom, height = box
    check(top >= 0 and bottom <= height, f"{what} spans {top:.0f}-{bottom:.0f} of a window {height} high")
    s.settle()


def test_layout_sign_in_outcome_in_view(case):
    url, user, _ = peer()
    with case.session() as s:
        wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
        check_eq(s.execute("return [window.innerWidth, window.innerHeight]"), [1200, 800], "the window's size")
        scrolls = s.execute("""const f = document.querySelector('#hv-password').getBoundingClientRect();
                               return f.bottom > window.innerHeight""")
        check(scrolls, "the form fits the window: nothing here is below the fold")

        # An address without its scheme: a text says what to type, beside the field.
        type_into(s, "#hv-server-url", url.split("://", 1)[1])
        type_into(s, "#hv-username", user)
        type_into(s, "#hv-password", "not-the-password")
        enter_from_the_top(s, "#hv-password")
        shown_in_window(s, "[data-testid=field-problem]", "the note on the address")
        note = s.execute("return document.querySelector('[data-testid=field-problem]').textContent")
        check("http://" in note and "https://" in note, f"the note on the address: {note!r}")
        settled_screenshot(s, "sign-in-address-without-scheme")

        # A wrong password: the server's refusal and the button, in view.
        type_into(s, "#hv-server-url", url)
        enter_from_the_top(s, "#hv-password")
        shown_in_window(s, "[data-testid=connect-error]", "the sign-in's error")
        shown_in_window(s, "button[type=submit]", "the Connect button")
        wait(s, "return document.querySelector('button[type=submit]').textContent === 'Connect'", "Connect again")
        settled_screenshot(s, "sign-in-wrong-password")


# ---- 11: Space on a focused control

PLAYING = "return !!document.querySelector('[data-testid=player-bar] button[title=Pause]')"
SWITCH = "return document.querySelector('button[role=switch]').getAttribute('aria-checked')"


def space(s):
    keys(s, "\uE00D")


def test_layout_space_on_controls(case):
    peer()
    with case.session() as s:
        sign_in(s)
        fill_cache(s)
        open_view(s, "Tracks", TRACKS_READY)
        title = find(s, "[data-view=tracks] [data-track-row] [data-col=title]")
        pointer(s, [at(title), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])
        wait(s, PLAYING, "the track playing")
        open_view(s, "Settings", "return !!document.querySelector('#hv-model')")
        try:
            # The model's drop-down takes Space for itself; Escape closes whatever it opened.
            s.execute("document.querySelector('#hv-model').focus()")
            space(s)
            s.settle()
            keys(s, "\uE00C")
            check(s.execute(PLAYING), "Space on the model's drop-down paused the music")

            # The switch reached with Tab flips with Space, and the music plays on.
            before = s.execute(SWITCH)
            s.execute("const t = [...document.querySelectorAll('[data-theme-id]')]; t[t.length - 1].focus()")
            keys(s, "\uE004")
            check(s.execute("return document.activeElement.getAttribute('role')") == "switch", "Tab to the switch")
            space(s)
            wait(s, f"return document.querySelector('button[role=switch]').getAttribute('aria-checked') !== '{before}'",
                 "the switch flipped by Space")
            check(s.execute(PLAYING), "Space on the switch paused the music")

            # The same switch clicked with the pointer keeps the focus without a ring: there
            # Space pauses.
            s.cmd("POST", f"/element/{find(s, 'button[role=switch]')}/click", {})
            wait(s, f"return document.querySelector('button[role=switch]').getAttribute('aria-checked') === '{before}'",
                 "the switch flipped back by the pointer")
            space(s)
            wait(s, "return !!document.querySelector('[data-testid=player-bar] button[title=Play]')", "Space pausing")
            check_eq(s.execute(SWITCH), before, "the switch after Space that paused")
            settled_screenshot(s, "space-paused")
        finally:
            s.invoke("pause")


# ---- 5: headings on their cells

ALIGNMENT = f"""
const view = document.querySelector(arguments[0]);
const scroller = view.querySelector('[data-testid=track-list-scroll]');
const header = {HEADER_ROW};
const row = view.querySelector('[data-track-row]');
const edges = e => {{ const r = e.getBoundingClientRect(); return [r.left, r.right]; }};
return {{scrolls: scroller.scrollHeight > scroller.clientHeight,
        pairs: [...header.children].map((h, i) => [h.textContent.trim(), edges(h), edges(row.children[i])])}};"""


def headings_on_cells(s, view, label):
    got = s.execute(ALIGNMENT, f"[data-view={view}]")
    for text, (hl, hr), (cl, cr) in got["pairs"]:
        check(abs(hl - cl) <= 2 and abs(hr - cr) <= 2,
              f"{label}: the {text!r} heading spans {hl:.0f}-{hr:.0f}, its cells {cl:.0f}-{cr:.0f}")
    return got["scrolls"]


# The keyboard-focused row of the Tracks view, against the rows' view under the headings.
FOCUSED_ROW = f"""
const view = document.querySelector('[data-view=tracks]');
const row = view.querySelector('[data-track-row][data-focused=true]');
const header = {HEADER_ROW}.getBoundingClientRect();
const area = view.querySelector('[data-testid=track-list-scroll]').getBoundingClientRect();
const r = row && row.getBoundingClientRect();
return row && {{index: Number(row.dataset.kbdIdx), top: r.top, bottom: r.bottom, viewTop: header.bottom,
                 viewBottom: area.bottom}};"""


def click_named(s, css, name):
    """Clicks the entry (a playlist, a genre) whose name line reads `name`; a count follows it."""
    check(s.execute("""const e = [...document.querySelectorAll(arguments[0])]
                         .find(e => e.querySelector('.truncate').textContent === arguments[1]);
                       if (e) e.click();
                       return !!e""", css, name), f"no {css} named {name!r}")


def test_layout_headings_on_cells(case):
    peer()
    marker = secrets.token_hex(3)
    with case.session() as s:
        sign_in(s)
        tracks = fill_cache(s)
        # Two rated tracks and a playlist of two, so that Rated and the playlist are short lists;
        # the ratings are put back and the playlist deleted after.
        rated = [t for t in tracks if not t.get("user_rating")][:2]
        try:
            for t in rated:
                check(s.invoke("set_rating", {"id": t["id"], "rating": 3})["ok"], "set_rating")
            for t in tracks[:2]:
                check(s.invoke("apply_playlist_tag", {"song": t, "tagName": f"{marker} two"})["ok"], "apply_playlist_tag")
            # The genre with the fewest tracks.
            genre = min(s.invoke("get_genres")["value"], key=lambda g: g["song_count"])["value"]

            seen = {}
            open_view(s, "Rated", "return !!document.querySelector('[data-view=rated] [data-track-row]')")
            seen["Rated"] = headings_on_cells(s, "rated", "Rated")
            settled_screenshot(s, "rated")
            open_view(s, "Playlists", "return !!document.querySelector('[data-playlist-row]')")
            click_named(s, "[data-playlist-row]", f"{marker} two")
            wait(s, "return document.querySelectorAll('[data-view=playlists] [data-track-row]').length === 2", "the playlist's rows")
            seen["a playlist"] = headings_on_cells(s, "playlists", "a playlist")
            settled_screenshot(s, "playlist")
            open_view(s, "Genres", "return !!document.querySelector('[data-view=genres] button')")
            click_named(s, "[data-view=genres] button", genre)
            wait(s, "return !!document.querySelector('[data-view=genre-detail] [data-track-row]')", f"the tracks of {genre}")
            seen[f"the genre {genre}"] = headings_on_cells(s, "genre-detail", f"the genre {genre}")
            settled_screenshot(s, "genre")
            open_view(s, "Tracks", TRACKS_READY)
            seen["Tracks"] = headings_on_cells(s, "tracks", "Tracks")
            settled_screenshot(s, "tracks")
            if not seen["Tracks"]:
                # A library whose tracks fit the default window: the smallest one has less room.
                window_size(s, 900, 600)
                seen["Tracks at 900 × 600"] = headings_on_cells(s, "tracks", "Tracks at 900 × 600")
                settled_screenshot(s, "tracks-900x600")
            check(any(seen.values()) and not all(seen.values()),
                  f"lists with a scroll bar and without one among {seen}")

            # The keyboard walks the Tracks view down and back up: the focused row is always
            # in the view below the headings, never under them.
            count = min(len(tracks), 25)
            for key in ["j"] * count + ["k"] * count:
                keys(s, key)
                got = s.execute(FOCUSED_ROW)
                check(got and got["top"] >= got["viewTop"] - 1 and got["bottom"] <= got["viewBottom"] + 1,
                      f"the row focused by {key!r}: {got}")
            settled_screenshot(s, "tracks-keyboard-at-the-top")
        finally:
            for t in rated:
                s.invoke("set_rating", {"id": t["id"], "rating": t.get("user_rating") or 0})
            for p in s.invoke("list_cached_playlists")["value"] or []:
                if p["name"].startswith(marker):
                    s.invoke("delete_playlist", {"playlistId": p["id"]})


# ---- 7: smaller departures

PALETTE_TEXT_LEFT = """
return [...document.querySelectorAll('[role=dialog] [data-entry]')].map(e =>
  [e.textContent, e.querySelector('.flex-1').getBoundingClientRect().left]);"""


def test_layout_small_departures(case):
    peer()
    with case.session() as s:
        sign_in(s)
        fill_cache(s)
        check_eq(s.execute("return document.querySelector('[data-testid=agent-panel]').getBoundingClientRect().width"), 0,
                 "the closed assistant panel's width")

        # The palette's rows start their text in one column, whatever their picture.
        keys(s, CONTROL, "k")
        wait(s, "return !!document.querySelector('[role=dialog] input')", "the palette")
        type_keys(s, "a")
        wait(s, """const g = [...document.querySelectorAll('[role=dialog] [data-group]')].map(e => e.dataset.group);
                   return g.includes('Commands') && g.length > 1""", "the command and the results")
        lefts = s.execute(PALETTE_TEXT_LEFT)
        settled_screenshot(s, "palette")
        check(max(l for _, l in lefts) - min(l for _, l in lefts) < 0.5, f"the palette rows' text starts: {lefts}")
        keys(s, "\uE00C")

        # The transport row stays where it is when a track starts and the format pill appears.
        play = "const r = document.querySelector('[data-testid=player-bar] button[title=Play], [data-testid=player-bar] button[title=Pause]').getBoundingClientRect(); return [r.left, r.top]"
        before = s.execute(play)
        open_view(s, "Tracks", TRACKS_READY)
        title = find(s, "[data-view=tracks] [data-track-row] [data-col=title]")
        s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                "actions": [at(title), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                                                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        s.cmd("DELETE", "/actions")
        wait(s, "return !!document.querySelector('[data-testid=format-pill]')", "the format pill", timeout=20)
        settled_screenshot(s, "player-bar-playing")
        check_eq(s.execute(play), before, "the play button's place before and after a track starts")
        s.invoke("pause")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
