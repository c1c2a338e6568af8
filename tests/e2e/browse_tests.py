#!/usr/bin/python3
"""End-to-end tests of browsing the library in the real window against the real Subsonic server:
the recently played albums, an album page, an artist page and the artists sidebar, the years
view, and the statistics after some plays. Each view is photographed in the default theme.

    browse_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import click, click_text, settled_screenshot, wait  # noqa: E402
from player_tests import (ARTIST, FIRST_ALBUM, FIRST_TITLES, NEXT_TITLES, core_state, sign_in,  # noqa: E402
                          start_first_album, wait_title)
from rig import check, check_eq, deadline_in, main  # noqa: E402


def texts(s, css):
    return s.execute("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())", css)


def view_is(name):
    return f"return !!document.querySelector('[data-view=\"{name}\"]')"


def rows_read(titles):
    """A check that the page's track rows carry these titles, in order."""
    wanted = json.dumps(titles, ensure_ascii=False)
    return (f"return JSON.stringify([...document.querySelectorAll('[data-track-row] [data-col=title] > span')]"
            f".map(e => e.textContent)) === JSON.stringify({wanted})")


# The Years view draws only the sections near the view: it is scrolled through half a view at a
# time, and each heading is taken as it comes; back at the top, the headings in order.
YEAR_HEADINGS = """
const done = arguments[arguments.length - 1];
const el = document.querySelector('[data-view=years]');
const seen = [];
const frames = (n, then) => n === 0 ? then() : requestAnimationFrame(() => frames(n - 1, then));
const step = () => {
  for (const h of el.querySelectorAll('section h3')) if (!seen.includes(h.textContent)) seen.push(h.textContent);
  if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
    el.scrollTop = 0;
    return frames(2, () => done(seen));
  }
  el.scrollTop += Math.max(1, Math.floor(el.clientHeight / 2));
  frames(2, step);
};
el.scrollTop = 0;
frames(2, step);
"""


def year_headings(s):
    return s.cmd("POST", "/execute/async", {"script": YEAR_HEADINGS, "args": []}, timeout=60)


def nav(s, label, view):
    click_text(s, "aside nav .nav-item", label)
    wait(s, view_is(view), f"the {label} view")


def signed_in_after_plays(s):
    """Signs in, fills the cache and plays the first album's first two tracks through the page,
    so that the server and the local history both know them."""
    sign_in(s)
    reply = s.invoke("sync_library", timeout=120)
    check(reply["ok"], f"sync_library: {reply}")
    start_first_album(s)
    wait_title(s, FIRST_TITLES[0], timeout=10)
    # The first track plays before Next: a start that a later one replaces is no play.
    deadline = deadline_in(15)
    while (core_state(s)["currentTrack"] or {}).get("title") != FIRST_TITLES[0]:
        check(time.monotonic() < deadline, "the first track did not start")
        time.sleep(0.05)
    click(s, "[data-testid=player-bar] button[title=Next]")
    wait_title(s, FIRST_TITLES[1], timeout=15)
    s.execute("window.__e2ePlayer.state.pause()")


def test_browse_albums_and_artists(case):
    with case.session() as s:
        signed_in_after_plays(s)

        # Recently played, opened afresh: the album just played, as a card with its artist and year.
        nav(s, "Queue", "queue")
        nav(s, "Albums", "albums")
        wait(s, f"return [...document.querySelectorAll('[data-album-card]')].some(c => c.textContent.includes({json.dumps(FIRST_ALBUM)}))",
             "the played album among the recent ones", timeout=20)
        card = s.execute("""return [...document.querySelectorAll('[data-album-card]')]
                            .find(c => c.textContent.includes(arguments[0])).textContent""", FIRST_ALBUM)
        check_eq(card, f"{FIRST_ALBUM}{ARTIST}2019", "the album card")
        settled_screenshot(s, "recently-played")

        # The album page from its card: header facts and the four tracks, the second playing.
        s.execute("""[...document.querySelectorAll('[data-album-card]')]
                     .find(c => c.textContent.includes(arguments[0])).click()""", FIRST_ALBUM)
        wait(s, view_is("album-detail"), "the album page")
        wait(s, rows_read(FIRST_TITLES), "the album's rows")
        check_eq(texts(s, "[data-testid=album-facts]"), ["2019 · 4 tracks · Electronic"], "album facts")
        check_eq(s.execute("return !!document.querySelectorAll('[data-track-row]')[1].querySelector('.eq-bars')"), True,
                 "the playing bars on the current track")
        settled_screenshot(s, "album-page")

        # Its artist, from the link under the album's name: both albums, album after album.
        click_text(s, "[data-view=album-detail] header button", ARTIST)
        wait(s, view_is("artist-detail"), "the artist page")
        wait(s, rows_read(FIRST_TITLES + NEXT_TITLES), "the artist's rows", timeout=20)
        check_eq(texts(s, "[data-testid=artist-facts]"), ["2 albums · 7 tracks"], "artist facts")
        check_eq(texts(s, "aside [data-testid=artists-sidebar] [data-active=true]"), [f"{ARTIST}2"], "the marked artist")
        settled_screenshot(s, "artist-page")

        # Enter on the second album's first track queues the artist's every track.
        for _ in range(5):
            s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
                {"type": "keyDown", "value": "j"}, {"type": "keyUp", "value": "j"}]}]})
        s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": "\uE007"}, {"type": "keyUp", "value": "\uE007"}]}]})
        wait_title(s, NEXT_TITLES[0], timeout=15)
        check_eq([t["title"] for t in s.invoke("get_queue")["value"]["tracks"]], FIRST_TITLES + NEXT_TITLES,
                 "the queue after Enter")
        s.execute("window.__e2ePlayer.state.pause()")

        # Another artist from the sidebar, then back.
        sidebar = texts(s, "aside [data-testid=artists-sidebar] button")
        check_eq(sidebar, ["Alpha Tones2", "Beta Waves1", "Extraordinarily Long-Named Philharmonic Ensemble of the Northern Shores1",
                           "The Gamma Rays1"], "the artists sidebar")
        click_text(s, "aside [data-testid=artists-sidebar] button", "Beta Waves1")
        wait(s, rows_read(["Ripple", "Undertow", "Reflection"]), "Beta Waves' rows")
        check_eq(texts(s, "aside [data-testid=artists-sidebar] [data-active=true]"), ["Beta Waves1"], "the marked artist")

        # Years: every cached album under its year, newest first.
        nav(s, "Years", "years")
        wait(s, "return !!document.querySelector('[data-view=years] section [data-album-card]')", "the year sections", timeout=20)
        check_eq(year_headings(s), ["2021", "2020", "2019", "2018"], "the years")
        settled_screenshot(s, "years")

        # An album opened at the view's end, and back: the view is where it was left.
        bottom = s.execute("const el = document.querySelector('[data-view=years]'); el.scrollTop = el.scrollHeight; return el.scrollTop")
        check(bottom > 0, f"the years view scrolls ({bottom} px)")
        last_card = "[data-view=years] section[data-year='2018'] [data-album-card]"
        wait(s, f"return !!document.querySelector({json.dumps(last_card)})", "the last year's card")
        s.execute(f"document.querySelector({json.dumps(last_card)}).click()")
        wait(s, view_is("album-detail"), "the album page from the years")
        click(s, "button[title='Go back']")
        wait(s, f"""const el = document.querySelector('[data-view=years]');
                    return !!el && Math.abs(el.scrollTop - {bottom}) < 1 && !!document.querySelector({json.dumps(last_card)})""",
             "the years view back at its end")


def test_browse_stats(case):
    with case.session() as s:
        signed_in_after_plays(s)
        # The core records a play beside its start: wait for the second one to be kept.
        deadline = deadline_in(15)
        while s.invoke("get_stats", {"period": "week"})["value"]["period_plays"] < 2:
            check(time.monotonic() < deadline, "the second play was not recorded")
            time.sleep(0.1)

        nav(s, "Stats", "stats")
        wait(s, "return document.querySelectorAll('[data-testid=stat-tile]').length >= 6", "the period tiles", timeout=20)
        tiles = s.execute("""return Object.fromEntries([...document.querySelectorAll('[data-testid=stat-tile]')]
                             .map(t => [t.firstElementChild.textContent,
                                        t.querySelector('[data-testid=stat-value]').textContent]))""")
        check_eq([tiles["Plays"], tiles["Artists"], tiles["Albums"], tiles["Tracks"], tiles["Top Genre"]],
                 ["2", "1", "1", "2", "Electronic"], "this week's tiles")
        counts = texts(s, "[data-testid=library-count]")
        check_eq(counts, ["Library Tracks15", "Library Albums5", "Library Artists4", "Genres4"], "library counts")
        top = s.execute("""return [...document.querySelectorAll('[data-testid=top-list]')]
                           .map(l => [...l.querySelectorAll('[data-testid=top-row]')].map(r => r.textContent))""")
        # Both tracks have one play: their order among themselves is the cache's.
        check_eq(sorted(r[1:] for r in top[0]), sorted(f"{t}{ARTIST}1" for t in FIRST_TITLES[:2]), "top tracks")
        check_eq(top[1], [f"1{ARTIST}2 tracks2"], "top artists")
        check_eq(top[2], [f"1{FIRST_ALBUM}{ARTIST}2"], "top albums")
        settled_screenshot(s, "stats-week")

        # All time: the library's totals, no changes.
        click_text(s, "[data-view=stats] header button", "All Time")
        wait(s, "return [...document.querySelectorAll('[data-testid=stat-tile]')].some(t => t.textContent.startsWith('Tracks15'))",
             "all time's tiles", timeout=20)
        check_eq(s.execute("return document.querySelectorAll('[data-testid=stat-change]').length"), 0,
                 "changes shown for all time")
        settled_screenshot(s, "stats-all-time")

        # A top album opens its page.
        click_text(s, "[data-view=stats] header button", "This Week")
        wait(s, "return document.querySelectorAll('[data-testid=top-list]').length === 3", "the week's lists")
        s.execute("document.querySelectorAll('[data-testid=top-list]')[2].querySelector('[data-testid=top-row]').click()")
        wait(s, view_is("album-detail"), "the album page from the top albums")
        wait(s, rows_read(FIRST_TITLES), "the album's rows")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
