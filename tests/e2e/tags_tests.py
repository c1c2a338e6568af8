#!/usr/bin/python3
"""End-to-end tests of tags in the real window against the real Subsonic server: two tracks of the
Tracks view tagged through the command palette (a new tag, then the same one found again), the
pills on their rows, and the tag recoloured, renamed and deleted in the Playlists view, with the
server, the local cache and the rows checked after each change.

    tags_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import json
import os
import secrets
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import click, find, peer, settled_screenshot, sign_in, type_into, wait  # noqa: E402
from library_tests import fill_cache, open_view, require_commands, row_element, rows, wait_rows  # noqa: E402
from player_tests import FIRST_ALBUM, rest  # noqa: E402
from rig import check, check_eq, deadline_in, main  # noqa: E402

CONTROL, ENTER, SHIFT, TAB, ESCAPE, F10, DOWN = "\uE009", "\uE007", "\uE008", "\uE004", "\uE00C", "\uE03A", "\uE015"
FOCUSED_SHOWS = "return getComputedStyle(document.activeElement).opacity === '1'"
TRACKS_READY = "return !!document.querySelector('[data-view=tracks] [data-track-row]')"
PALETTE_STEP = "const d = document.querySelector('[role=dialog][data-palette-step]'); return d && d.dataset.paletteStep"
PILLS = """return Object.fromEntries([...document.querySelectorAll('[data-track-row]')].map(r =>
  [r.dataset.trackId, [...r.querySelectorAll('[data-tag-pill]')].filter(p => p.dataset.tagPill.includes(arguments[0]))
     .map(p => p.dataset.tagPill + ' ' + [...p.classList].find(c => c.startsWith('pill-color-')))]))"""


def keys(s, *values):
    """Presses the keys together, in order, and lets them go in reverse."""
    s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions":
                                            [{"type": "keyDown", "value": v} for v in values]
                                            + [{"type": "keyUp", "value": v} for v in reversed(values)]}]})
    s.cmd("DELETE", "/actions")


def type_keys(s, text):
    """Types into whatever has the focus, key after key."""
    s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions":
                                            [{"type": t, "value": c} for c in text for t in ("keyDown", "keyUp")]}]})
    s.cmd("DELETE", "/actions")


def poll(read, want, what, timeout=15.0):
    """Reads until the value is `want`; the program writes the server and the cache after the
    click that asked for it has returned."""
    deadline = deadline_in(timeout)
    while True:
        got = read()
        if got == want or time.monotonic() > deadline:
            check_eq(got, want, what)
            return
        time.sleep(0.2)


def server_tags(marker):
    """The server's playlists whose names hold the marker: {name: [track ids]}."""
    url, user, password = peer()
    found = {}
    for p in rest(url, user, password, "getPlaylists")["playlists"].get("playlist", []):
        if marker in p["name"]:
            entries = rest(url, user, password, "getPlaylist", id=p["id"])["playlist"].get("entry", [])
            found[p["name"]] = [e["id"] for e in entries]
    return found


def cached_tags(s, marker):
    """The cache's playlists whose names hold the marker: {name: [colour, [track ids]]}."""
    found = {}
    for p in s.invoke("list_cached_playlists")["value"]:
        if marker in p["name"]:
            tracks = s.invoke("get_cached_playlist_tracks", {"playlistId": p["id"], "offset": 0, "limit": 50})["value"]
            found[p["name"]] = [p.get("color") or "default", [t["id"] for t in tracks]]
    return found


def agree(s, marker, tags, what):
    """The server and the cache both hold exactly `tags` ({name: [colour, [track ids]]}) among
    the playlists named with the marker."""
    poll(lambda: server_tags(marker), {name: ids for name, (_, ids) in tags.items()}, f"the server's playlists {what}")
    poll(lambda: cached_tags(s, marker), tags, f"the cached playlists {what}")


def row_pills(s, marker, track_ids, pill, what):
    """Waits until the tracks' rows show `pill` ("name pill-color-key", or None for no pill) as
    their only tag named with the marker, and every other row none."""
    want = {r["id"]: [pill] if pill and r["id"] in track_ids else [] for r in rows(s)}
    poll(lambda: s.execute(PILLS, marker), want, what)


def covers_drawn(s, scope):
    """Waits until every cover picture in scope has loaded (or given way to its placeholder)."""
    wait(s, f"""return [...document.querySelectorAll({json.dumps(scope + ' img')})]
                .every(i => i.complete && i.naturalWidth > 0)""", f"the covers in {scope}")


def open_palette(s):
    keys(s, CONTROL, "k")
    wait(s, f"{PALETTE_STEP} === 'palette'", "the palette")


def tag_focused_row(s, query, tag_text, option, shots=None):
    """Opens the palette, finds "Apply tag" with `query`, types `tag_text` in the tag step and
    applies the option reading `option`."""
    open_palette(s)
    type_into(s, "[role=dialog] input", query)
    wait(s, """const e = document.querySelector('[role=dialog] [data-entry="0"]');
               return e && e.textContent === 'Apply tagCommand'""", "Apply tag as the first entry")
    keys(s, ENTER)
    wait(s, f"{PALETTE_STEP} === 'tag'", "the tag step")
    type_into(s, "[role=dialog] input", tag_text)
    wait(s, f"""const e = document.querySelector('[role=dialog] [data-entry="0"][data-selected=true]');
                return e && e.textContent === {json.dumps(option)}""", f"the option {option!r} first")
    if shots:
        settled_screenshot(s, shots)
    keys(s, ENTER)
    wait(s, "return !document.querySelector('[role=dialog]')", "the palette to close after tagging")


def open_tag_from_pill(s, track_id, name):
    """A pill's click opens its playlist in the Playlists view."""
    click(s, f"[data-track-row][data-track-id='{track_id}'] [data-tag-pill={json.dumps(name)}]")
    wait(s, f"""const h = document.querySelector('[data-view=playlists] header h2');
                return h && h.textContent === {json.dumps(name)}""", f"the Playlists view on {name!r}")


def test_palette_tags_and_playlists_view(case):
    peer()
    with case.session() as s:
        sign_in(s)
        require_commands(s, ("list_cached_playlists", {}), ("get_cached_tags_for_tracks", {"trackIds": []}))
        fill_cache(s)
        # Other tests tag the same server's tracks at the same time: everything below looks
        # only at tags named with this run's marker.
        marker = secrets.token_hex(4)
        name = f"Late Drive {marker}"

        open_view(s, "Tracks", TRACKS_READY)
        shown = rows(s)
        # Two neighbouring rows that other tests leave alone (the assistant's test tags the first
        # album), so the new pill is among the ones a row shows.
        at = next(i for i in range(1, len(shown) - 1)
                  if all(r["album"] != FIRST_ALBUM and not r["tags"] for r in shown[i:i + 2]))
        first, second = shown[at]["id"], shown[at + 1]["id"]

        # The search step: artists, albums and tracks of the cache for what is typed.
        open_palette(s)
        type_into(s, "[role=dialog] input", "alpha")
        wait(s, "return ['Artists', 'Albums', 'Tracks'].every(g => document.querySelector(`[role=dialog] [data-group=${g}]`))",
             "the search's artists, albums and tracks")
        covers_drawn(s, "[role=dialog]")
        settled_screenshot(s, "palette-search")
        keys(s, "\uE00C")
        wait(s, "return !document.querySelector('[role=dialog]')", "Escape to close the palette")

        # j focuses the list's first row, each j more the next one: a new tag for the chosen row,
        # created on the server from the tag step.
        for _ in range(at + 1):
            keys(s, "j")
        wait(s, f"return document.querySelector(\"[data-track-row][data-track-id='{first}']\").dataset.focused === 'true'",
             "the keyboard on the chosen row")
        tag_focused_row(s, "tag", f"  {name} ", f"Create “{name}”", shots="palette-tag-step")
        row_pills(s, marker, [first], f"{name} pill-color-default", "the new tag's pill on the row")
        agree(s, marker, {name: ["default", [first]]}, "after the first tag")

        # The next row gets the same tag: typed in other letters, the tag step finds it and
        # offers nothing to create.
        keys(s, "j")
        tag_focused_row(s, "APP", name.lower(), name)
        row_pills(s, marker, [first, second], f"{name} pill-color-default", "the pill on both rows")
        agree(s, marker, {name: ["default", [first, second]]}, "after the second tag")

        # Shift+F10 opens the focused row's menu with the focus in it, where the arrow keys move;
        # Escape closes it.
        keys(s, SHIFT, F10)
        wait(s, """const a = document.activeElement;
                   return a.getAttribute('role') === 'menuitem' && a.textContent === 'Play Next'""",
             "the row's menu, its first item focused")
        keys(s, DOWN)
        check_eq(s.execute("return document.activeElement.textContent"), "Add to Queue", "the item after the arrow key")
        settled_screenshot(s, "track-menu-by-keyboard")
        keys(s, ESCAPE)
        wait(s, "return !document.querySelector('[role=menu]')", "Escape to close the menu")

        # Tab from the row's album reaches its pill's remove button, which shows while focused.
        s.execute(f"document.querySelector(\"[data-track-row][data-track-id='{second}'] [data-col=album] button\").focus()")
        keys(s, TAB)
        check(s.execute("return document.activeElement.getAttribute('aria-label')").startswith("Remove tag "),
              "Tab from the album goes to a pill's remove button")
        wait(s, FOCUSED_SHOWS, "the focused remove button to show")

        # The Playlists view from the pill: the tag's two tracks.
        open_tag_from_pill(s, first, name)
        wait(s, f"""return [...document.querySelectorAll('[data-view=playlists] [data-track-row]')]
                    .map(r => r.dataset.trackId).join() === {json.dumps(f"{first},{second}")}""",
             "the tag's tracks in the Playlists view")
        check_eq(s.execute("return document.querySelector('[data-testid=track-list-subtitle]').textContent"), "2 tracks",
                 "the tracks line")

        # Recolour: only the cache keeps colours; the server's playlist stays as it was. Escape
        # closes the colour menu first.
        click(s, "button[title='Change color']")
        wait(s, "return !!document.querySelector('[data-view=playlists] [role=menu]')", "the colour menu")
        keys(s, ESCAPE)
        wait(s, "return !document.querySelector('[data-view=playlists] [role=menu]')", "Escape to close the colour menu")
        click(s, "button[title='Change color']")
        wait(s, "return !!document.querySelector('[data-view=playlists] [role=menu] [data-current=true][aria-label=Default]')",
             "the colour menu with Default marked")
        settled_screenshot(s, "playlists-view-colors")
        click(s, "[data-view=playlists] [role=menu] button[aria-label=Teal]")
        wait(s, "return !document.querySelector('[data-view=playlists] [role=menu]')", "the colour menu to close")
        agree(s, marker, {name: ["teal", [first, second]]}, "after the recolour")
        check(s.execute(f"""return [...document.querySelectorAll('[data-view=playlists] [data-playlist-row]')]
                            .some(r => r.textContent.includes({json.dumps(name)}) && r.querySelector('.tag-dot-teal'))"""),
              "the sidebar's dot in the new colour")
        covers_drawn(s, "[data-view=playlists]")
        settled_screenshot(s, "playlists-view")
        open_view(s, "Tracks", TRACKS_READY)
        row_pills(s, marker, [first, second], f"{name} pill-color-teal", "the recoloured pills")
        covers_drawn(s, "[data-view=tracks]")
        settled_screenshot(s, "tracks-tag-pills")

        # Rename: the server's playlist and the cache's carry the new name, the colour stays.
        renamed = f"Night Drive {marker}"
        open_tag_from_pill(s, second, name)
        click(s, "button[title='Rename playlist']")
        # The box opens focused with the old name; typed over, as a user would (clearing it
        # would take the focus away, and losing the focus ends the rename).
        find(s, "[data-view=playlists] input[aria-label='Playlist name']")
        keys(s, CONTROL, "a")
        type_keys(s, renamed + ENTER)
        wait(s, f"""const h = document.querySelector('[data-view=playlists] header h2');
                    return h && h.textContent === {json.dumps(renamed)}""", "the new name in the header")
        agree(s, marker, {renamed: ["teal", [first, second]]}, "after the rename")
        open_view(s, "Tracks", TRACKS_READY)
        row_pills(s, marker, [first, second], f"{renamed} pill-color-teal", "the renamed pills")

        # Delete, once confirmed: gone from the server, the cache and the rows. Escape takes the
        # question back.
        open_tag_from_pill(s, first, renamed)
        asked = "return document.querySelector('[data-view=playlists] header').textContent.includes('Delete?')"
        click(s, "button[title='Delete playlist']")
        wait(s, asked, "the confirmation")
        keys(s, ESCAPE)
        wait(s, asked.replace("return ", "return !"), "Escape to take the question back")
        click(s, "button[title='Delete playlist']")
        wait(s, asked, "the confirmation")
        s.execute("""[...document.querySelectorAll('[data-view=playlists] header button')]
                     .find(b => b.textContent === 'Yes').click()""")
        wait(s, """const t = document.querySelector('[data-view=playlists]').textContent;
                   return t.includes('Select a playlist on the left.') || t.includes('Use J/K to navigate playlists')""",
             "the view without a selected playlist")
        check(not s.execute(f"return document.querySelector('[data-view=playlists] aside').textContent.includes({json.dumps(marker)})"),
              "the deleted tag left the sidebar")
        agree(s, marker, {}, "after the delete")
        open_view(s, "Tracks", TRACKS_READY)
        row_pills(s, marker, [first, second], None, "the pills to go")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
