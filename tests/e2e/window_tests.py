#!/usr/bin/python3
"""End-to-end tests of the program's window, its page bridge and its plugin commands.

    window_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import base64
import json
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Skip, WebDriverError, check, check_eq, deadline_in, main, test_server as peer  # noqa: E402

PAGE = "halvo://localhost/index.html"
# Texts a command of the core answers while its part of the core has not landed yet.
NOT_YET = ("is not available yet",)


def core_not_ready(command, error):
    return any(part in error for part in NOT_YET) or error == f"Command {command} not found"


def test_window_and_bridge(case):
    with case.session() as s:
        check_eq(s.title(), "Halvo", "title")
        check_eq(s.url(), PAGE, "start page")
        check_eq(s.execute("return typeof window.__HALVO__.invoke + typeof window.__HALVO__.listen"),
                 "functionfunction", "script interface")
        check_eq(s.invoke("plugin:window|inner_size"), {"ok": True, "value": {"width": 1200, "height": 800}},
                 "inner size")
        check_eq(s.invoke("plugin:window|title")["value"], "Halvo", "window title getter")
        check_eq(s.invoke("plugin:app|version")["value"], "0.4.2", "version")
        check_eq(s.invoke("plugin:app|name")["value"], "Halvo", "name")
        check(s.wait_for("return document.getElementById('root')?.childElementCount > 0"),
              "the page rendered nothing")
        check(os.path.getsize(s.screenshot("window")) > 1000, "screenshot is empty")


def test_window_size_limits(case):
    """No smaller than 900 x 600, no upper bound."""
    with case.session() as s:
        for asked, expected in [((500, 400), (900, 600)), ((1000, 300), (1000, 600)),
                                ((1500, 950), (1500, 950))]:
            s.cmd("POST", "/window/rect", {"width": asked[0], "height": asked[1]})
            size = None
            for _ in range(30):
                size = s.invoke("plugin:window|inner_size")["value"]
                if (size["width"], size["height"]) == expected:
                    break
                time.sleep(0.1)
            check_eq((size["width"], size["height"]), expected, f"inner size after asking for {asked}")


def test_command_errors(case):
    # (command, args, rejection text, whether the command belongs to the core's table)
    cases = [
        ("no_such_command", {}, "Command no_such_command not found", False),
        ("Connect", {}, "Command Connect not found", False),
        ("connect ", {}, "Command connect  not found", False),
        ("get_all_tracks", {}, "Cache not initialized", True),
        ("stream_track", {"id": "1"}, "Not connected", True),
        ("record_play", {}, "invalid args `trackId` for command `record_play`: "
                            "command record_play missing required key trackId", True),
    ]
    with case.session() as s:
        for command, args, text, in_table in cases:
            got = s.invoke(command, args)
            check(not got["ok"], f"{command} resolved: {got}")
            check_eq(got["type"], "string", f"{command} rejection type")
            if in_table and core_not_ready(command, got["error"]):
                continue
            check_eq(got["error"], text, command)


def test_plugin_permissions(case):
    refused = ["plugin:process|exit", "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
               "plugin:shell|stdin_write", "plugin:window|set_title", "plugin:window|set_size",
               "plugin:window|close", "plugin:fs|read_file", "plugin:app|Version", "plugin:"]
    unsupported = ["plugin:updater|download", "plugin:updater|install", "plugin:menu|new", "plugin:tray|new"]
    with case.session() as s:
        for command in refused:
            check_eq(s.invoke(command, {"title": "x"}),
                     {"ok": False, "error": f"Command {command} not allowed by ACL", "type": "string"},
                     command)
        for command in unsupported:
            got = s.invoke(command)
            check(not got["ok"] and "not supported" in got["error"], f"{command}: {got}")
        got = s.invoke("plugin:updater|check")
        check(not got["ok"] and got["error"].startswith("Could not download the release feed: "),
              f"update check without a feed: {got}")
        check_eq(s.invoke("plugin:updater|download_and_install", {"rid": 1}),
                 {"ok": False, "error": "No update with the handle 1 is pending; check for updates again",
                  "type": "string"}, "installing an update never offered")
        # Their arguments are read as the core's are: key, command and reason in one text.
        for command, args, key, reason in [
            ("plugin:shell|open", {}, "path", "command plugin:shell|open missing required key path"),
            ("plugin:event|listen", {"event": "sync-status"}, "handler",
             "command plugin:event|listen missing required key handler"),
            ("plugin:event|unlisten", {"event": "sync-status", "eventId": "1"}, "eventId",
             'invalid type: string "1", expected i64'),
            ("plugin:updater|download_and_install", {"rid": 1.5}, "rid",
             "invalid type: floating point `1.5`, expected i64"),
        ]:
            check_eq(s.invoke(command, args),
                     {"ok": False, "error": f"invalid args `{key}` for command `{command}`: {reason}",
                      "type": "string"}, f"{command} {args}")
        check_eq(s.invoke("plugin:window|is_maximized")["value"], False, "is_maximized")
        check_eq(s.invoke("plugin:window|get_all_windows")["value"], ["main"], "windows")
        for url in ["file:///etc/passwd", "javascript:alert(1)", "halvo://localhost/", "https://",
                    "ftp://example.com/"]:
            got = s.invoke("plugin:shell|open", {"path": url})
            check(not got["ok"] and "may not be opened" in got["error"], f"shell open {url}: {got}")
        check_eq(s.title(), "Halvo", "a refused call changed the window")


def test_secrets(case):
    with case.session() as s:
        check_eq(s.invoke("plugin:secrets|read", {"name": "password"}), {"ok": True, "value": None},
                 "read before save")
        check_eq(s.invoke("plugin:secrets|save", {"name": "password", "value": "wönderland"}),
                 {"ok": True, "value": None}, "save")
        check_eq(s.invoke("plugin:secrets|read", {"name": "password"})["value"], "wönderland", "read")
        check_eq(s.invoke("plugin:secrets|delete", {"name": "password"}), {"ok": True, "value": None},
                 "delete")
        check_eq(s.invoke("plugin:secrets|read", {"name": "password"})["value"], None, "read after delete")
        got = s.invoke("plugin:secrets|save", {"name": "password"})
        check(not got["ok"] and "missing required key value" in got["error"], f"save without value: {got}")
    # Nothing of the secret reaches the program's own folders.
    for folder, _, files in os.walk(case.data_home):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue  # the program's socket
            with open(path, "rb") as f:
                check("wönderland".encode() not in f.read(), f"secret found in {name}")


def refused_navigations(s, target):
    with open(s.log_path, errors="replace") as f:
        return f.read().count(f"refused navigation to {target}\n")


def navigate_refused(s, target):
    """Sends the page to `target` by a script and waits for the program to refuse it (its log
    leaves out the address's query)."""
    logged = target.split("?", 1)[0]
    before = refused_navigations(s, logged)
    s.execute("location.href = arguments[0]", target)
    deadline = deadline_in(10)
    while refused_navigations(s, logged) == before:
        check(time.monotonic() < deadline, f"the navigation to {target} was not refused")
        time.sleep(0.1)


def test_navigation_stays_on_page(case):
    with case.session() as s:
        for target in ["https://example.com/", "halvo://other/index.html"]:
            navigate_refused(s, target)
            check_eq(s.url(), PAGE, f"navigation to {target}")
        # Local files and data addresses the web view itself refuses to a page from another
        # origin, before the program is asked: a navigation refused after each shows it done.
        for n, target in enumerate(["file:///etc/passwd", "data:text/html,<p>x</p>"]):
            s.execute("location.href = arguments[0]", target)
            s.settle()
            navigate_refused(s, f"https://example.com/after-{n}")
            check_eq(s.url(), PAGE, f"navigation to {target}")
        s.execute("window.open('https://example.com/', '_blank')")
        # A navigation refused after it shows the window's request handled too.
        navigate_refused(s, "https://example.com/after")
        check_eq(s.url(), PAGE, "window.open")
        check_eq(len(s.cmd("GET", "/window/handles")), 1, "window count")


def fake_desktop_handler(case):
    """Makes a small script the desktop's handler for web, mail and phone addresses; returns the
    file it appends every opened address to (and, beside it with ".umask" added, the file-creation
    mask it ran with, one line each)."""
    opened = os.path.join(case.tmp, "opened.txt")
    apps = os.path.join(case.data_home, "applications")
    os.makedirs(apps)
    schemes = ["https", "http", "mailto", "tel"]
    with open(os.path.join(apps, "halvo-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test handler\n"
                f"Exec=/bin/sh -c 'echo \"$1\" >> {opened}; umask >> {opened}.umask' sh %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{x};" for x in schemes) + "\n")
    config = case.env["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{x}=halvo-test-handler.desktop\n" for x in schemes))
    return opened


def read_opened(path, count, timeout=10.0):
    deadline = deadline_in(timeout)
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().split()
            if len(lines) >= count:
                return lines
        time.sleep(0.1)
    return open(path).read().split() if os.path.exists(path) else []


def test_links_open_in_desktop_handler(case):
    """Links open in the desktop's handler, which runs with the user's own file-creation mask, not
    the program's owner-only one; folders the program makes outside its own (a missing cache home)
    follow the user's mask too."""
    opened = fake_desktop_handler(case)
    users_mask = os.umask(0o022)
    try:
        open_links(case, opened)
    finally:
        os.umask(users_mask)
    with open(opened + ".umask") as f:
        check_eq(f.read().split(), ["0022"] * 3, "the handler's file-creation mask")
    check_eq(oct(os.stat(case.env["XDG_CACHE_HOME"]).st_mode & 0o777), oct(0o755),
             "the cache home the program made")


def open_links(case, opened):
    with case.session() as s:
        check_eq(s.invoke("plugin:shell|open", {"path": "https://example.com/shell"}),
                 {"ok": True, "value": None}, "shell open")
        check_eq(read_opened(opened, 1), ["https://example.com/shell"], "opened by the shell command")
        # A link the user clicks, in the same window or a new one, goes to the handler too.
        s.execute("""
            for (const [id, href, target] of arguments[0]) {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.textContent = id; a.target = target;
              a.style = 'position:fixed;top:' + (10 + 40 * document.querySelectorAll('a[id^=lnk]').length) + 'px;left:10px;z-index:99999;font-size:20px;background:#fff';
              document.body.appendChild(a);
            }""", [["lnk1", "https://example.com/same", ""], ["lnk2", "mailto:someone@example.com", "_blank"]])
        for link in ("lnk1", "lnk2"):
            el = s.cmd("POST", "/element", {"using": "css selector", "value": "#" + link})
            s.cmd("POST", f"/element/{next(iter(el.values()))}/click", {})
        check_eq(read_opened(opened, 3),
                 ["https://example.com/shell", "https://example.com/same", "mailto:someone@example.com"],
                 "opened by link clicks")
        check_eq(s.url(), PAGE, "the page stayed")
        # A script's own navigation is refused and opens nothing.
        navigate_refused(s, "https://example.com/script")
        check_eq(len(read_opened(opened, 4, timeout=0.5)), 3, "a script navigation was opened")


def lan_address():
    """An address of this machine other than loopback, or None."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
            address = probe.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


def test_server_images_load(case):
    """Cover images come straight from the user's server, usually plain http on the local
    network: the page's own scheme must not block them as mixed content."""
    import http.server
    import threading
    address = lan_address()
    if not address:
        raise Skip("no network address besides loopback")
    png = base64.b64decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR4nGP4z8DwH4QZYAwAR8oH+Wq5wGkAAAAASUVORK5CYII=")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(png)))
            self.end_headers()
            self.wfile.write(png)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((address, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        with case.session() as s:
            got = s.cmd("POST", "/execute/async", {"script": """
                const [src, done] = arguments;
                const img = new Image();
                img.onload = () => done('loaded ' + img.naturalWidth);
                img.onerror = () => done('error');
                img.src = src;""", "args": [f"http://{address}:{server.server_address[1]}/cover.png"]})
            check_eq(got, "loaded 2", "image from the server")
    finally:
        server.shutdown()


def test_events(case):
    with case.session() as s:
        got = s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            window.__HALVO__.listen('sync-status', () => {}).then(
              async un => { await un(); await un(); done('ok:' + typeof un); },
              e => done('error:' + e));""", "args": []})
        check_eq(got, "ok:function", "listen and unlisten")
        got = s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            window.__HALVO__.listen('bad name!', () => {}).then(() => done('resolved'), e => done(String(e)));""",
                                               "args": []})
        check("alphanumeric" in got, f"bad event name: {got}")
        # Signing out reloads the page: the new document gets a fresh bridge that works.
        s.execute("window.__before_reload = 1; location.reload()")
        check(s.wait_for("return document.readyState === 'complete' && window.__before_reload === undefined"),
              "the page did not reload")
        check_eq(s.url(), PAGE, "page after reload")
        check_eq(s.invoke("plugin:app|name"), {"ok": True, "value": "Halvo"}, "invoke after reload")


def test_connect(case):
    url, user, password = peer()
    with case.session() as s:
        bad = s.invoke("connect", {"url": url, "username": user, "password": password + "-wrong"})
        check(not bad["ok"], f"connect with a wrong password resolved: {bad}")
        if core_not_ready("connect", bad["error"]):
            raise Skip("connect is not available yet")
        check(bad["error"].startswith("Subsonic error 40"), f"wrong password: {bad['error']}")
        check_eq(s.invoke("connect", {"url": url, "username": user, "password": password}),
                 {"ok": True, "value": None}, "connect")
        got = s.invoke("get_artists", timeout=120)
        if got["ok"] or not core_not_ready("get_artists", got["error"]):
            check(got["ok"] and isinstance(got["value"], list), f"get_artists after connect: {got}")
        s.screenshot("connected")


def test_sync_status_reaches_the_page(case):
    """The background sync's progress event arrives through listen() after a connect."""
    url, user, password = peer()
    with case.session() as s:
        s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            window.__events = [];
            window.__HALVO__.listen('sync-status', p => window.__events.push(JSON.stringify(p))).then(() => done(1));""",
                                          "args": []})
        got = s.invoke("connect", {"url": url, "username": user, "password": password})
        if not got["ok"] and core_not_ready("connect", got["error"]):
            raise Skip("connect is not available yet")
        check_eq(got, {"ok": True, "value": None}, "connect")
        # The first pass starts 10 s after connect.
        events = s.wait_for("return window.__events.length ? window.__events : null", timeout=60)
        if not events:
            probe = s.invoke("sync_playlists_to_cache", {}, timeout=120)
            if not probe["ok"] and core_not_ready("sync_playlists_to_cache", probe["error"]):
                raise Skip("the library sync is not available yet")
        check(events, "no sync-status event within 60 s")
        # The driver hands objects back with their keys sorted; the page's own text keeps the order.
        events = [json.loads(e) for e in events]
        check_eq(list(events[0].keys()), ["syncing", "progress", "message"], "payload keys")


def test_restart_keeps_local_storage(case):
    with case.session() as s:
        s.execute("localStorage.setItem('hv_username', 'alice'); localStorage.setItem('hv_theme', 'dark')")
        check_eq(s.execute("return localStorage.getItem('hv_username')"), "alice", "stored")
        # The answer may not outlive the process it restarts.
        try:
            check_eq(s.invoke("plugin:process|restart", timeout=10), {"ok": True, "value": None}, "restart")
        except WebDriverError:
            pass
    with open(os.path.join(case.artifacts, os.listdir(case.artifacts)[0]), errors="replace") as log:
        check("restarting" in log.read(), "the program did not restart")
    with case.session() as s:
        check_eq(s.execute("return [localStorage.getItem('hv_username'), localStorage.getItem('hv_theme')]"),
                 ["alice", "dark"], "local storage after a restart")
    check(os.path.isdir(os.path.join(case.data_home, "halvo", "webview")), "website data folder")


def file_states(folder):
    """Name, size, time of change and content of every file in `folder`."""
    states = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            st = os.stat(path)
            with open(path, "rb") as f:
                states[name] = (st.st_size, st.st_mtime_ns, f.read())
    return states


def test_second_start_on_one_data_folder(case):
    """A second start on the data folder of a running program brings that program's window to the
    front and ends without touching the library; once the first has ended, a start runs again.
    The data folder's path is longer than a local socket's address may be: the program's socket is
    still made in it and found there."""
    case.data_home = os.path.join(case.data_home, "d" * 60, "e" * 60)
    case.env["XDG_DATA_HOME"] = case.data_home
    data = os.path.join(case.data_home, "halvo")
    os.makedirs(data)
    with open(os.path.join(data, "library.db"), "wb") as f:
        f.write(b"the first program's library")
    with case.session() as s:
        check(s.wait_for("return document.getElementById('root')?.childElementCount > 0"),
              "the page rendered nothing")
        before = file_states(data)
        second = subprocess.run([case.binary], env=case.env, capture_output=True, text=True, timeout=60)
        check_eq(second.returncode, 0, f"second start's status (stderr: {second.stderr!r})")
        check(f"Halvo is already running on {data}; its window was brought to the front." in second.stderr,
              f"second start's message: {second.stderr!r}")
        check_eq(file_states(data), before, "the data folder after the second start")
        check(stat.S_ISSOCK(os.lstat(os.path.join(data, "halvo.sock")).st_mode),
              "the program's socket is not in the data folder")
        check(s.wait_for("return true"), "the first program stopped answering")
        deadline = deadline_in(10)
        while True:
            with open(s.log_path, errors="replace") as log:
                if "bringing the window to the front" in log.read():
                    break
            check(time.monotonic() < deadline, "the first program was not asked to show its window")
            time.sleep(0.1)
    with case.session() as s:
        check(s.wait_for("return document.getElementById('root')?.childElementCount > 0"),
              "a start after the first program ended did not run")


def test_data_folder_is_private(case):
    """The data and cache folders are closed to other users, also when an earlier version left
    them open: the library, the covers and the web view's storage are the owner's only."""
    data = os.path.join(case.data_home, "halvo")
    cache = os.path.join(case.env["XDG_CACHE_HOME"], "halvo")
    for folder in (os.path.join(data, "covers"), cache):
        os.makedirs(folder)
    for path in (os.path.join(data, "library.db"), os.path.join(data, "covers", "al1_300")):
        with open(path, "wb") as f:
            f.write(b"x")
        os.chmod(path, 0o644)
    for folder in (data, os.path.join(data, "covers"), cache):
        os.chmod(folder, 0o755)
    with case.session() as s:
        s.execute("localStorage.setItem('hv_username', 'alice')")
        check(s.wait_for("return document.getElementById('root')?.childElementCount > 0"),
              "the page rendered nothing")
    loose = []
    for top in (data, cache):
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, f) for f in files]:
                st = os.lstat(name)
                if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o077:
                    loose.append(f"{name} {oct(st.st_mode & 0o777)}")
    check(not loose, "open to other users: " + ", ".join(loose))
    check(os.path.isdir(os.path.join(data, "webview")), "the web view kept nothing in the data folder")


CSP = ("default-src 'self'; script-src 'self'; object-src 'none'; frame-src 'none'; "
       "img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'")


def test_page_security_policy(case):
    """Every response of the page's scheme carries the policy, and the page runs under it:
    scripts only from its own files, no object or frame from anywhere."""
    with case.session() as s:
        check(s.wait_for("return document.getElementById('root')?.childElementCount > 0"),
              "the page rendered nothing under its policy")
        check_eq(s.execute("return document.querySelectorAll('script:not([src])').length"), 0,
                 "inline scripts in the page")
        own = s.execute("""return [...document.querySelectorAll('script[src], link[href]')]
                                  .map(e => new URL(e.src || e.href).pathname)""")
        check(any(p.endswith(".js") for p in own), f"no script file named by the page: {own}")
        got = s.cmd("POST", "/execute/async", {"script": """
            const [paths, done] = arguments;
            Promise.all(paths.map(p => fetch(p).then(r => [p, r.headers.get('content-security-policy')])))
              .then(done, e => done(String(e)));""",
                                               "args": [own + ["/", "/index.html", "/no/such/page"]]})
        check(isinstance(got, list), f"fetching the page's files: {got}")
        for path, policy in got:
            check_eq(policy, CSP, f"policy of {path}")
        # The parts of the page that load later (statistics, the assistant's replies) are chunks
        # named in the main script: each must be served under the policy and load as a module (a
        # file the program does not hold would be answered with the page itself, which does not).
        chunks = s.cmd("POST", "/execute/async", {"script": """
            const [entry, done] = arguments;
            (async () => {
              const text = await (await fetch(entry)).text();
              const names = [...new Set([...text.matchAll(/import\\(["'`](\\.\\/[\\w.-]+\\.js)["'`]\\)/g)]
                                        .map(m => new URL(m[1], new URL(entry, location.href)).href))];
              const out = [];
              for (const url of names) {
                const r = await fetch(url);
                let loaded;
                try { await import(url); loaded = true; } catch (e) { loaded = String(e); }
                out.push([new URL(url).pathname, r.headers.get('content-security-policy'), loaded]);
              }
              return out;
            })().then(done, e => done(String(e)));""",
                                              "args": [next(p for p in own if p.endswith(".js"))]})
        check(isinstance(chunks, list) and len(chunks) >= 2, f"the page's later chunks: {chunks}")
        for path, policy, loaded in chunks:
            check_eq(policy, CSP, f"policy of {path}")
            check_eq(loaded, True, f"loading {path}")
        blocked = s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            const seen = [];
            document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));
            for (const [tag, key, value] of [
                ['script', 'textContent', 'window.__inline_ran = true'],
                ['script', 'src', 'http://127.0.0.1:9/x.js'],
                ['iframe', 'src', 'data:text/html,<p>x</p>'],
                ['object', 'data', 'data:text/html,<p>x</p>']]) {
              const element = document.createElement(tag);
              element[key] = value;
              document.body.appendChild(element);
            }
            setTimeout(() => done({ran: window.__inline_ran === true, seen: seen.sort()}), 500);""",
                                                   "args": []})
        check(not blocked["ran"], "an inline script ran")
        for directive in ("script-src-elem", "frame-src", "object-src"):
            check(any(d.startswith(directive.split("-elem")[0]) for d in blocked["seen"]),
                  f"no {directive} violation: {blocked['seen']}")


def test_bridge_needs_the_token(case):
    """The bridge refuses a message without the page's token, from the page itself or from a
    frame, and a page script that wraps postMessage never sees the token."""
    refusal = {"ok": False, "error": "Command get_queue not allowed by ACL"}
    with case.session() as s:
        got = s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const tries = [
              window.webkit.messageHandlers.halvo.postMessage({cmd: 'get_queue', args: '{}'}),
              window.webkit.messageHandlers.halvo.postMessage({cmd: 'get_queue', args: '{}', token: 'guess'}),
              frame.contentWindow.webkit.messageHandlers.halvo.postMessage({cmd: 'get_queue', args: '{}'}),
            ];
            Promise.all(tries.map(p => p.then(t => JSON.parse(t), e => 'threw ' + e))).then(done);""",
                                           "args": []})
        for i, answer in enumerate(got):
            check_eq(answer, refusal, f"message {i} without the token")
        got = s.cmd("POST", "/execute/async", {"script": """
            const done = arguments[0];
            const seen = [];
            const handler = window.webkit.messageHandlers.halvo;
            const proto = Object.getPrototypeOf(handler);
            const original = proto.postMessage;
            const spy = function (message) { seen.push(JSON.stringify(message)); return original.call(this, message); };
            try { handler.postMessage = spy; } catch (e) {}
            try { proto.postMessage = spy; } catch (e) {}
            window.__HALVO__.invoke('plugin:app|name').then(
              v => done({value: v, seen}), e => done({error: String(e), seen}));""", "args": []})
        check_eq(got.get("value"), "Halvo", f"invoke with a wrapped postMessage: {got}")
        check_eq(got["seen"], [], "what the wrapper saw")


def fake_cover_server():
    """A loopback Subsonic server that answers ping and serves one cover image; records every
    query it got."""
    import http.server
    import threading
    import urllib.parse
    png = base64.b64decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR4nGP4z8DwH4QZYAwAR8oH+Wq5wGkAAAAASUVORK5CYII=")
    queries = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            queries.append(urllib.parse.parse_qs(url.query))
            if url.path.endswith("/getCoverArt"):
                body, kind = png, "image/png"
            elif url.path.endswith("/ping"):
                body, kind = b'{"subsonic-response":{"status":"ok","version":"1.16.1"}}', "application/json"
            else:
                body, kind = b'{"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":0,"message":"no"}}}', "application/json"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "max-age=86400")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, queries


def test_cover_address_leaves_no_token_behind(case):
    """A cover shown from the server's address (which carries the login token and salt) leaves
    neither in the data folder, the cache folder or the log."""
    import urllib.parse
    server, queries = fake_cover_server()
    try:
        with case.session() as s:
            base = f"http://127.0.0.1:{server.server_address[1]}"
            got = s.invoke("connect", {"url": base, "username": "alice", "password": "wonderland"})
            if not got["ok"] and core_not_ready("connect", got["error"]):
                raise Skip("connect is not available yet")
            check_eq(got, {"ok": True, "value": None}, "connect")
            stream = s.invoke("stream_track", {"id": "tr-1"})
            check(stream["ok"], f"stream_track: {stream}")
            stream = stream["value"]
            address = s.invoke("get_cover_art_url", {"id": "al-1", "size": 300})
            if not address["ok"] and core_not_ready("get_cover_art_url", address["error"]):
                # The same signed form as the stream's address, for another endpoint.
                address = {"ok": True, "value": stream.replace("/rest/stream?id=tr-1", "/rest/getCoverArt?id=al-1")}
            check(address["ok"], f"get_cover_art_url: {address}")
            address = address["value"]
            shown = s.cmd("POST", "/execute/async", {"script": """
                const [src, done] = arguments;
                const img = new Image();
                img.onload = () => { document.body.appendChild(img); done('loaded ' + img.naturalWidth); };
                img.onerror = () => done('error');
                img.src = src;""", "args": [address]})
            check_eq(shown, "loaded 2", "the cover from the server's address")
            # A disk cache writes its records a moment after the load.
            time.sleep(3)
            # A script's navigation to the address is refused and logged.
            navigate_refused(s, address)
            check_eq(s.url(), PAGE, "the page stayed")
        secrets = set()
        for query in [urllib.parse.parse_qs(urllib.parse.urlsplit(a).query) for a in (address, stream)] + queries:
            for key in ("t", "s"):
                secrets.update(query.get(key, []))
        check(len(secrets) >= 4, f"tokens and salts to look for: {secrets}")
        found = []
        for root in (case.data_home, case.env["XDG_CACHE_HOME"], case.artifacts):
            for folder, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    found += [f"{path}: {x}" for x in secrets if x.encode() in data]
        check_eq(found, [], "token or salt on disk or in the log")
    finally:
        server.shutdown()


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
