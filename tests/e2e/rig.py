"""The end-to-end rig: runs the real program under Xvfb, inside a private D-Bus session with an
unlocked throwaway keyring, driven by WebKitWebDriver over plain HTTP.

Every test gets its own HOME / XDG folders and a free port; screenshots and logs go to
<artifacts>/e2e/<test>/.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77


class Skip(Exception):
    pass


# Every wait in these tests polls and returns as soon as its condition holds; the limits only
# bound a failure. A machine busy with other builds needs more room: HALVO_E2E_WAIT_SCALE
# multiplies every limit (3 by default).
WAIT_SCALE = float(os.environ.get("HALVO_E2E_WAIT_SCALE", "3"))


def deadline_in(seconds):
    """The monotonic time `seconds` (scaled) from now."""
    return time.monotonic() + seconds * WAIT_SCALE


def test_server():
    """The real Subsonic server, (url, user, password), from HALVO_TEST_SERVER_URL, _USER and
    _PASSWORD. Without one the case is skipped; under `make test`, which starts the project's
    own (HALVO_TEST_SERVER_REQUIRED=1), it fails instead."""
    names = ("HALVO_TEST_SERVER_URL", "HALVO_TEST_SERVER_USER", "HALVO_TEST_SERVER_PASSWORD")
    values = [os.environ.get(name) for name in names]
    if all(values):
        return tuple(values)
    unset = ", ".join(name for name, value in zip(names, values) if not value)
    if os.environ.get("HALVO_TEST_SERVER_REQUIRED") == "1":
        raise AssertionError(f"no Subsonic test server ({unset} not set): it did not start")
    raise Skip(f"no Subsonic test server: {unset} not set (scripts/test-server.sh start, "
               "then eval \"$(scripts/test-server.sh env)\")")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def enter_private_session(argv):
    """Re-executes this script inside `dbus-run-session` once, so the keyring and the media
    controls never touch the developer's own session bus."""
    if os.environ.get("HALVO_E2E_SESSION") == "1":
        return
    env = dict(os.environ, HALVO_E2E_SESSION="1")
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + argv, env)


class Desktop:
    """Xvfb and an unlocked keyring for one run of the rig."""

    def __init__(self, root, xvfb_args=()):
        self.root = root
        self.xvfb_args = list(xvfb_args)
        self.procs = []
        self.env = {}

    def start(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"]
            + self.xvfb_args,
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display

        keyring_home = os.path.join(self.root, "keyring-home")
        os.makedirs(keyring_home, exist_ok=True)
        kenv = dict(os.environ, HOME=keyring_home,
                    XDG_DATA_HOME=os.path.join(keyring_home, ".local/share"))
        out = subprocess.run(
            ["gnome-keyring-daemon", "--replace", "--daemonize", "--unlock", "--components=secrets"],
            input=b"test", env=kenv, capture_output=True, timeout=30)
        for line in out.stdout.decode().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                self.env[k] = v
                if k == "GNOME_KEYRING_PID":
                    self.keyring_pid = int(v)
        # --daemonize returns before the daemon owns its bus name; a call in that gap would
        # start a second, locked daemon through D-Bus activation.
        for _ in range(100):
            owner = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"], capture_output=True, text=True)
            if "boolean true" in owner.stdout:
                break
            time.sleep(0.05)
        return self

    def stop(self):
        pid = getattr(self, "keyring_pid", None)
        if pid:
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        for p in self.procs:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def descendants(root_pid):
    """Every process below root_pid."""
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
                found.extend(children)
                todo.extend(children)
        except OSError:
            pass
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class WebDriverError(Exception):
    pass


class Session:
    """One WebKitWebDriver process and one session on the program: one it starts itself, or,
    given `target` (the address of a program started with WEBKIT_INSPECTOR_SERVER), one that
    runs already."""

    def __init__(self, case, args=("--automation",), target=None):
        self.case = case
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        log = open(os.path.join(case.artifacts, f"driver-{self.port}.log"), "wb")
        self.log_path = log.name
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                       env=case.env, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = deadline_in(20)
        while True:
            try:
                self._call("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)
        options = {"targetAddress": target} if target else {"binary": case.binary, "args": list(args)}
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        self.started = time.time()
        value = self._call("POST", "/session", caps)
        self.id = value["sessionId"]

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, command, args=None, timeout=60):
        """window.__HALVO__.invoke as the page calls it: {"ok": true, "value": v} when the
        promise resolves, {"ok": false, "error": e, "type": typeof e} when it rejects."""
        script = """
            const [cmd, args, done] = arguments;
            window.__HALVO__.invoke(cmd, args).then(
              v => done({ok: true, value: v === undefined ? null : v}),
              e => done({ok: false, error: e, type: typeof e}));"""
        return self.cmd("POST", "/execute/async", {"script": script, "args": [command, args]},
                        timeout)

    def url(self):
        return self.cmd("GET", "/url")

    def title(self):
        return self.cmd("GET", "/title")

    def screenshot(self, name):
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        path = os.path.join(self.case.artifacts, name + ".png")
        with open(path, "wb") as f:
            f.write(png)
        return path

    def settle(self):
        """Waits until every finite animation and transition under way has ended (colour fades,
        the panel's width, a cover's fade-in), then for two painted frames. Endless ones, such
        as the playing bars, do not count."""
        self.cmd("POST", "/execute/async", {"script": SETTLED, "args": []}, timeout=30)

    def wait_for(self, script, timeout=10.0):
        deadline = deadline_in(timeout)
        while True:
            try:
                value = self.execute(script)
            except WebDriverError as e:
                # A script the driver ran as the page unloaded (a reload under way) or as its
                # process died gets no answer; the next try runs in the new document.
                replaced = any(t in str(e) for t in ("before the unload event", "Could not parse script result"))
                if not replaced or time.monotonic() > deadline:
                    raise
                value = None
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def close(self):
        # The driver leaves the program running when it ends without closing the session, so
        # everything it started is ended here by process id.
        started = descendants(self.driver.pid)
        try:
            self._call("DELETE", f"/session/{self.id}", timeout=30)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        # Left alone, the web view's processes finish writing local storage and exit; only what
        # is still running after that is ended.
        deadline = deadline_in(10)
        while time.monotonic() < deadline and any(running(pid) for pid in started):
            time.sleep(0.1)
        # A program still ending holds its data folder: the next session's program would hand
        # itself over to it and never show a page. So the session ends when they all have.
        for signal_ in (15, 9):
            for pid in started:
                if running(pid):
                    try:
                        os.kill(pid, signal_)
                    except OSError:
                        pass
            deadline = deadline_in(10)
            while time.monotonic() < deadline and any(running(pid) for pid in started):
                time.sleep(0.1)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


SETTLED = """
const done = arguments[arguments.length - 1];
let answered = false;
const painted = () => {
  if (answered) return;
  answered = true;
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
};
const finite = document.getAnimations().filter(
  a => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity);
Promise.all(finite.map(a => a.finished.catch(() => null))).then(painted);
setTimeout(painted, 10000);
"""


def fresh_env(tmp, desktop):
    """The environment of a program started on `desktop` with empty HOME and XDG folders under
    `tmp`, so that it finds no data of an earlier run."""
    home = os.path.join(tmp, "home")
    env = dict(os.environ)
    env.update(desktop.env)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
        "SDL_AUDIODRIVER": "dummy",
        "HALVO_LOG": os.environ.get("HALVO_LOG", "info"),
        # The page checks for updates 3 s after it starts: at a loopback port where nothing
        # listens, unless a test serves a feed.
        "HALVO_UPDATE_FEED": "https://127.0.0.1:9/latest.json",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_DATA_HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


class Case:
    """Folders and environment of one test."""

    def __init__(self, name, binary, artifacts, desktop):
        self.name = name
        self.binary = binary
        self.artifacts = os.path.join(artifacts, "e2e", name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.tmp = tempfile.mkdtemp(prefix=f"halvo-e2e-{name}-")
        self.env = fresh_env(self.tmp, desktop)
        self.data_home = self.env["XDG_DATA_HOME"]

    def session(self, args=("--automation",)):
        return Session(self, args)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def main(tests, argv):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", action="append", default=[])
    opts = parser.parse_args(argv[1:])
    for tool in ("Xvfb", "WebKitWebDriver", "dbus-run-session", "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return SKIP
    enter_private_session([os.path.abspath(argv[0])] + argv[1:])

    names = opts.only or list(tests)
    root = tempfile.mkdtemp(prefix="halvo-e2e-desktop-")
    desktop = Desktop(root).start()
    failed = skipped = 0
    try:
        for name in names:
            case = Case(name, os.path.abspath(opts.binary), opts.artifacts, desktop)
            began = time.monotonic()
            try:
                tests[name](case)
                print(f"PASS {name} ({time.monotonic() - began:.1f}s)")
            except Skip as e:
                skipped += 1
                print(f"SKIP {name}: {e}")
            except Exception as e:
                failed += 1
                print(f"FAIL {name}: {type(e).__name__}: {e}")
                for frame in traceback.extract_tb(e.__traceback__):
                    if frame.filename != __file__:
                        print(f"     at {os.path.basename(frame.filename)}:{frame.lineno}: {frame.line}")
                print(f"     logs: {case.artifacts}")
            finally:
                case.cleanup()
    finally:
        desktop.stop()
        shutil.rmtree(root, ignore_errors=True)
    if failed:
        return 1
    return SKIP if skipped == len(names) else 0
