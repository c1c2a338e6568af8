#!/usr/bin/python3
"""End-to-end tests of the page's frame in the real window: signing in through the form, themes,
and the automatic sign-in after a restart.

    frame_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Skip, check, check_eq, main, test_server as peer  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
PASSWORD_SECRET = "server-password"


def find(s, css):
    return s.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]


def type_into(s, css, text):
    el = find(s, css)
    s.cmd("POST", f"/element/{el}/clear", {})
    if text:
        s.cmd("POST", f"/element/{el}/value", {"text": text})


def click(s, css):
    s.cmd("POST", f"/element/{find(s, css)}/click", {})


def click_text(s, selector, text):
    """Clicks the element matching the selector whose text is exactly `text`."""
    done = s.execute("""
        const [sel, text] = arguments;
        const el = [...document.querySelectorAll(sel)].find(e => e.textContent.trim() === text);
        if (!el) return false;
        el.click();
        return true;""", selector, text)
    check(done, f"no {selector} reading {text!r}")


def wait(s, script, what, timeout=20.0):
    value = s.wait_for(script, timeout)
    check(value, f"timed out waiting for {what}")
    return value


SIGNED_IN = """return !!document.querySelector('aside')
    && [...document.querySelectorAll('aside .nav-item')].some(
         b => b.dataset.active === 'true' && b.textContent.trim() === 'Albums')"""
ROOT_BG = "return getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim()"


def settled_screenshot(s, name):
    """A screenshot once the transitions of the last change have ended."""
    s.settle()
    s.screenshot(name)


def sign_in(s, address=None):
    """Signs in to the test server (at `address` when given, another way to reach it) from the
    sign-in screen and waits for the album view."""
    url, user, password = peer()
    url = address or url
    wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
    type_into(s, "#hv-server-url", url)
    type_into(s, "#hv-username", user)
    type_into(s, "#hv-password", password)
    click(s, "button[type=submit]")
    wait(s, SIGNED_IN, "the album view", timeout=60)


def pointer(s, steps):
    s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                            "parameters": {"pointerType": "mouse"}, "actions": steps}]})
    s.cmd("DELETE", "/actions")


def at(el, x=0, y=0, duration=0):
    return {"type": "pointerMove", "origin": {ELEMENT: el}, "x": x, "y": y, "duration": duration}


def stored(s, key):
    return s.execute("return localStorage.getItem(arguments[0])", key)


def test_frame_sign_in(case):
    url, user, password = peer()
    with case.session() as s:
        wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
        check_eq(s.title(), "Halvo", "title")
        settled_screenshot(s, "sign-in-screen")

        # A wrong password: the core's text under the form, nothing saved.
        type_into(s, "#hv-server-url", url)
        type_into(s, "#hv-username", user)
        type_into(s, "#hv-password", password + "-wrong")
        click(s, "button[type=submit]")
        error = wait(s, """const e = document.querySelector('[data-testid=connect-error]');
                           return e && e.textContent""", "the error text")
        if "is not available yet" in error:
            raise Skip("connect is not available yet")
        check(error.startswith("Subsonic error 40"), f"error text: {error!r}")
        check_eq(s.execute("return getComputedStyle(document.querySelector('[data-testid=connect-error]')).color"),
                 "rgb(248, 113, 113)", "error colour (Midnight's --error)")
        check_eq([stored(s, "hv_server_url"), stored(s, "hv_username")], [None, None], "saved sign-in")
        check_eq(s.invoke("plugin:secrets|read", {"name": PASSWORD_SECRET})["value"], None, "saved password")
        settled_screenshot(s, "sign-in-wrong-password")

        # The right password: the album view with the whole frame.
        type_into(s, "#hv-password", password)
        click(s, "button[type=submit]")
        wait(s, SIGNED_IN, "the album view", timeout=60)
        check_eq(s.execute("return document.querySelector('[aria-label=\"Go back\"]').disabled"), True,
                 "Go back on a fresh history")
        check_eq([stored(s, "hv_server_url"), stored(s, "hv_username")], [url, user], "saved sign-in")
        check_eq(stored(s, "hv_password"), None, "password in local storage")
        check_eq(s.invoke("plugin:secrets|read", {"name": PASSWORD_SECRET})["value"], password,
                 "password in the credential store")
        check_eq(s.execute(ROOT_BG), "#0a0a0f", "Midnight before a theme is chosen")
        settled_screenshot(s, "signed-in-midnight")

        # Another theme, from the settings screen.
        click_text(s, "aside .nav-item", "Settings")
        wait(s, "return !!document.querySelector('[data-theme-id=nord]')", "the theme list")
        click(s, "[data-theme-id=nord]")
        check_eq(s.execute(ROOT_BG), "#2e3440", "Nord applied")
        check_eq(stored(s, "hv_theme"), "nord", "saved theme")
        click_text(s, "aside .nav-item", "Albums")
        wait(s, SIGNED_IN, "the album view again")
        settled_screenshot(s, "signed-in-nord")

    # Closing the session ends the program; the next one starts it again with the same folders.
    # After the restart: signed in again by itself, in the chosen theme.
    with case.session() as s:
        check_eq(s.execute(ROOT_BG), "#2e3440", "theme after the restart")
        wait(s, SIGNED_IN, "the automatic sign-in", timeout=60)
        check_eq(stored(s, "hv_theme"), "nord", "saved theme after the restart")
        settled_screenshot(s, "restarted-signed-in")


def test_frame_go_mode(case):
    """Go-mode keys work before sign-in and show the chosen view without the sidebar."""
    with case.session() as s:
        wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "the sign-in screen")
        body = find(s, "body")
        s.cmd("POST", f"/element/{body}/value", {"text": "gc"})
        wait(s, "return document.body.innerText.includes('Select an artist from the sidebar')",
             "the artists hint")
        check_eq(s.execute("return document.querySelector('aside')"), None, "sidebar before sign-in")
        s.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": "\uE009"}, {"type": "keyDown", "value": "["},
            {"type": "keyUp", "value": "["}, {"type": "keyUp", "value": "\uE009"}]}]})
        wait(s, "return document.body.innerText.includes('Connect to Navidrome')", "back on settings")


def test_frame_theme_kept(case):
    """A theme picked before sign-in is applied at once and again after a restart."""
    with case.session() as s:
        wait(s, "return !!document.querySelector('[data-theme-id=halvo-light]')", "the theme list")
        check_eq(s.execute(ROOT_BG), "#0a0a0f", "Midnight at first start")
        check_eq(stored(s, "hv_theme"), None, "nothing saved before a choice")
        click(s, "[data-theme-id=halvo-light]")
        check_eq(s.execute(ROOT_BG), "#f8f8fc", "Halvo Light applied")
        check_eq(s.execute("""return getComputedStyle(document.documentElement)
                              .getPropertyValue('--pill-red-bg').trim()"""), "#eec4c4", "derived pill colour")
        settled_screenshot(s, "sign-in-halvo-light")
    with case.session() as s:
        # The page's script applies the saved theme as it starts; the session may begin sooner.
        s.wait_for(ROOT_BG + " === '#f8f8fc'", 10)
        check_eq(s.execute(ROOT_BG), "#f8f8fc", "theme after the restart")
        check_eq(stored(s, "hv_theme"), "halvo-light", "saved theme")


def test_frame_moves_old_secrets(case):
    """A password and an AI key that an older page kept in local storage end up in the
    credential store, and local storage loses them."""
    with case.session() as s:
        # The keyring lives as long as the rig's desktop; start from empty entries.
        for name in (PASSWORD_SECRET, "anthropic-api-key"):
            s.invoke("plugin:secrets|delete", {"name": name})
        s.execute("""localStorage.setItem('hv_password', 'old-secret');
                     localStorage.setItem('hv_settings', JSON.stringify(
                       {showTrackListArt: false, anthropicApiKey: 'sk-ant-old'}));""")
    with case.session() as s:
        wait(s, "return localStorage.getItem('hv_password') === null", "the password to leave local storage")
        wait(s, "return !localStorage.getItem('hv_settings').includes('anthropicApiKey')",
             "the key to leave the settings")
        check_eq(s.execute("return JSON.parse(localStorage.getItem('hv_settings'))"),
                 {"showTrackListArt": False}, "the other settings")
        check_eq(s.invoke("plugin:secrets|read", {"name": PASSWORD_SECRET})["value"], "old-secret", "password")
        check_eq(s.invoke("plugin:secrets|read", {"name": "anthropic-api-key"})["value"], "sk-ant-old", "AI key")
        check_eq(s.execute("return document.querySelector('[data-testid=api-key]').value"), "sk-ant-old",
                 "the key field")
        check_eq(s.execute("return document.getElementById('hv-password').value"), "old-secret",
                 "the password field")


def test_frame_damaged_library_notice(case):
    """A library file that is no database: sign-in sets it aside under a name the user can find,
    says so on the screen, and the sync fills a new library from the server."""
    data = os.path.join(case.data_home, "halvo")
    os.makedirs(data)
    with open(os.path.join(data, "library.db"), "wb") as f:
        f.write(b"\x00garbage" * 4096)
    with case.session() as s:
        sign_in(s)
        aside = [n for n in os.listdir(data) if n.startswith("library.damaged-")]
        check_eq(len(aside), 1, f"files set aside in {os.listdir(data)}")
        text = (f"The library file was damaged; it was set aside as {os.path.join(data, aside[0])} "
                "and is being rebuilt from the server.")
        check_eq(wait(s, "return document.querySelector('[data-testid=sign-in-notice] span')?.innerText.trim()", "the notice"),
                 text, "the notice")
        settled_screenshot(s, "notice")
        # The sync's first pass starts 10 s after sign-in and fills the new library.
        deadline = time.monotonic() + 120
        while True:
            albums = s.invoke("get_all_albums", timeout=60)
            if albums["ok"] and albums["value"]:
                break
            check(time.monotonic() < deadline, f"the new library after the sync: {albums}")
            time.sleep(1)
        click(s, "button[aria-label=Dismiss]")
        wait(s, "return !document.querySelector('[data-testid=sign-in-notice]')", "the notice to go")


def test_frame_log_out(case):
    """Logging out forgets the saved sign-in everywhere, also a password that an older page left
    in local storage, and the page starts again signed out with an empty form."""
    url, user, password = peer()
    with case.session() as s:
        s.invoke("plugin:secrets|delete", {"name": PASSWORD_SECRET})
        s.execute("localStorage.setItem('hv_server_url', arguments[0]); localStorage.setItem('hv_username', arguments[1])",
                  url, user)
        check_eq(s.invoke("plugin:secrets|save", {"name": PASSWORD_SECRET, "value": password}),
                 {"ok": True, "value": None}, "saving the password")
    with case.session() as s:
        wait(s, SIGNED_IN, "the automatic sign-in", timeout=60)
        # What an older page leaves behind when the credential store refused to take it.
        s.execute("localStorage.setItem('hv_password', 'left-behind')")
        click_text(s, "aside .nav-item", "Settings")
        s.execute("window.__before_log_out = 1")
        click_text(s, "button", "Log Out & Clear Saved Credentials")
        wait(s, """return document.readyState === 'complete' && window.__before_log_out === undefined
                   && document.body.innerText.includes('Connect to Navidrome')""", "the reload after log out")
        check_eq(s.execute("return document.querySelector('aside')"), None, "sidebar after log out")
        check_eq([stored(s, k) for k in ("hv_server_url", "hv_username", "hv_password")], [None, None, None],
                 "saved sign-in in local storage")
        check_eq(s.invoke("plugin:secrets|read", {"name": PASSWORD_SECRET})["value"], None,
                 "password in the credential store")
        check_eq(s.execute("""return ['hv-server-url', 'hv-username', 'hv-password']
                              .map(id => document.getElementById(id).value)"""), ["", "", ""], "the form")
        settled_screenshot(s, "logged-out")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
