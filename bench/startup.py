#!/usr/bin/env python3
"""Start-up benchmark: how soon the window shows the page, and what the process tree holds once
it has settled, next to a bare WebKitGTK window that shows a one-line page (with WebKit's
default compositing, the yardstick, and with compositing off).

The programs start signed out with empty data folders on one Xvfb screen, in turns, each run
in a fresh HOME. Nothing talks to the programs: paint_probe reads Xvfb's screen file and reports
every change of the window's area. From those reports:

  window      the top-level window is mapped
  background  the window first shows the colour that fills most of its final frame
  content     the window shows more than one colour from then on (the sign-in form; the
              bare page's line of text)

all measured from the moment the program is started. Memory is taken 5 s after the content
appeared: the distinct physical pages mapped by the program and every process below it (a page
that several of them share counts once), and the sum of their PSS.

  bench/startup.py --build build [--runs 5] [--dump]

Full runs begin with one round that is not counted; HALVO_BENCH_SMOKE=1 makes it one counted
run each. --dump keeps every frame that the probe reported under build/artifacts/bench/startup/;
--program measures another build of the program against the same yardsticks.
"""

import argparse
import array
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import rig  # noqa: E402

SETTLE_S = 5.0
PAINT_TIMEOUT_S = 60.0
# A run goes on to its memory figures once a multi-colour frame has stood this long; a frame
# read while a large image was still being drawn is followed by a single-colour one sooner.
STEADY_S = 0.3
PAGE = "<!doctype html><title>bare</title><p>A bare WebKitGTK view showing one line of text.</p>\n"
HALVO = "halvo"
BARE = "bare view"
BARE_FLAT = "bare view, compositing off"
HOST_MARK = re.compile(r"\] (.+?) (\d+) ms after start")


class Run:
    def __init__(self):
        self.window_ms = self.background_ms = self.content_ms = None
        self.distinct_kib = self.pss_kib = None
        self.processes = 0
        self.marks = {}


def probe_reader(stream, out):
    for line in stream:
        out.put(line.split())
    out.put(None)


def frames_to_events(run, started_us, lines):
    frames = [(int(f[1]), int(f[2]), f[3]) for f in lines if f[0] == "frame"]
    maps = [int(f[1]) for f in lines if f[0] == "map"]
    if maps:
        run.window_ms = (maps[0] - started_us) / 1000
    if not frames:
        return
    final_colour = frames[-1][2]
    for t, _, dominant in frames:
        if dominant == final_colour:
            run.background_ms = (t - started_us) / 1000
            break
    # The start of the last stretch of multi-colour frames.
    start = None
    for t, colours, _ in frames:
        if colours > 1:
            start = start if start is not None else t
        else:
            start = None
    if start is not None:
        run.content_ms = (start - started_us) / 1000


def content_seen(lines, now_us):
    """True once a multi-colour frame has stood for STEADY_S."""
    frames = [(int(f[1]), int(f[2])) for f in lines if f[0] == "frame"]
    return bool(frames) and frames[-1][1] > 1 and now_us - frames[-1][0] >= STEADY_S * 1e6


PFN_MASK = (1 << 55) - 1


def tree_memory(pids):
    """(distinct KiB, PSS KiB): the physical pages mapped by `pids`, each counted once, and the
    sum of their proportional set sizes. Distinct is None without access to page frame numbers
    (they read as zero unless the reader may see them)."""
    frames = set()
    pss = 0
    page = os.sysconf("SC_PAGE_SIZE")
    for pid in pids:
        try:
            ranges = []
            with open(f"/proc/{pid}/smaps") as f:
                current = None
                for line in f:
                    if line[0] in "0123456789abcdef" and "-" in line.split()[0]:
                        lo, hi = line.split()[0].split("-")
                        current = (int(lo, 16), int(hi, 16))
                    elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                        ranges.append(current)
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            with open(f"/proc/{pid}/pagemap", "rb") as pm:
                for lo, hi in ranges:
                    pm.seek(lo // page * 8)
                    entries = array.array("Q")
                    entries.frombytes(pm.read((hi - lo) // page * 8))
                    frames.update(e & PFN_MASK for e in entries if e >> 63)
        except OSError:
            continue  # the process ended meanwhile
    frames.discard(0)
    return (len(frames) * page // 1024 if frames else None), pss


def end_tree(proc):
    pids = rig.descendants(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The web view's processes leave when their parent is gone; whatever stays is ended.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(rig.running(p) for p in pids):
        time.sleep(0.05)
    for p in pids:
        if rig.running(p):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


def run_once(name, command, extra_env, desktop, probe, screen_file, artifacts, dump):
    run = Run()
    tmp = tempfile.mkdtemp(prefix=f"halvo-startup-{name}-")
    env = rig.fresh_env(tmp, desktop)
    env["HALVO_LOG"] = "error,halvo_lib::host=debug"
    env.update(extra_env)
    dump_dir = []
    if dump:
        dump_dir = [os.path.join(artifacts, f"frames-{name}")]
        shutil.rmtree(dump_dir[0], ignore_errors=True)
        os.makedirs(dump_dir[0])
    watcher = subprocess.Popen([probe, screen_file] + dump_dir, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        raise RuntimeError("paint_probe did not start")
    lines_q = queue.Queue()
    threading.Thread(target=probe_reader, args=(watcher.stdout, lines_q), daemon=True).start()
    log_path = os.path.join(artifacts, f"{name}.log")
    lines = []
    with open(log_path, "wb") as log:
        started_us = time.monotonic_ns() // 1000
        proc = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + PAINT_TIMEOUT_S
            while not content_seen(lines, time.monotonic_ns() // 1000):
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError(f"{name}: no content within {PAINT_TIMEOUT_S:.0f} s "
                                       f"(exit status {proc.poll()}); see {log_path}")
                try:
                    item = lines_q.get(timeout=0.05)
                    if item:
                        lines.append(item)
                except queue.Empty:
                    pass
            frames_to_events(run, started_us, lines)
            settle_until = started_us / 1e6 + run.content_ms / 1000 + SETTLE_S
            time.sleep(max(0.0, settle_until - time.monotonic()))
            tree = [proc.pid] + rig.descendants(proc.pid)
            run.processes = len(tree)
            run.distinct_kib, run.pss_kib = tree_memory(tree)
        finally:
            watcher.stdin.close()
            watcher.wait(10)
            end_tree(proc)
    while (item := lines_q.get()) is not None:
        lines.append(item)
    frames_to_events(run, started_us, lines)
    with open(log_path, errors="replace") as f:
        for m in HOST_MARK.finditer(f.read()):
            run.marks.setdefault(m.group(1), int(m.group(2)))
    shutil.rmtree(tmp, ignore_errors=True)
    return run


def spread(values, unit, scale=1.0):
    values = [v * scale for v in values if v is not None]
    if not values:
        return "n/a"
    if len(values) == 1:
        return f"{values[0]:.0f} {unit}"
    return f"{statistics.median(values):.0f} {unit} ({min(values):.0f}-{max(values):.0f})"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def report(runs):
    out = []
    n = len(runs[HALVO])
    out.append(f"start-up, {n} run(s) each, in turns; median (min-max), from process start")
    for name, rs in runs.items():
        out.append(f"  {name}")
        out.append(f"    content {spread([r.content_ms for r in rs], 'ms')}, "
                   f"background {spread([r.background_ms for r in rs], 'ms')}, "
                   f"window {spread([r.window_ms for r in rs], 'ms')}")
        out.append(f"    memory {SETTLE_S:.0f} s after the content: "
                   f"{spread([r.distinct_kib for r in rs], 'MB', 1 / 1024)} distinct, "
                   f"{spread([r.pss_kib for r in rs], 'MB', 1 / 1024)} PSS, "
                   f"{rs[0].processes} processes")
    ours = {k: median([getattr(r, k) for r in runs[HALVO]])
            for k in ("content_ms", "distinct_kib", "pss_kib")}
    for name in runs:
        if name == HALVO:
            continue
        theirs = {k: median([getattr(r, k) for r in runs[name]]) for k in ours}
        goal = name == BARE
        if ours["content_ms"] and theirs["content_ms"]:
            out.append(f"  first paint, {HALVO} / {name}: "
                       f"{ours['content_ms'] / theirs['content_ms']:.2f}"
                       + (" (goal at most 1.25)" if goal else ""))
        for kind, key in (("distinct", "distinct_kib"), ("PSS", "pss_kib")):
            if ours[key] is not None and theirs[key] is not None:
                out.append(f"  memory ({kind}), {HALVO} - {name}: "
                           f"{(ours[key] - theirs[key]) / 1024:+.0f} MB"
                           + (" (goal at most +40 MB)" if goal else ""))
    marks = {}
    for r in runs[HALVO]:
        for k, v in r.marks.items():
            marks.setdefault(k, []).append(v)
    if marks:
        out.append(f"  {HALVO}'s own log (median): " +
                   ", ".join(f"{k} {statistics.median(v):.0f} ms"
                             for k, v in sorted(marks.items(), key=lambda kv: statistics.median(kv[1]))))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder")
    smoke = bool(os.environ.get("HALVO_BENCH_SMOKE"))
    parser.add_argument("--runs", type=int, default=1 if smoke else 5)
    parser.add_argument("--dump", action="store_true", help="keep the frames the probe reported")
    parser.add_argument("--program", help="another build of the program to measure (default: the "
                        "one in the build folder)")
    opts = parser.parse_args(argv[1:])
    build = os.path.abspath(opts.build)
    binaries = {k: os.path.join(build, v) for k, v in
                (("halvo", "halvo"), ("bare", "startup_bare_view"), ("probe", "startup_paint_probe"))}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            print(f"no {path}: build first")
            return 1
    for tool in ("Xvfb", "dbus-run-session", "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return rig.SKIP
    rig.enter_private_session([os.path.abspath(argv[0])] + argv[1:])

    artifacts = os.path.join(build, "artifacts", "bench", "startup")
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="halvo-startup-bench-")
    fbdir = os.path.join(root, "fb")
    os.makedirs(fbdir)
    page = os.path.join(root, "page.html")
    with open(page, "w") as f:
        f.write(PAGE)
    subjects = {
        HALVO: ([os.path.abspath(opts.program or binaries["halvo"])], {}),
        BARE: ([binaries["bare"], page], {}),
        BARE_FLAT: ([binaries["bare"], page], {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
    }
    desktop = rig.Desktop(root, xvfb_args=["-fbdir", fbdir]).start()
    runs = {name: [] for name in subjects}
    names = list(subjects)
    try:
        screen_file = os.path.join(fbdir, "Xvfb_screen0")
        # A first round that is not counted brings the libraries into the page cache and starts
        # the session's accessibility bus, which the first program to ask for it would wait for.
        warmup = 0 if smoke else 1
        for i in range(warmup + opts.runs):
            # Each round starts with another subject, so none always goes first.
            shift = i % len(names)
            for name in names[shift:] + names[:shift]:
                command, extra_env = subjects[name]
                tag = f"{re.sub(r'[^a-z]+', '-', name)}-{i + 1 - warmup}"
                run = run_once(tag, command, extra_env, desktop, binaries["probe"], screen_file,
                               artifacts, opts.dump)
                if i >= warmup:
                    runs[name].append(run)
    finally:
        desktop.stop()
        shutil.rmtree(root, ignore_errors=True)
    lines = report(runs)
    print("\n".join(lines))
    with open(os.path.join(artifacts, "figures.txt"), "w") as f:
        f.write(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs\n")
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
