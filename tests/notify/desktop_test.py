#!/usr/bin/python3
"""Kestal on a real X desktop under Xvfb, driven by mouse and keys.

    desktop_test.py KESTAL GROUP ARTEFACTS

GROUP is one of:
  xterm    the boot run in xterm, as "Run now" starts it (kestal -b -hold):
           after the run the window still shows the command's output and
           the closing line, and a key closes it; without -hold it closes
           at once
  ndaemon  Debian's notification-daemon on a private session bus: it draws
           the notification with its buttons, a click on "Run now" (placed
           from the notification window's geometry) opens xterm with the
           boot run's question, which is answered Y there

What a window shows is checked by text through xterm's own log of all it
was sent (-l -lf FILE) while the window is still mapped; the screenshots
(import -window root) go to ARTEFACTS for a person to look at. With no
window manager, keys go to the window under the pointer: the pointer is
moved into a window before it is typed to. Every process has a hard time
limit; exit status 77 (skipped) only where Xvfb or the server cannot start.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notify_test  # noqa: E402  (its helpers)
from notify_test import finish, owned, today, wait_for  # noqa: E402
from groups import (ServerMissing, kill_group, run_group, start_xvfb,  # noqa: E402
                    under_private_bus)

KESTAL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
GROUP = sys.argv[2] if len(sys.argv) > 2 else ""
ARTEFACTS = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
INSIDE = os.environ.get("KESTAL_DESKTOP_TEST_INSIDE") == "1"
NOTIFICATION_DAEMON = "/usr/lib/notification-daemon/notification-daemon"
CLOSE = "Press any key to close..."
QUESTION = "Would you like to run this program now?"


def run(argv, timeout=10, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


def windows_of(pid):
    """The ids of the windows that the process PID has mapped."""
    r = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
    return r.stdout.split()


def geometry(window):
    """(x, y, width, height) of WINDOW on the screen."""
    out = run(["xdotool", "getwindowgeometry", window], check=True).stdout
    x, y = re.search(r"Position: (-?\d+),(-?\d+)", out).groups()
    w, h = re.search(r"Geometry: (\d+)x(\d+)", out).groups()
    return int(x), int(y), int(w), int(h)


def point_into(window):
    """The pointer to the middle of WINDOW: its keys go there."""
    x, y, w, h = geometry(window)
    run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)


def type_key(key):
    run(["xdotool", "key", key], check=True)


def screenshot(name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)
    run(["import", "-window", "root", path], timeout=30, check=True)
    return path


def colours_in(path, x, y, w, h):
    """How many colours the screenshot PATH has in the given rectangle: a
    window with text in it has more than its background alone."""
    r = run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-format", "%k",
             "info:"], timeout=30, check=True)
    return int(r.stdout.strip())


def logged_text(log):
    """What xterm was sent, as text: escapes and carriage returns taken out."""
    if not os.path.exists(log):
        return ""
    with open(log, "rb") as f:
        raw = f.read().decode("utf-8", "replace")
    raw = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw)
    raw = re.sub(r"\x1b[()][A-Za-z0-9]|\x1b[=>]", "", raw)
    return raw.replace("\r", "").replace("\b \b", "")


def xterm_prefix(log, geometry_arg):
    return ["xterm", "-l", "-lf", log, "-geometry", geometry_arg, "-e"]


class Folder:
    """A schedule folder with one due entry, RUN.BAT, that says hello."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestal-desktop-")
        self.sched = os.path.join(self.dir, "sched")
        os.mkdir(self.sched)
        self.schedule = os.path.join(self.sched, "KESTAL.FIL")
        with open(self.schedule, "w") as f:
            f.write("%s 7 RUN.BAT\n" % today(-10))
        script = os.path.join(self.sched, "RUN.BAT")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho the backup said hello\n")
        os.chmod(script, 0o755)
        self.log = os.path.join(self.dir, "xterm.log")

    def dated_today(self):
        with open(self.schedule) as f:
            return f.read() == "%s 7 RUN.BAT\n" % today()

    def env(self, **extra):
        env = dict(os.environ, KESTAL=self.sched, NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        kill_group(cls.xvfb)

    def setUp(self):
        self.folder = Folder()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            kill_group(p)
        self.folder.cleanup()

    def wait_logged(self, text, seconds=15):
        wait_for("%r in the terminal" % text, lambda: text in logged_text(self.folder.log), seconds)

    def answer_in(self, pid, key):
        """KEY typed into the window of process PID, once it waits for a key."""
        wait_for("the terminal's window", lambda: windows_of(pid), 15)
        point_into(windows_of(pid)[0])
        type_key(key)

    def check_held_screen(self, pid, shot):
        """After the run: the window is still there, with the command's output
        above the closing lines; SHOT is its screenshot."""
        self.wait_logged(CLOSE)
        time.sleep(1.0)
        wins = windows_of(pid)
        self.assertTrue(wins, "the window closed without a key")
        path = screenshot(shot)
        x, y, w, h = geometry(wins[0])
        self.assertGreater(colours_in(path, x, y, w, h), 1, "the window shows nothing")
        text = logged_text(self.folder.log)
        said = text.find("the backup said hello")
        done = text.find("Kestal Processing Complete")
        self.assertTrue(0 <= said < done < text.find(CLOSE), text)
        self.assertTrue(text.rstrip("\n").endswith(CLOSE), text)


class XtermHold(Desktop):
    def start_xterm(self, *args):
        p = subprocess.Popen(xterm_prefix(self.folder.log, "80x24+0+0") + [KESTAL, *args],
                             cwd=self.folder.sched, env=self.folder.env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def test_the_held_run_keeps_its_screen_until_a_key(self):
        p = self.start_xterm("-b", "-hold")
        self.wait_logged(QUESTION)
        self.answer_in(p.pid, "y")
        self.check_held_screen(p.pid, "xterm-held.png")
        self.assertIsNone(p.poll())
        self.assertTrue(self.folder.dated_today())
        # A key closes the window.
        self.answer_in(p.pid, "space")
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertEqual(windows_of(p.pid), [])

    def test_without_hold_the_window_closes_with_the_run(self):
        p = self.start_xterm("-b")
        self.wait_logged(QUESTION)
        self.answer_in(p.pid, "y")
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertNotIn(CLOSE, logged_text(self.folder.log))
        self.assertTrue(self.folder.dated_today())


class NotificationDaemon(Desktop):
    # Where notification-daemon draws "Run now": in the button row at the
    # bottom of the notification, right-aligned, left of "Later". Measured
    # from the window's bottom right corner (its theme under Xvfb).
    RUN_NOW_FROM_RIGHT = 145
    RUN_NOW_FROM_BOTTOM = 39

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.daemon = subprocess.Popen([NOTIFICATION_DAEMON], env=dict(os.environ, NO_AT_BRIDGE="1"),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
        try:
            wait_for("notification-daemon", lambda: owned("org.freedesktop.Notifications"), 15)
        except AssertionError:
            kill_group(cls.daemon)
            kill_group(cls.xvfb)
            raise ServerMissing("notification-daemon did not take org.freedesktop.Notifications")

    @classmethod
    def tearDownClass(cls):
        kill_group(cls.daemon)
        super().tearDownClass()

    def notification_window(self):
        wins = windows_of(self.daemon.pid)
        return wins[0] if wins else None

    def test_run_now_clicked_opens_the_terminal_with_the_boot_run(self):
        monitor = notify_test.Monitor(os.path.join(self.folder.dir, "monitor"))
        try:
            terminal = " ".join(xterm_prefix(self.folder.log, "80x24+0+300"))
            kn = subprocess.Popen([KESTAL, "-notify", "-keepfail"],
                                  env=self.folder.env(KESTAL_TERMINAL=terminal),
                                  cwd=self.folder.dir, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
            self.procs.append(kn)
            wait_for("the notification's window", self.notification_window, 15)
            # What it was asked to draw: the summary, the entry, both buttons.
            call = monitor.calls("Notify")[0]
            self.assertIn('string "Kestal: 1 command due"', call)
            self.assertIn('string "RUN.BAT (3 days overdue)"', call)
            self.assertIn('string "run"\n      string "Run now"\n      string "later"\n'
                          '      string "Later"', call)
        finally:
            monitor.stop()
        time.sleep(0.5)  # drawn
        shot = screenshot("notification-daemon.png")
        x, y, w, h = geometry(self.notification_window())
        self.assertGreater(colours_in(shot, x, y, w, h), 1, "the notification shows nothing")
        run(["xdotool", "mousemove", str(x + w - self.RUN_NOW_FROM_RIGHT),
             str(y + h - self.RUN_NOW_FROM_BOTTOM), "click", "1"], check=True)
        # The terminal opens with the boot run's question (and -keepfail).
        self.wait_logged(QUESTION)
        r = run(["xdotool", "search", "--onlyvisible", "--class", "xterm"])
        terms = r.stdout.split()
        self.assertEqual(len(terms), 1, r.stdout)
        point_into(terms[0])
        type_key("y")
        self.wait_logged(CLOSE)
        time.sleep(1.0)
        screenshot("notification-daemon-run.png")
        self.assertTrue(self.folder.dated_today())
        text = logged_text(self.folder.log)
        self.assertLess(text.find("the backup said hello"), text.find("Kestal Processing Complete"))
        # The key that closes the terminal ends -notify too.
        point_into(terms[0])
        type_key("space")
        code, out, err = finish(kn, 15)
        # (xterm's own complaints, such as a missing font, are no concern.)
        self.assertEqual((code, out), (0, ""))
        self.assertNotIn("KESTAL.EXE", err)
        self.assertIsNone(self.notification_window(), "the notification is still shown")


GROUPS = {"xterm": XtermHold, "ndaemon": NotificationDaemon}
TOOLS = {"xterm": ["Xvfb", "xterm", "xdotool", "import", "convert"],
         "ndaemon": ["Xvfb", "xterm", "xdotool", "import", "convert", "dbus-run-session",
                     "dbus-daemon", "dbus-send", "dbus-monitor", NOTIFICATION_DAEMON]}


def main():
    if GROUP not in GROUPS or not os.access(KESTAL, os.X_OK) or not ARTEFACTS:
        print(__doc__)
        return 2
    missing = [t for t in TOOLS[GROUP] if not shutil.which(t)]
    if missing:
        print("desktop_test: missing tools (tests/run installs them):", " ".join(missing))
        return 1
    if GROUP == "xterm" or INSIDE:
        return run_group(GROUPS[GROUP], "the desktop")
    # Again under a private session bus with no service folders: nothing is
    # started by activation.
    return under_private_bus("desktop_test", GROUP,
                             ["/usr/bin/python3", os.path.abspath(__file__), KESTAL, GROUP,
                              ARTEFACTS], "KESTAL_DESKTOP_TEST_INSIDE", 100)


if __name__ == "__main__":
    sys.exit(main())
