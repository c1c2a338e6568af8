#!/usr/bin/python3
"""End-to-end tests of the assistant in the real window: a turn against the fake Messages API
whose tools run through the real commands against the real Subsonic server (search, tag, now
playing), action links that play a track, and the session kept across a restart.

    assistant_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import json
import os
import secrets
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_tests import SIGNED_IN, click, click_text, find, peer, settled_screenshot, type_into, wait  # noqa: E402
from layout_tests import window_size  # noqa: E402
from player_tests import ARTIST, FIRST_ALBUM, album_songs, core_state, sign_in  # noqa: E402
from rig import check, check_eq, deadline_in, main  # noqa: E402

KEY = "sk-ant-e2e"


class FakeMessagesApi:
    """The fake Messages API program next to the program under test, with its script."""

    def __init__(self, case, script):
        self.log = os.path.join(case.tmp, "requests.json")
        path = os.path.join(case.tmp, "script.json")
        with open(path, "w") as f:
            json.dump(script, f)
        tool = os.path.join(os.path.dirname(case.binary), "fake_messages_api")
        self.proc = subprocess.Popen([tool, "--script", path, "--log", self.log, "--key", KEY],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        check(self.url.startswith("http://127.0.0.1:"), f"fake Messages API address: {self.url!r}")
        case.env["HALVO_AI_HOST"] = self.url

    def requests(self, at_least=0, timeout=10):
        """The requests logged so far; waits until at least `at_least` are (the fake rewrites its
        log a moment after it answers)."""
        deadline = deadline_in(timeout)
        while True:
            with open(self.log) as f:
                logged = json.load(f)
            if len(logged) >= at_least or time.monotonic() > deadline:
                return logged
            time.sleep(0.05)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def text(t):
    return {"type": "text", "text": t}


def tool_use(id, name, **input):
    return {"type": "tool_use", "id": id, "name": name, "input": input}


def set_key_and_open_panel(s):
    s.execute("""const b = [...document.querySelectorAll('aside .nav-item')].find(e => e.textContent.trim() === 'Settings');
                 b.click();""")
    wait(s, "return !!document.querySelector('[data-testid=api-key]')", "the key field")
    type_into(s, "[data-testid=api-key]", KEY)
    wait(s, "return document.body.innerText.includes('API key configured')", "the key to be taken")
    click(s, "button[title^=Cadenzo]")
    wait(s, "return !!document.querySelector('textarea[placeholder=\"Ask about your music...\"]')", "the panel's text box")


def ask(s, question):
    box = find(s, "textarea[placeholder=\"Ask about your music...\"]")
    s.cmd("POST", f"/element/{box}/value", {"text": question})
    s.cmd("POST", f"/element/{box}/value", {"text": "\ue007"})


def test_assistant_turn(case):
    url, user, password = peer()
    songs = album_songs(url, user, password, ARTIST, FIRST_ALBUM)
    dawn = songs[0]
    tag = "e2e-" + secrets.token_hex(3)
    final = (f"I tagged **{dawn['title']}** with {tag}: {{{{play_track:{dawn['id']}:{dawn['title']}}}}} "
             f"from {{{{open_album:{dawn['album_id']}:{FIRST_ALBUM}}}}}.\n\n"
             "![cover](http://127.0.0.1:9/cover.png) More at [the site](https://example.com/).")
    api = FakeMessagesApi(case, [
        {"content": [text("Let me look."), tool_use("tu1", "search_tracks", query=dawn["title"]),
                     tool_use("tu2", "get_now_playing")],
         "stop_reason": "tool_use", "usage": {"input_tokens": 1500, "output_tokens": 500}},
        {"content": [tool_use("tu3", "apply_tag", track_id=dawn["id"], track_title=dawn["title"], tag_name=tag)],
         "stop_reason": "tool_use"},
        {"content": [text(final)], "stop_reason": "end_turn"},
    ])
    try:
        with case.session() as s:
            sign_in(s)
            # The tools read the local library: fill it now instead of waiting for the sync.
            synced = s.invoke("sync_library", timeout=120)
            check(synced["ok"], f"sync_library: {synced}")
            set_key_and_open_panel(s)
            ask(s, f"Tag {dawn['title']} as {tag}")
            wait(s, "return document.querySelectorAll('[data-testid=reply-bubble]').length === 2 "
                    "&& !document.querySelector('[data-testid=typing]')", "the final reply", timeout=60)

            sent = api.requests(at_least=3)
            check_eq(len(sent), 3, "requests of the turn")
            results = {b["tool_use_id"]: b["content"] for m in sent[2]["messages"] if m["role"] == "user"
                       and isinstance(m["content"], list) for b in m["content"] if b["type"] == "tool_result"}
            check_eq(results["tu2"], "Nothing is currently playing.", "now playing before any play")
            # The library and tag commands come with their own issues; while they answer that they
            # are not there yet, the model gets that text as the tool's error.
            if "is not available yet" in results["tu1"]:
                tools_ready = False
            else:
                check(f"\t{dawn['title']}\t" in results["tu1"], f"search result: {results['tu1']}")
                tools_ready = True
            if "is not available yet" in results["tu3"]:
                check(results["tu3"].startswith('{"error":'), f"tag result: {results['tu3']}")
            else:
                check(results["tu3"].startswith(f'Tagged "{dawn["title"]}" with "{tag}" (playlist: '),
                      f"tag result: {results['tu3']}")

            bubble = s.execute("return [...document.querySelectorAll('[data-testid=reply-bubble]')].pop().innerHTML")
            check("<img" not in bubble, f"an image in the reply: {bubble}")
            check_eq(s.execute("return [...document.querySelectorAll('[data-testid=chip-row]')].map(r => r.textContent)"),
                     [f"✓Searching library({dawn['title']})✓Checking now playing", f"✓Applying tag({tag})"],
                     "tool chips")
            settled_screenshot(s, "assistant-conversation")

            # The play link plays the track from its album once the cache knows it.
            s.execute("document.querySelector('[data-action=play_track]').click()")
            if tools_ready:
                wait(s, "return document.querySelector('[data-testid=player-title]')?.textContent === arguments[0]"
                     .replace("arguments[0]", json.dumps(dawn["title"])), "the linked track to play", timeout=20)
                deadline = deadline_in(20)
                while (core_state(s).get("currentTrack") or {}).get("id") != dawn["id"]:
                    check(time.monotonic() < deadline, f"the core plays {core_state(s)}")
                    time.sleep(0.2)
                settled_screenshot(s, "assistant-play-link")
            usage = json.loads(s.execute("return localStorage.getItem('hv_cadenzo_usage')"))
            check_eq([(u["inputTokens"], u["outputTokens"]) for u in usage], [(1500, 500), (10, 5), (10, 5)], "usage log")

        # After a restart the conversation is still there.
        with case.session() as s:
            wait(s, SIGNED_IN, "the automatic sign-in", timeout=60)
            click(s, "button[title^=Cadenzo]")
            wait(s, "return !!document.querySelector(\"button[aria-label='Chat history']\")", "the panel")
            s.execute("document.querySelector(\"button[aria-label='Chat history']\").click()")
            title = f"Tag {dawn['title']} as {tag}"
            wait(s, "return document.querySelector('[data-testid=session-list]')?.textContent === arguments[0]"
                 .replace("arguments[0]", json.dumps(title + "×")), "the kept session")
            s.execute("document.querySelector('[data-testid=session-list] > div').click()")
            wait(s, "return document.querySelectorAll('[data-testid=reply-bubble]').length === 2", "the kept replies")
            settled_screenshot(s, "assistant-after-restart")
    finally:
        api.stop()


def test_assistant_error_and_limit(case):
    """A refused request ends the turn with the service's error; a model that keeps asking for
    tools stops after 20 requests."""
    peer()
    api = FakeMessagesApi(case, [{"status": 529, "body": '{"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}'}]
                          + [{"content": [tool_use(f"t{i}", "get_now_playing")], "stop_reason": "tool_use"} for i in range(25)])
    try:
        with case.session() as s:
            sign_in(s)
            set_key_and_open_panel(s)
            ask(s, "hello")
            wait(s, "return [...document.querySelectorAll('[data-testid=reply-bubble]')].some(b => "
                    "b.textContent.startsWith('Error: Anthropic API error (529 <unknown status code>): '))",
                 "the error reply", timeout=30)
            ask(s, "again")
            wait(s, "return document.querySelectorAll('[data-testid=chip-row]').length === 20 "
                    "&& !document.querySelector('[data-testid=typing]')", "the limited turn", timeout=90)
            check_eq(len(api.requests(at_least=21)), 21, "requests: one refused, then twenty")
            settled_screenshot(s, "assistant-limit")
    finally:
        api.stop()


# Every text of a reply inside its bubble, the bubble inside the panel, and each block of code
# inside the bubble, scrolling sideways when its lines are longer.
REPLIES_FIT = """
const faults = [];
const panel = document.querySelector('[data-testid=agent-panel]').getBoundingClientRect();
for (const bubble of document.querySelectorAll('[data-testid=reply-bubble]')) {
  const box = bubble.getBoundingClientRect();
  if (box.right > panel.right + 0.5) faults.push(`bubble ends at ${box.right}, the panel at ${panel.right}`);
  const texts = document.createTreeWalker(bubble, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    if (node.parentElement.closest('pre')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width > 0 && r.right > box.right + 0.5) faults.push(`"${node.textContent.slice(0, 30)}" ends at ${r.right}, its bubble at ${box.right}`);
  }
  for (const pre of bubble.querySelectorAll('pre')) {
    const r = pre.getBoundingClientRect();
    if (r.right > box.right + 0.5) faults.push(`code ends at ${r.right}, its bubble at ${box.right}`);
    const scrolls = ['auto', 'scroll'].includes(getComputedStyle(pre).overflowX);
    if (pre.scrollWidth > pre.clientWidth && !scrolls) faults.push(`code cut: ${pre.textContent.slice(0, 30)}`);
  }
}
return faults;
"""

# How the last reply's formatting shows: list marks, headings, quotes and its action link.
REPLY_FORMATTING = """
const bubble = [...document.querySelectorAll('[data-testid=reply-bubble]')].pop();
const style = (css, prop) => { const e = bubble.querySelector(css); return e ? getComputedStyle(e)[prop] : null; };
return {
  bullets: style('ul', 'listStyleType'),
  numbers: style('ol', 'listStyleType'),
  heading: Number(style('h4', 'fontWeight')) >= 600,
  quote: style('blockquote', 'borderLeftWidth'),
  link: bubble.querySelector('ol [data-action=open_album]')?.textContent ?? null,
};
"""


def test_assistant_reply_formatting_and_tags(case):
    """At the smallest window with the panel open beside Tracks: an answer with an action link
    keeps its lists, heading and quote, its long address and code stay inside the bubble, and the
    tags that the turn applied show in the open list once the turn ends."""
    url, user, password = peer()
    songs = album_songs(url, user, password, ARTIST, FIRST_ALBUM)
    tag = "e2e-" + secrets.token_hex(3)
    address = "https://example.com/" + "very-long-path-segment-" * 12
    code = "const playlist = " + "[" + ", ".join(f'"{t["title"]}"' for t in songs * 6) + "];"
    final = (f"## Tonight\n\n1. Open {{{{open_album:{songs[0]['album_id']}:{FIRST_ALBUM}}}}}\n2. Then relax\n\n"
             f"- calm\n- quiet\n\n> Music is the space between the notes.\n\n"
             f"More at {address} and `{code}`\n\n```js\n{code}\n```\n\n```\n{code}\n```")
    api = FakeMessagesApi(case, [
        {"content": [tool_use("tb1", "apply_tag_bulk", tag_name=tag,
                              tracks=[{"id": t["id"], "title": t["title"]} for t in songs])],
         "stop_reason": "tool_use"},
        {"content": [text(final)], "stop_reason": "end_turn"},
    ])
    ids = [t["id"] for t in songs]
    try:
        with case.session() as s:
            try:
                sign_in(s)
                synced = s.invoke("sync_library", timeout=120)
                check(synced["ok"], f"sync_library: {synced}")
                window_size(s, 900, 600)
                set_key_and_open_panel(s)
                click_text(s, "aside .nav-item", "Tracks")
                shown = ("return [...document.querySelectorAll('[data-track-row]')]"
                         ".filter(r => arguments[0].includes(r.getAttribute('data-track-id')))")
                wait(s, shown.replace("arguments[0]", json.dumps(ids)) + ".length > 0", "the album's tracks in the list")
                ask(s, f"Tag {FIRST_ALBUM} as {tag}")
                wait(s, "return document.querySelectorAll('[data-testid=reply-bubble]').length === 1 "
                        "&& !document.querySelector('[data-testid=typing]')", "the reply", timeout=60)

                # The list beside the panel shows the new tag on the album's rows without leaving it.
                wait(s, shown.replace("arguments[0]", json.dumps(ids))
                     + f".every(r => r.querySelector('[data-tag-pill={json.dumps(tag)}]') || r.textContent.includes('+1'))",
                     "the assistant's tag on the open list's rows")
                check_eq(s.execute(REPLY_FORMATTING),
                         {"bullets": "disc", "numbers": "decimal", "heading": True, "quote": "2px", "link": FIRST_ALBUM},
                         "the reply's formatting")
                check_eq(s.execute(REPLIES_FIT), [], "the reply inside its bubble at 900 x 600")
                settled_screenshot(s, "assistant-reply-900x600")
                s.execute("[...document.querySelectorAll('[data-testid=reply-bubble] pre')].pop().scrollIntoView()")
                settled_screenshot(s, "assistant-reply-code-900x600")
            finally:
                # The tag goes again: later tests count the tags of these tracks.
                for p in s.invoke("list_cached_playlists")["value"] or []:
                    if p["name"] == tag:
                        s.invoke("delete_playlist", {"playlistId": p["id"]})
    finally:
        api.stop()


def test_assistant_deeply_nested_reply(case):
    """A reply whose tool input nests far too deeply ends the turn with a clear text, and the
    program lives on: the reported 80 KB reply (40,000 levels) and one of 100,000 levels."""
    peer()
    depths = [40_000, 100_000]

    def reply(levels):
        # Written out by hand: the value is too deep for Python's own JSON writer.
        title = "[" * levels + "]" * levels
        return {"status": 200, "body": '{"id":"msg_deep","type":"message","role":"assistant","model":"fake",'
                '"content":[{"type":"tool_use","id":"tu1","name":"apply_tag","input":{"track_id":"t1",'
                f'"track_title":{title},"tag_name":"deep"}}}}],"stop_reason":"tool_use",'
                '"usage":{"input_tokens":10,"output_tokens":5}}'}

    api = FakeMessagesApi(case, [reply(levels) for levels in depths])
    try:
        with case.session() as s:
            sign_in(s)
            set_key_and_open_panel(s)
            for n, levels in enumerate(depths, start=1):
                ask(s, f"Tag it ({levels} levels)")
                wait(s, "return [...document.querySelectorAll('[data-testid=reply-bubble]')].filter(b => "
                        "b.textContent === 'Error: JSON nested too deeply (more than 256 levels)').length === "
                        f"{n} && !document.querySelector('[data-testid=typing]')",
                     f"the error reply at {levels} levels", timeout=30)
                state = s.invoke("get_playback_state")
                check(state["ok"], f"the core after {levels} levels: {state}")
            check_eq(len(api.requests(at_least=len(depths))), len(depths), "requests: one per turn")
            settled_screenshot(s, "assistant-deeply-nested")
    finally:
        api.stop()


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
