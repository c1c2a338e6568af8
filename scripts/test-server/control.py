#!/usr/bin/python3
"""Starts and stops the test server (see scripts/test-server.sh, which installs its packages and
runs this with Debian's Python)."""

import contextlib
import hashlib
import json
import os
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import library  # noqa: E402
from front import UnixConnection  # noqa: E402

CLIENT = "halvo-test-server"
# Each process's pid file, and a word of its command line that shows the pid is still ours.
PROCESSES = {"front": "front.py", "server": "supysonic-server"}
# Playlists (the program shows them as tags) that hold every track of the long-named album.
TAGS = ["Long Drives", "Late Night Listening", "Sunday Morning"]


def say(text):
    print(f"test-server: {text}", file=sys.stderr, flush=True)


def fail(text):
    say(f"ERROR: {text}")
    sys.exit(1)


def default_dir():
    return os.path.join(tempfile.gettempdir(), f"halvo-test-server-{os.getuid()}")


# ------------------------------------------------------------------------------------- stopping
def ours(pid, word):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return word.encode() in f.read()
    except OSError:
        return False


def alive(pid):
    # A process that has ended but not yet been reaped by its new parent counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop(folder):
    for name, word in PROCESSES.items():
        pid_file = os.path.join(folder, f"{name}.pid")
        try:
            with open(pid_file) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            continue
        if alive(pid) and ours(pid, word):
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 5
            while alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if alive(pid) and ours(pid, word):
                os.kill(pid, signal.SIGKILL)
        os.remove(pid_file)
    for stale in ("server.env", "front.port", "server.sock"):
        try:
            os.remove(os.path.join(folder, stale))
        except FileNotFoundError:
            pass


# ------------------------------------------------------------------------------------- requests
def unix_get(sock_path, target):
    conn = UnixConnection(sock_path)
    try:
        conn.request("GET", target)
        return conn.getresponse().read()
    finally:
        conn.close()


def token_query(user, password, **params):
    salt = secrets.token_hex(8)
    token = hashlib.md5((password + salt).encode()).hexdigest()
    return urllib.parse.urlencode(
        dict(u=user, t=token, s=salt, v="1.16.1", c=CLIENT, f="json", **params), doseq=True)


def api(url, user, password, method, **params):
    with urllib.request.urlopen(f"{url}/rest/{method}?{token_query(user, password, **params)}",
                                timeout=10) as r:
        reply = json.loads(r.read())["subsonic-response"]
    if reply["status"] != "ok":
        raise RuntimeError(f"{method}: {reply}")
    return reply


def wait_until(what, ready, process, log, limit_s=60):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        try:
            if ready():
                return
        except (OSError, ValueError, KeyError, RuntimeError):
            pass
        time.sleep(0.1)
    with open(log, errors="replace") as f:
        sys.stderr.write(f.read()[-4000:])
    fail(f"{what} did not answer")


# ------------------------------------------------------------------------------------- starting
@contextlib.contextmanager
def output_to(log):
    """Standard output, where only the address goes, and standard error into `log` meanwhile
    (also what Supysonic writes to the file descriptors themselves); shown when it fails."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = [os.dup(1), os.dup(2)]
    with open(log, "w") as f:
        os.dup2(f.fileno(), 1)
        os.dup2(f.fileno(), 2)
    try:
        yield
    except BaseException:
        restore(saved)
        with open(log, errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
        raise
    restore(saved)


def restore(saved):
    sys.stdout.flush()
    sys.stderr.flush()
    for fd, copy in zip((1, 2), saved):
        os.dup2(copy, fd)
        os.close(copy)


def configure(folder, music, user, password):
    """A fresh database holding the user (an administrator) and the scanned library."""
    with open(os.path.join(folder, "supysonic.conf"), "w") as f:
        f.write(f"""[base]
database_uri = sqlite:///{folder}/supysonic.db
follow_symlinks = no

[webapp]
cache_dir = {folder}/cache
log_file = {folder}/supysonic.log
log_level = INFO
mount_webui = off

[daemon]
socket = {folder}/daemon.sock
run_watcher = no

[transcoding]
transcoder = ffmpeg -v 0 -i %srcpath -ab %outratek -f %outfmt -
default_transcode_target = mp3
""")
    with contextlib.suppress(FileNotFoundError):
        os.remove(os.path.join(folder, "supysonic.db"))
    shutil.rmtree(os.path.join(folder, "cache"), ignore_errors=True)
    os.makedirs(os.path.join(folder, "cache"))

    from supysonic import cli
    from supysonic.config import IniConfig
    from supysonic.db import init_database, release_database
    config = IniConfig([os.path.join(folder, "supysonic.conf")])
    init_database(config.BASE["database_uri"])
    # The commands of supysonic-cli, run here so that the password is on no command line.
    with output_to(os.path.join(folder, "setup.log")):
        try:
            for args in (["user", "add", user, "--password", password],
                         ["user", "setroles", "--admin", user],
                         ["folder", "add", "Music", music],
                         ["folder", "scan", "--foreground", "Music"]):
                cli.cli.main(args=args, obj=config, standalone_mode=False)
        finally:
            release_database()


def add_tags(url, user, password):
    songs = api(url, user, password, "search3", query="", songCount=500,
                artistCount=0, albumCount=0)["searchResult3"]["song"]
    long_album = [s["id"] for s in songs if s["album"] == library.LONG_ALBUM]
    for name in TAGS:
        api(url, user, password, "createPlaylist", name=name, songId=long_album)


def start(folder):
    began = time.monotonic()
    os.makedirs(folder, exist_ok=True)
    folder = os.path.realpath(folder)
    stop(folder)
    music = os.path.join(folder, "music")
    os.makedirs(music, exist_ok=True)
    library.generate(music)
    made = time.monotonic()

    user = os.environ.get("HALVO_TEST_SERVER_USER") or "halvo"
    password = os.environ.get("HALVO_TEST_SERVER_PASSWORD") or secrets.token_urlsafe(12)
    # Supysonic's server reads its settings from the working folder and from the home folder:
    # both are the state folder, so a user's own settings never reach it.
    env = dict(os.environ, HOME=folder, TZ="UTC")
    os.environ["TZ"] = "UTC"
    time.tzset()
    configure(folder, music, user, password)
    configured = time.monotonic()

    sock = os.path.join(folder, "server.sock")
    if len(sock.encode()) > 100:
        fail(f"{sock}: too long a path for a Unix socket; give a shorter folder")
    log = os.path.join(folder, "server.out")
    with open(log, "wb") as out:
        server = subprocess.Popen(
            ["supysonic-server", "-S", "waitress", "-s", sock, "--threads", "8"], cwd=folder,
            env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
    with open(os.path.join(folder, "server.pid"), "w") as f:
        f.write(str(server.pid))
    ping = "/rest/ping.view?" + urllib.parse.urlencode(
        dict(u=user, p=password, v="1.16.1", c=CLIENT, f="json"))
    wait_until("the Subsonic server", lambda: b'"ok"' in unix_get(sock, ping), server, log)

    port_file = os.path.join(folder, "front.port")
    front_log = os.path.join(folder, "front.out")
    with open(front_log, "wb") as out:
        front = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "front.py"), "--upstream", sock,
             "--port-file", port_file, "--log", os.path.join(folder, "front.log")],
            cwd=folder, env=dict(env, FRONT_USER=user, FRONT_PASSWORD=password),
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
    with open(os.path.join(folder, "front.pid"), "w") as f:
        f.write(str(front.pid))
    url = None

    def token_ping():
        nonlocal url
        with open(port_file) as f:
            url = f"http://127.0.0.1:{int(f.read())}"
        return api(url, user, password, "ping")

    wait_until("a token-signed ping through the front", token_ping, front, front_log)
    add_tags(url, user, password)
    served = time.monotonic()

    exports = {"HALVO_TEST_SERVER_URL": url, "HALVO_TEST_SERVER_USER": user,
               "HALVO_TEST_SERVER_PASSWORD": password, "HALVO_TEST_SERVER_MUSIC": music}
    env_file = os.path.join(folder, "server.env")
    with open(os.open(env_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.writelines(f"export {k}={shlex.quote(v)}\n" for k, v in exports.items())
    say(f"library {made - began:.1f} s, database and scan {configured - made:.1f} s, "
        f"server and front {served - configured:.1f} s; state in {folder}")
    print(url)


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in ("start", "stop", "env"):
        sys.exit("usage: test-server.sh start|stop|env [FOLDER]")
    folder = sys.argv[2] if len(sys.argv) == 3 else default_dir()
    if sys.argv[1] == "start":
        start(folder)
    elif sys.argv[1] == "stop":
        if os.path.isdir(folder):
            stop(os.path.realpath(folder))
    else:
        try:
            with open(os.path.join(folder, "server.env")) as f:
                sys.stdout.write(f.read())
        except OSError:
            fail(f"no test server runs in {folder}")


if __name__ == "__main__":
    main()
