#!/usr/bin/python3
"""End-to-end tests of the self-update in the real window: the program installed into a
temporary prefix with the install script, a signed release on an HTTPS feed on the loopback
interface (tests/tools/release_feed.cpp), the update strip, the installation and the restart.

    update_tests.py --binary build/halvo --artifacts build/artifacts [--only NAME ...]
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Skip, check, check_eq, deadline_in, descendants, main  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OFFERED = "return document.body.innerText.includes('Halvo 0.5.0 is available.')"
BUTTON = """return [...document.querySelectorAll('button')]
    .filter(b => ['Update & Restart', 'Installing…'].includes(b.textContent))
    .map(b => [b.textContent, b.disabled])[0] || null"""
ICONS = ["32x32", "128x128", "128x128@2"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def install_script(*args):
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "install.sh"), *args], check=True,
                   capture_output=True, timeout=60)


def installed_files(prefix):
    return [os.path.join(prefix, "bin", "halvo"), os.path.join(prefix, "share", "applications", "halvo.desktop")] + \
        [os.path.join(prefix, "share", "icons", "hicolor", size, "apps", "halvo.png") for size in ICONS]


class Feed:
    """The release feed tool serving `package` as release 0.5.0."""

    def __init__(self, case, package, other_key=False):
        tool = os.path.join(os.path.dirname(case.binary), "release_feed")
        if not os.access(tool, os.X_OK):
            raise Skip("the release_feed tool is not built")
        args = [tool, "--package", package, "--version", "0.5.0"]
        if other_key:
            args.append("--signed-by-another-key")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.settings = json.loads(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def prepare(case, other_key=False):
    """Installs the program into a prefix of the test's own and takes as the release's package a
    program that records the file it runs from and the arguments it was started with."""
    marker_tool = os.path.join(os.path.dirname(case.binary), "restart_marker")
    if not os.access(marker_tool, os.X_OK):
        raise Skip("the restart_marker tool is not built")
    prefix = os.path.join(case.tmp, "prefix")
    install_script("install", prefix, case.binary)
    program = os.path.join(prefix, "bin", "halvo")
    marker = os.path.join(case.tmp, "restarted")
    package = os.path.join(case.tmp, "halvo-0.5.0")
    shutil.copyfile(marker_tool, package)
    feed = Feed(case, package, other_key)
    case.env.update({"HALVO_TEST_RESTART_MARKER": marker,
                     "HALVO_UPDATE_FEED": feed.settings["feed"],
                     "HALVO_UPDATE_PUBKEY": feed.settings["pubkey"],
                     "HALVO_UPDATE_CA": feed.settings["ca"]})
    case.binary = program
    return prefix, program, package, marker, feed


def program_args(s, program):
    """The command line of the program that the driver started."""
    for pid in descendants(s.driver.pid):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program:
                return read(f"/proc/{pid}/cmdline").decode().split("\0")[:-1]
        except OSError:
            pass
    raise AssertionError(f"no process runs {program}")


def offer_and_install(s):
    check(s.wait_for(OFFERED, 15), "the update strip did not appear")
    check_eq(s.execute(BUTTON), ["Update & Restart", False], "install button")
    s.settle()
    s.screenshot("offered")
    s.execute("""[...document.querySelectorAll('button')]
                   .find(b => b.textContent === 'Update & Restart').click()""")


def test_update_installs_and_restarts(case):
    prefix, program, package, marker, feed = prepare(case)
    with open(installed_files(prefix)[1]) as f:
        check(f'Exec="{program}"\n' in f.read(), "the desktop entry starts the installed program")
    with feed, case.session() as s:
        args = program_args(s, program)
        offer_and_install(s)
        # The program replaces its file and starts again from it: the package's program runs and
        # writes its command line.
        restarted = [program] + args[1:]
        deadline = deadline_in(30)
        while time.monotonic() < deadline and not (
                os.path.exists(marker) and read(marker).decode().splitlines() == restarted):
            time.sleep(0.1)
        check(os.path.exists(marker), "no new process started from the replaced file")
    check_eq(read(program), read(package), "the installed program")
    check_eq(os.stat(program).st_mode & 0o777, 0o755, "the program's mode")
    check_eq(read(marker).decode().splitlines(), restarted, "the restart's command line")
    check_eq(sorted(os.listdir(os.path.dirname(program))), ["halvo"], "files beside the program")

    install_script("uninstall", prefix)
    check_eq([p for p in installed_files(prefix) if os.path.exists(p)], [], "left after uninstall")


def test_update_refused_keeps_program(case):
    """A release signed by another key: the installation fails, the button comes back, the
    program file stays byte for byte and nothing restarts."""
    prefix, program, package, marker, feed = prepare(case, other_key=True)
    before = read(program)
    with feed, case.session() as s:
        offer_and_install(s)
        deadline = deadline_in(30)
        refused = False
        while not refused and time.monotonic() < deadline:
            with open(s.log_path, errors="replace") as log:
                refused = "release 0.5.0 refused: The release was signed with another key" in log.read()
            time.sleep(0.1)
        check(refused, "the installation was not refused")
        check(s.wait_for("const b = (" + BUTTON[len("return "):] + "); return b && !b[1]", 10),
              "the button did not come back")
        check_eq(s.execute(BUTTON), ["Update & Restart", False], "install button after the failure")
        check(s.execute(OFFERED), "the strip stays")
        s.settle()
        s.screenshot("refused")
    check(read(program) == before, "the program file changed")
    check(not os.path.exists(marker), "the package ran")


TESTS = {name[len("test_"):]: fn for name, fn in list(globals().items()) if name.startswith("test_")}

if __name__ == "__main__":
    sys.exit(main(TESTS, sys.argv))
