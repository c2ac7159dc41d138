#!/usr/bin/python3
"""kestal -notify against real notification servers on a private session bus.

    notify_test.py KESTAL GROUP

GROUP is one of:
  units    the autostart entry through systemd's own generator, and the
           timer and its service through systemd-analyze verify
  unbuilt  a program built without notifications (static, no sd-bus header)
  dunst    dunst under Xvfb, answered through its context menu: a stand-in
           chooser (dunst's dmenu setting) picks "Run now" or "Later"
  mock     python3-dbusmock's notification server, with and without the
           actions capability
  own      the tests' own server (own_server.py): signals that are no
           answer, sent unicast to kestal, and a Notify answered late
  noserver a session bus with no notification server on it
  nobus    no session bus at all

Each bus group runs itself again under dbus-run-session with a bus
configuration of its own that has no service folders, so that nothing is
started by activation. Every process it starts has a hard time limit. Exit
status 77 (skipped) only where the server cannot be started.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from groups import ServerMissing, run_group, start_xvfb, under_private_bus  # noqa: E402

KESTAL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
GROUP = sys.argv[2] if len(sys.argv) > 2 else ""
INSIDE = os.environ.get("KESTAL_NOTIFY_TEST_INSIDE") == "1"

# The stand-in terminal: its arguments one a line, then its working
# directory and the KESTAL it was given.
STANDIN = """#!/bin/sh
{ for a in "$@"; do printf '%s\\n' "$a"; done; printf 'cwd=%s\\n' "$(pwd -P)"; printf 'KESTAL=%s\\n' "$KESTAL"; } > "$0.record"
"""

# The stand-in chooser: it keeps the menu it was offered and picks the line
# that holds the label written in its .pick file.
CHOOSER = """#!/bin/sh
cat > "$0.menu"
grep -F -m1 -- "$(cat "$0.pick")" "$0.menu"
"""


def today(delta=0):
    return time.strftime("%Y%m%d", time.localtime(time.time() + delta * 86400))


def wait_for(what, cond, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Scratch:
    """A schedule folder, the stand-in terminal and the run of kestal."""

    def __init__(self, lines):
        self.dir = tempfile.mkdtemp(prefix="kestal-notify-")
        self.folder = os.path.join(self.dir, "sched")
        os.mkdir(self.folder)
        self.schedule = os.path.join(self.folder, "KESTAL.FIL")
        with open(self.schedule, "wb") as f:
            f.write(lines)
        with open(self.schedule, "rb") as f:
            self.bytes = f.read()
        self.standin = os.path.join(self.dir, "standin-terminal")
        with open(self.standin, "w") as f:
            f.write(STANDIN)
        os.chmod(self.standin, 0o755)
        self.record = self.standin + ".record"

    def env(self, **extra):
        env = dict(os.environ)
        env["KESTAL"] = self.folder
        env["KESTAL_TERMINAL"] = self.standin + " --title\tKestal  -e "
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def start(self, cwd=None, args=("-notify",), **extra):
        return subprocess.Popen([KESTAL, *args], env=self.env(**extra), cwd=cwd or self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)

    def run(self, timeout=20, **extra):
        p = self.start(**extra)
        return finish(p, timeout)

    def recorded(self):
        if not os.path.exists(self.record):
            return None
        with open(self.record) as f:
            return f.read().splitlines()

    def unchanged(self):
        with open(self.schedule, "rb") as f:
            return f.read() == self.bytes

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def finish(p, timeout):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise AssertionError("kestal -notify did not end within %s seconds" % timeout)
    return p.returncode, out.decode(), err.decode()


# A schedule with two due entries (one overdue, one due today) and one that
# is not due.
DUE = ("; the schedule of the notification tests\n"
       "%s 7 OLD.COM /F\n"
       "%s 0 TIDY.BAT A&B\n"
       "%s 30 LATER.EXE\n" % (today(-10), today(), today())).encode()
DUE_SUMMARY = "Kestal: 2 commands due"
NOTHING_DUE = ("%s 30 LATER.EXE\n" % today()).encode()


class Monitor:
    """dbus-monitor on the session bus, watching the Notifications interface."""

    def __init__(self, path):
        self.path = path
        self.out = open(path, "w")
        self.p = subprocess.Popen(["dbus-monitor", "interface='org.freedesktop.Notifications'"],
                                  stdout=self.out, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        # It says NameLost once it has become a monitor.
        wait_for("dbus-monitor", lambda: "member=NameLost" in self.text())

    def text(self):
        with open(self.path) as f:
            return f.read()

    def calls(self, member):
        """The arguments of each call of MEMBER, as dbus-monitor prints them."""
        blocks = re.split(r"\n(?=(?:method call|method return|signal|error) time=)", self.text())
        return ["\n".join(b.split("\n")[1:]).rstrip("\n") for b in blocks
                if b.startswith("method call") and "member=%s" % member in b.split("\n")[0]]

    def stop(self):
        os.killpg(self.p.pid, signal.SIGTERM)
        self.p.wait(timeout=5)
        self.out.close()


def notify_call(summary, body, actions, expire):
    """How dbus-monitor prints the Notify call kestal must make."""
    lines = ['   string "Kestal"', "   uint32 0", '   string ""',
             '   string "%s"' % summary, '   string "%s"' % body, "   array ["]
    lines += ['      string "%s"' % a for a in actions]
    lines += ["   ]", "   array [", "      dict entry(", '         string "urgency"',
              "         variant             byte 1", "      )", "   ]", "   int32 %d" % expire]
    return "\n".join(lines)


def owned(name):
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:" + name], capture_output=True, text=True, timeout=5)
    return "boolean true" in r.stdout


class NotifyCase(unittest.TestCase):
    def setUp(self):
        self.scratch = []

    def tearDown(self):
        for s in self.scratch:
            s.cleanup()

    def make(self, lines):
        s = Scratch(lines)
        self.scratch.append(s)
        return s

    def assertOneLine(self, err, text):
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.endswith("\n"), err)
        self.assertIn(text, err)

    def assertStartedNothing(self, s):
        self.assertIsNone(s.recorded(), "the terminal was started")
        self.assertTrue(s.unchanged(), "the schedule was written")


# ---- no session bus ------------------------------------------------------------


class NoBus(NotifyCase):
    def test_no_bus_is_status_3_at_once(self):
        s = self.make(DUE)
        t = time.monotonic()
        code, out, err = s.run(timeout=10, DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=None)
        self.assertLess(time.monotonic() - t, 2.0)
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertEqual(err, "KESTAL.EXE: -notify: no session bus (neither "
                              "DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)\n")
        self.assertStartedNothing(s)

    def test_a_bus_address_that_leads_nowhere_is_status_3(self):
        s = self.make(DUE)
        code, out, err = s.run(timeout=10, XDG_RUNTIME_DIR=None,
                               DBUS_SESSION_BUS_ADDRESS="unix:path=" + s.dir + "/no-bus")
        self.assertEqual(code, 3)
        self.assertOneLine(err, "-notify: no session bus (")
        self.assertStartedNothing(s)

    def test_a_bus_that_never_speaks_is_status_3_after_10_seconds(self):
        # It takes the connection and says nothing, not even to authenticate.
        s = self.make(DUE)
        path = os.path.join(s.dir, "silent-bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(4)
        taken = []

        def take():
            try:
                while True:
                    taken.append(listener.accept()[0])
            except OSError:
                pass

        thread = threading.Thread(target=take, daemon=True)
        thread.start()
        try:
            t = time.monotonic()
            code, out, err = s.run(timeout=20, XDG_RUNTIME_DIR=None,
                                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
            took = time.monotonic() - t
        finally:
            listener.shutdown(socket.SHUT_RDWR)
            listener.close()
            for c in taken:
                c.close()
        self.assertEqual(len(taken), 1)
        self.assertEqual((code, out), (3, ""))
        self.assertEqual(err, "KESTAL.EXE: -notify: the session bus did not answer "
                              "(Connection timed out)\n")
        self.assertGreater(took, 9.5)
        self.assertLess(took, 11.5)
        self.assertStartedNothing(s)

    def test_nothing_due_is_status_1_whatever_the_bus(self):
        s = self.make(NOTHING_DUE)
        code, out, err = s.run(timeout=10, DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=None)
        self.assertEqual((code, out, err), (1, "", ""))

    def test_a_schedule_that_cannot_be_read_is_status_2(self):
        s = self.make(DUE)
        os.remove(s.schedule)
        code, out, err = s.run(timeout=10, DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=None)
        self.assertEqual(code, 2)
        self.assertEqual(out, "")
        self.assertEqual(err, "KESTAL.EXE: -notify: cannot open the schedule %s\n" % s.schedule)


# ---- a bus with no notification server -----------------------------------------------


class NoServer(NotifyCase):
    def test_no_server_is_status_3_and_nothing_is_activated(self):
        s = self.make(DUE)
        t = time.monotonic()
        code, out, err = s.run(timeout=15)
        self.assertLess(time.monotonic() - t, 5.0)
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertOneLine(err, "KESTAL.EXE: -notify: no notification server on the session bus (")
        self.assertStartedNothing(s)


# ---- python3-dbusmock's server --------------------------------------------------------


class MockServer(NotifyCase):
    """The mock server, started anew for each case with CAPS."""

    def start_mock(self, caps):
        self.mock = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
             "--parameters", '{"capabilities": "%s"}' % caps],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for("the mock notification server", lambda: owned("org.freedesktop.Notifications"))
        except AssertionError:
            self.stop_mock()
            raise
        self.monitor = Monitor(os.path.join(tempfile.gettempdir(), "kestal-notify-mon-%d" % os.getpid()))

    def stop_mock(self):
        if self.mock.poll() is None:
            os.killpg(self.mock.pid, signal.SIGTERM)
            self.mock.wait(timeout=10)
        wait_for("the mock to leave the bus", lambda: not owned("org.freedesktop.Notifications"))

    def tearDown(self):
        self.monitor.stop()
        os.remove(self.monitor.path)
        self.stop_mock()
        super().tearDown()

    def test_without_actions_no_buttons_and_status_0_at_once(self):
        self.start_mock("body body-markup")
        s = self.make(DUE)
        code, out, err = s.run(timeout=10)
        self.assertEqual((code, out, err), (0, "", ""))
        calls = self.monitor.calls("Notify")
        self.assertEqual(len(calls), 1, self.monitor.text())
        # The server reads markup: the & of the command is sent as an entity.
        self.assertEqual(calls[0], notify_call(
            DUE_SUMMARY, "OLD.COM /F (3 days overdue)\nTIDY.BAT A&amp;B (today)", [], -1))
        self.assertStartedNothing(s)

    def test_no_answer_in_ten_minutes_counts_as_later(self):
        # libfaketime runs the program's clocks, and its waits, 100 times
        # faster: ten minutes pass in six seconds. (The 10 s the exchange
        # with the server may take are 0.1 s then: a busy machine needs
        # them.)
        lib = faketime_lib()
        if not lib:
            self.fail("libfaketime not found (Debian package faketime)")
        self.start_mock("actions body")
        s = self.make(DUE)
        t = time.monotonic()
        code, out, err = s.run(timeout=30, LD_PRELOAD=lib, FAKETIME="+0 x100",
                               ASAN_OPTIONS="verify_asan_link_order=0")
        took = time.monotonic() - t
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertGreater(took, 5, "the wait was shorter than ten minutes")
        self.assertLess(took, 15)
        # The notification is taken away: nobody can answer it any more.
        wait_for("CloseNotification", lambda: self.monitor.calls("CloseNotification"))
        self.assertEqual(self.monitor.calls("CloseNotification"), ["   uint32 1"])
        self.assertStartedNothing(s)

    def test_the_server_going_away_ends_the_wait_and_starts_nothing(self):
        self.start_mock("actions body")
        s = self.make(DUE)
        p = s.start()
        wait_for("the Notify call", lambda: self.monitor.calls("Notify"))
        os.killpg(self.mock.pid, signal.SIGTERM)
        code, out, err = finish(p, 10)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertStartedNothing(s)

    def test_run_now_with_a_terminal_that_cannot_start_is_status_4(self):
        self.start_mock("actions body")
        s = self.make(DUE)
        p = s.start(KESTAL_TERMINAL=os.path.join(s.dir, "no-such-terminal") + " -e")
        wait_for("the Notify call", lambda: self.monitor.calls("Notify"))
        subprocess.run(["/usr/bin/python3", "-c", EMIT_FROM_MOCK, "ActionInvoked", "run"],
                       check=True, timeout=10)
        code, out, err = finish(p, 10)
        self.assertEqual(code, 4)
        self.assertEqual(err, "KESTAL.EXE: -notify: cannot start the terminal %s/no-such-terminal"
                              " in %s: No such file or directory\n" % (s.dir, s.folder))
        self.assertTrue(s.unchanged())

    def test_run_now_after_the_program_was_replaced_starts_the_new_one(self):
        # A package upgrade while the notification waits.
        self.start_mock("actions body")
        s = self.make(DUE)
        program = os.path.join(s.dir, "kestal")
        shutil.copy(KESTAL, program)
        env = s.env()
        p = subprocess.Popen([program, "-notify"], env=env, cwd=s.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        wait_for("the Notify call", lambda: self.monitor.calls("Notify"))
        os.remove(program)
        shutil.copy(KESTAL, program)
        subprocess.run(["/usr/bin/python3", "-c", EMIT_FROM_MOCK, "ActionInvoked", "run"],
                       check=True, timeout=10)
        self.assertEqual(finish(p, 10), (0, "", ""))
        self.assertEqual(s.recorded()[3:6], [program, "-b", "-hold"])

    def test_run_now_passes_keepfail_on_to_the_boot_run(self):
        # The autostart entry's and the timer's command lines, either order.
        self.start_mock("actions body")
        for nid, args in ((1, ["-notify", "-keepfail"]), (2, ["-KEEPFAIL", "-notify"])):
            with self.subTest(args=args):
                s = self.make(DUE)
                calls = len(self.monitor.calls("Notify"))
                p = s.start(args=args)
                wait_for("the Notify call", lambda: len(self.monitor.calls("Notify")) > calls)
                subprocess.run(["/usr/bin/python3", "-c", EMIT_FROM_MOCK, "ActionInvoked", "run",
                                str(nid)], check=True, timeout=10)
                self.assertEqual(finish(p, 10), (0, "", ""))
                self.assertEqual(s.recorded()[3:7], [KESTAL, "-b", "-hold", "-keepfail"])

    def test_run_now_with_a_terminal_that_fails_at_once_is_status_4(self):
        self.start_mock("actions body")
        s = self.make(DUE)
        p = s.start(KESTAL_TERMINAL="false")
        wait_for("the Notify call", lambda: self.monitor.calls("Notify"))
        subprocess.run(["/usr/bin/python3", "-c", EMIT_FROM_MOCK, "ActionInvoked", "run"],
                       check=True, timeout=10)
        code, out, err = finish(p, 10)
        self.assertEqual(code, 4)
        self.assertEqual(err, "KESTAL.EXE: -notify: the terminal false failed: exit status 1\n")
        self.assertTrue(s.unchanged())


def faketime_lib():
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"):
        lib = os.path.join(d, "faketime", "libfaketime.so.1")
        if os.path.exists(lib):
            return lib
    return ""


# Emits ActionInvoked(ID, KEY) (ID 1 unless given) from the mock server's own connection,
# through its Mock interface.
EMIT_FROM_MOCK = """
import sys, dbus
bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object("org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications"), "org.freedesktop.DBus.Mock")
nid = int(sys.argv[3]) if len(sys.argv) > 3 else 1
mock.EmitSignal("org.freedesktop.Notifications", sys.argv[1], "us", [dbus.UInt32(nid), sys.argv[2]])
"""


# ---- a notification server of the tests' own ---------------------------------------------

OWN_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_server.py")


class OwnServer(NotifyCase):
    """tests/notify/own_server.py: signals sent unicast to kestal, answers
    that come late."""

    def setUp(self):
        super().setUp()
        self.server = None

    def start_server(self, caps="actions body", delay=0.0, caps_delay=0.0):
        self.server_dir = tempfile.mkdtemp(prefix="kestal-server-")
        self.server = subprocess.Popen(["/usr/bin/python3", OWN_SERVER, self.server_dir, caps,
                                        str(delay), str(caps_delay)], stdout=subprocess.DEVNULL,
                                       start_new_session=True)
        ready = os.path.join(self.server_dir, "ready")
        wait_for("the test server", lambda: os.path.exists(ready) and owned(
            "org.freedesktop.Notifications"))
        with open(ready) as f:
            self.server_name = f.read()

    def tearDown(self):
        if self.server:
            if self.server.poll() is None:
                os.killpg(self.server.pid, signal.SIGTERM)
                self.server.wait(timeout=10)
            wait_for("the server to leave the bus",
                     lambda: not owned("org.freedesktop.Notifications"))
            shutil.rmtree(self.server_dir, ignore_errors=True)
        super().tearDown()

    def log(self):
        path = os.path.join(self.server_dir, "log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def shown(self, s, **extra):
        """kestal -notify started, once it has had the id of its notification;
        then the unique name it is on the bus with."""
        p = s.start(**extra)
        wait_for("the Notify call answered", lambda: "answered Notify 41" in self.log())
        with open(os.path.join(self.server_dir, "client")) as f:
            client = f.read()
        # The reply and a signal sent now come to kestal from two connections:
        # let the reply be delivered first.
        time.sleep(0.3)
        return p, client

    def bus(self):
        import dbus
        return dbus.SessionBus()

    def emit(self, member, nid, extra):
        """MEMBER(NID, EXTRA) from the server's own connection, unicast to kestal."""
        import dbus
        control = dbus.Interface(self.bus().get_object("org.freedesktop.Notifications",
                                                       "/org/kestal/TestServer"),
                                 "org.kestal.TestServer")
        control.Emit(member, dbus.UInt32(nid), str(extra), timeout=5)

    def forge(self, client, path, interface, member, signature, *args):
        """A signal from this test's own connection, unicast to CLIENT."""
        import dbus.lowlevel
        msg = dbus.lowlevel.SignalMessage(path, interface, member)
        msg.append(*args, signature=signature)
        msg.set_destination(client)
        self.bus().send_message(msg)
        self.bus().flush()

    # Each case: a signal that is no answer (from another client or about
    # another notification), then the server's own answer that ends the wait;
    # whether that answer starts the terminal.
    NOT_ANSWERS = [
        ("ActionInvoked from another client", "client", "ActionInvoked", 41, "run",
         "NotificationClosed", "2", False),
        ("NotificationClosed from another client", "client", "NotificationClosed", 41, "2",
         "ActionInvoked", "run", True),
        ("ActionInvoked for another notification", "server", "ActionInvoked", 42, "run",
         "NotificationClosed", "2", False),
        ("NotificationClosed of another notification", "server", "NotificationClosed", 40, "2",
         "ActionInvoked", "run", True),
        ("NameOwnerChanged from a client", "client", "NameOwnerChanged", None, None,
         "ActionInvoked", "run", True),
    ]

    def check_no_answer(self, source, member, nid, extra, answer, answer_extra, starts):
        import dbus
        self.start_server()
        s = self.make(DUE)
        p, client = self.shown(s)
        if source == "server":
            self.emit(member, nid, extra)
        elif member == "NameOwnerChanged":
            # Only the bus itself speaks for the owners of names.
            self.forge(client, "/org/freedesktop/DBus", "org.freedesktop.DBus", member, "sss",
                       "org.freedesktop.Notifications", self.server_name, "")
        elif member == "ActionInvoked":
            self.forge(client, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                       member, "us", dbus.UInt32(nid), extra)
        else:
            self.forge(client, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                       member, "uu", dbus.UInt32(nid), dbus.UInt32(int(extra)))
        # Sent after the signal above on the same connection: kestal has that
        # signal first.
        self.emit(answer, 41, answer_extra)
        self.assertEqual(finish(p, 10), (0, "", ""))
        if starts:
            self.assertEqual((s.recorded() or [])[3:6], [KESTAL, "-b", "-hold"], "the answer was lost")
        else:
            self.assertStartedNothing(s)


    def test_an_exchange_past_the_limit_is_status_3_and_a_late_one_taken_away(self):
        # The server answers each call after 6 s: the notification would be
        # up after 12 s. The limit is for the whole exchange: kestal gives up
        # at 10 s, lets go of the lock, and takes the notification away when
        # its id comes.
        self.start_server(delay=6, caps_delay=6)
        s = self.make(DUE)
        runtime = os.path.join(s.dir, "runtime")
        os.mkdir(runtime, 0o700)
        t = time.monotonic()
        p = s.start(XDG_RUNTIME_DIR=runtime)
        ready, _, _ = select.select([p.stderr], [], [], 13)
        self.assertTrue(ready, "no line on standard error within 13 s")
        line = p.stderr.readline().decode()
        gave_up = time.monotonic() - t
        self.assertEqual(line, "KESTAL.EXE: -notify: the notification server did not show it "
                               "(Connection timed out)\n")
        self.assertGreater(gave_up, 9.5)
        self.assertLess(gave_up, 11.5)
        self.assertEqual(self.log(), ["Notify 41"])
        lock = os.path.join(runtime, "kestal-notify.lock")

        def free():
            with open(lock) as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return False
                return True

        wait_for("the lock to be released", free, 1.5)
        self.assertIsNone(p.poll(), "kestal did not wait for the late id")
        code, out, err = finish(p, 6)
        self.assertEqual((code, out, err), (3, "", ""))
        self.assertLess(time.monotonic() - t, 14.5)
        self.assertEqual(self.log(), ["Notify 41", "answered Notify 41", "CloseNotification 41"])
        self.assertStartedNothing(s)


    def check_lock_of_another_user(self, kind):
        # In a runtime folder that others can write, uid 65534 has taken the
        # lock's name first: the notification is shown all the same.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the other user")
        self.start_server()
        s = self.make(DUE)
        runtime = tempfile.mkdtemp(prefix="kestal-runtime-")
        os.chmod(runtime, 0o1777)
        lock = os.path.join(runtime, "kestal-notify.lock")
        holder = subprocess.Popen(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
             "-c", HOLDER, kind, lock],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        try:
            self.assertEqual(holder.stdout.readline(), b"holding\n")
            p = s.start(XDG_RUNTIME_DIR=runtime)
            wait_for("the Notify call answered", lambda: "answered Notify 41" in self.log())
            time.sleep(0.3)
            self.emit("NotificationClosed", 41, "2")
            self.assertEqual(finish(p, 10), (0, "", "KESTAL.EXE: -notify: ignoring the lock %s: "
                                                   "it is owned by another user\n" % lock))
            self.assertEqual(os.lstat(lock).st_uid, 65534)
        finally:
            holder.stdin.close()
            holder.wait(timeout=10)
            shutil.rmtree(runtime, ignore_errors=True)
        self.assertStartedNothing(s)

    def test_a_lock_file_another_user_holds_is_not_used(self):
        self.check_lock_of_another_user("file")

    def test_a_folder_of_another_user_in_the_locks_place_is_not_used(self):
        self.check_lock_of_another_user("folder")


# Run as uid 65534: makes ARGV[2] a file of mode 0666 with a lock held on
# it, or a folder ("file" or "folder" in ARGV[1]); says so, then keeps it
# until its standard input ends.
HOLDER = """
import fcntl, os, sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "file":
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
    os.fchmod(fd, 0o666)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
else:
    os.mkdir(path, 0o755)
print("holding", flush=True)
sys.stdin.read()
"""


for _name, *_row in OwnServer.NOT_ANSWERS:
    setattr(OwnServer, "test_not_an_answer_" + _name.replace(" ", "_").lower(),
            lambda self, row=tuple(_row): self.check_no_answer(*row))


# ---- dunst under Xvfb ------------------------------------------------------------------


class Dunst(NotifyCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kestal-dunst-")
        cls.chooser = os.path.join(cls.tmp, "chooser")
        with open(cls.chooser, "w") as f:
            f.write(CHOOSER)
        os.chmod(cls.chooser, 0o755)
        rc = os.path.join(cls.tmp, "dunstrc")
        with open(rc, "w") as f:
            f.write("[global]\n    dmenu = %s\n    browser = /bin/false\n"
                    "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                    "[urgency_critical]\n    timeout = 0\n" % cls.chooser)
        cls.xvfb = None
        try:
            cls.xvfb = start_xvfb()
        except ServerMissing:
            cls.stop_all()
            raise
        cls.dunst = subprocess.Popen(["dunst", "-config", rc], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for("dunst", lambda: owned("org.freedesktop.Notifications"), 15)
        except AssertionError:
            cls.stop_all()
            raise ServerMissing("dunst did not take the name org.freedesktop.Notifications")

    @classmethod
    def stop_all(cls):
        for p in (getattr(cls, "dunst", None), cls.xvfb):
            if p and p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=10)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls.stop_all()

    def setUp(self):
        super().setUp()
        subprocess.run(["dunstctl", "close-all"], check=True, timeout=5)
        subprocess.run(["dunstctl", "history-clear"], timeout=5, capture_output=True)
        self.monitor = Monitor(os.path.join(self.tmp, "monitor"))

    def tearDown(self):
        self.monitor.stop()
        super().tearDown()

    def displayed(self):
        r = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True,
                           timeout=5)
        return int(r.stdout.strip() or "0")

    def shown(self, s, **extra):
        """kestal -notify started, once dunst shows its notification."""
        wait_for("dunst to show no notification", lambda: self.displayed() == 0)
        calls = len(self.monitor.calls("Notify"))
        p = s.start(**extra)
        wait_for("the notification on dunst",
                 lambda: len(self.monitor.calls("Notify")) > calls and self.displayed() == 1)
        return p

    def choose(self, label):
        with open(self.chooser + ".pick", "w") as f:
            f.write(label)
        subprocess.run(["dunstctl", "context"], check=True, timeout=5)

    def expected_call(self):
        return notify_call(DUE_SUMMARY, "OLD.COM /F (3 days overdue)\nTIDY.BAT A&B (today)",
                           ["run", "Run now", "later", "Later"], 0)

    def test_run_now_starts_the_terminal_with_a_boot_run_in_the_schedule_folder(self):
        s = self.make(DUE)
        p = self.shown(s)
        self.assertIsNone(p.poll(), "kestal did not wait for the answer")
        self.choose("Run now")
        code, out, err = finish(p, 15)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(self.monitor.calls("Notify"), [self.expected_call()])
        with open(self.chooser + ".menu") as f:
            menu = f.read()
        self.assertIn("#Run now (%s)" % DUE_SUMMARY, menu)
        self.assertIn("#Later (%s)" % DUE_SUMMARY, menu)
        self.assertEqual(s.recorded(), ["--title", "Kestal", "-e", KESTAL, "-b", "-hold",
                                        "cwd=" + os.path.realpath(s.folder), "KESTAL=" + s.folder])
        self.assertTrue(s.unchanged(), "the schedule was written")

    def test_run_now_with_a_relative_schedule_folder(self):
        s = self.make(DUE)
        p = self.shown(s, KESTAL="sched")  # started in s.dir
        self.choose("Run now")
        code, out, err = finish(p, 15)
        self.assertEqual((code, out, err), (0, "", ""))
        folder = os.path.join(s.dir, "sched")
        self.assertEqual(s.recorded()[-2:], ["cwd=" + os.path.realpath(folder), "KESTAL=" + folder])

    def test_later_starts_nothing_and_takes_the_notification_away(self):
        s = self.make(DUE)
        p = self.shown(s)
        self.choose("Later")
        code, out, err = finish(p, 15)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(self.monitor.calls("Notify"), [self.expected_call()])
        # dunst keeps a notification whose action was chosen from its menu.
        self.assertEqual(len(self.monitor.calls("CloseNotification")), 1)
        wait_for("the notification to go", lambda: self.displayed() == 0)
        self.assertStartedNothing(s)

    def test_closing_the_notification_starts_nothing(self):
        s = self.make(DUE)
        p = self.shown(s)
        subprocess.run(["dunstctl", "close"], check=True, timeout=5)
        code, out, err = finish(p, 15)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertStartedNothing(s)

    def test_a_second_run_while_one_is_shown_shows_nothing(self):
        # The autostart entry and the timer at the same login.
        s = self.make(DUE)
        runtime = os.path.join(s.dir, "runtime")
        os.mkdir(runtime, 0o700)
        first = self.shown(s, XDG_RUNTIME_DIR=runtime)
        code, out, err = s.run(timeout=10, XDG_RUNTIME_DIR=runtime)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(len(self.monitor.calls("Notify")), 1)
        self.assertEqual(self.displayed(), 1)
        self.choose("Later")
        self.assertEqual(finish(first, 15), (0, "", ""))
        # Once it has been answered, the next run shows its own.
        again = self.shown(s, XDG_RUNTIME_DIR=runtime)
        subprocess.run(["dunstctl", "close"], check=True, timeout=5)
        self.assertEqual(finish(again, 15), (0, "", ""))
        self.assertEqual(len(self.monitor.calls("Notify")), 2)
        self.assertStartedNothing(s)

    def test_nothing_due_shows_nothing(self):
        s = self.make(NOTHING_DUE)
        code, out, err = s.run(timeout=10)
        self.assertEqual((code, out, err), (1, "", ""))
        time.sleep(0.3)
        self.assertEqual(self.displayed(), 0)
        self.assertEqual(self.monitor.calls("Notify"), [])
        self.assertEqual(self.monitor.calls("GetCapabilities"), [])

    def test_a_handful_then_how_many_more(self):
        lines = "".join("%s 1 JOB%d.COM\n" % (today(-3 - i), i) for i in range(7)).encode()
        s = self.make(lines)
        p = self.shown(s)
        self.choose("Later")
        code, _, _ = finish(p, 15)
        self.assertEqual(code, 0)
        body = "\n".join("JOB%d.COM (%d days overdue)" % (6 - i, 8 - i) for i in range(5))
        self.assertEqual(self.monitor.calls("Notify"), [notify_call(
            "Kestal: 7 commands due", body + "\nand 2 more", ["run", "Run now", "later", "Later"],
            0)])


# ---- a build without notifications -----------------------------------------------------


class Unbuilt(NotifyCase):
    def test_a_build_without_notifications_says_so_with_status_3(self):
        s = self.make(DUE)
        code, out, err = s.run(timeout=10)
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertEqual(err, "KESTAL.EXE: -notify: this kestal was built without desktop "
                              "notifications\n")
        self.assertStartedNothing(s)

    def test_nothing_due_is_still_status_1(self):
        s = self.make(NOTHING_DUE)
        self.assertEqual(s.run(timeout=10), (1, "", ""))


# ---- the examples that start it -------------------------------------------------------

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
GENERATOR = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"


class Units(NotifyCase):
    def generate(self, desktop_text, kestal_on_path=True):
        """The units systemd's generator makes of an autostart entry."""
        s = self.make(DUE)
        auto = os.path.join(s.dir, "xdg", "autostart")
        os.makedirs(auto)
        with open(os.path.join(auto, "kestal-notify.desktop"), "w") as f:
            f.write(desktop_text)
        bin_dir = os.path.join(s.dir, "bin")
        os.mkdir(bin_dir)
        if kestal_on_path:
            shutil.copy(KESTAL, os.path.join(bin_dir, "kestal"))
        out = os.path.join(s.dir, "out")
        os.mkdir(out)
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": s.dir,
               "XDG_CONFIG_HOME": os.path.join(s.dir, "home-config"),
               "XDG_CONFIG_DIRS": os.path.join(s.dir, "xdg")}
        subprocess.run([GENERATOR, out, out, out], env=env, check=True, timeout=30,
                       capture_output=True)
        units = {}
        for root, _, files in os.walk(out):
            for name in files:
                with open(os.path.join(root, name)) as f:
                    units[os.path.relpath(os.path.join(root, name), out)] = f.read()
        return bin_dir, units

    def example(self, name):
        with open(os.path.join(EXAMPLES, name)) as f:
            return f.read()

    def test_the_autostart_entry_becomes_a_unit_that_runs_kestal_notify(self):
        bin_dir, units = self.generate(self.example("kestal-notify.desktop"))
        unit = units.get("app-kestal\\x2dnotify@autostart.service")
        self.assertIsNotNone(unit, units)
        self.assertIn("xdg-desktop-autostart.target.wants/app-kestal\\x2dnotify@autostart.service",
                      units)
        starts = [l for l in unit.splitlines() if l.startswith("ExecStart=")]
        self.assertEqual(starts, ["ExecStart=:%s/kestal -notify -keepfail" % bin_dir])

    def test_no_unit_without_kestal_or_when_switched_off(self):
        _, units = self.generate(self.example("kestal-notify.desktop"), kestal_on_path=False)
        self.assertEqual(units, {})
        _, units = self.generate(self.example("kestal-notify.desktop") + "Hidden=true\n")
        self.assertEqual(units, {})

    def test_the_timer_and_its_service_are_valid_units(self):
        timer = self.example("kestal-notify.timer")
        service = self.example("kestal-notify.service")
        self.assertIn("\nOnCalendar=daily\n", timer)
        self.assertIn("\nPersistent=true\n", timer)
        self.assertIn("\nExecStart=/usr/bin/kestal -notify -keepfail\n", service)
        s = self.make(DUE)
        units = os.path.join(s.dir, "units")
        os.mkdir(units)
        with open(os.path.join(units, "kestal-notify.timer"), "w") as f:
            f.write(timer)
        with open(os.path.join(units, "kestal-notify.service"), "w") as f:
            f.write(service.replace("/usr/bin/kestal", KESTAL))
        runtime = os.path.join(s.dir, "runtime")
        os.mkdir(runtime, 0o700)
        r = subprocess.run(["systemd-analyze", "--user", "--man=no", "verify",
                            os.path.join(units, "kestal-notify.timer"),
                            os.path.join(units, "kestal-notify.service")],
                           env=dict(os.environ, XDG_RUNTIME_DIR=runtime), capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


GROUPS = {"units": Units, "unbuilt": Unbuilt, "nobus": NoBus, "noserver": NoServer, "mock": MockServer, "own": OwnServer,
          "dunst": Dunst}
TOOLS = {"units": [GENERATOR, "systemd-analyze"], "unbuilt": [], "nobus": [], "noserver": ["dbus-run-session", "dbus-daemon", "dbus-send"],
         "mock": ["dbus-run-session", "dbus-daemon", "dbus-send", "dbus-monitor"],
         "own": ["dbus-run-session", "dbus-daemon", "dbus-send", "setpriv"],
         "dunst": ["dbus-run-session", "dbus-daemon", "dbus-send", "dbus-monitor", "Xvfb",
                   "dunst", "dunstctl"]}


def main():
    if GROUP not in GROUPS or not os.access(KESTAL, os.X_OK):
        print(__doc__)
        return 2
    missing = [t for t in TOOLS[GROUP] if not shutil.which(t)]
    if missing:
        print("notify_test: missing tools (tests/run installs them):", " ".join(missing))
        return 1
    if GROUP in ("units", "unbuilt", "nobus") or INSIDE:
        return run_group(GROUPS[GROUP], "the notification server")
    # Again under a private session bus of our own configuration.
    return under_private_bus("notify_test", GROUP,
                             ["/usr/bin/python3", os.path.abspath(__file__), KESTAL, GROUP],
                             "KESTAL_NOTIFY_TEST_INSIDE", 150)


if __name__ == "__main__":
    sys.exit(main())
