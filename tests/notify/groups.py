"""What the notification and desktop test drivers share: one group of tests
run and its result made an exit status, and the driver run again under a
private session bus whose configuration has no service folders, so that
nothing is started by activation; and Xvfb on a free display."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class ServerMissing(Exception):
    """What a group needs cannot be started here: the group is skipped."""


def run_group(cls, what):
    """Runs the tests of CLS: 0 when all pass, SKIP when WHAT (the server or
    desktop they need) could not start, else 1."""
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cls)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    for _, trace in result.errors:
        if "ServerMissing" in trace:
            print("SKIPPED: %s cannot start here:" % what, trace.strip().splitlines()[-1])
            return SKIP
    return 0 if result.wasSuccessful() else 1


def under_private_bus(driver, group, argv, inside, seconds):
    """Runs ARGV (DRIVER again, for GROUP) under dbus-run-session on a bus of
    its own, with the environment variable INSIDE set to 1: its exit status,
    or 1 when it does not end within SECONDS."""
    tmp = tempfile.mkdtemp(prefix="kestal-bus-")
    try:
        conf = os.path.join(tmp, "session.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG % tmp)
        env = dict(os.environ)
        env[inside] = "1"
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        p = subprocess.Popen(["dbus-run-session", "--config-file=" + conf, "--", *argv],
                             env=env, start_new_session=True)
        try:
            return p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            print("%s: the %s group did not end within %d seconds" % (driver, group, seconds))
            return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def kill_group(p):
    """Ends the process group of P, which was started in a session of its own."""
    if p and p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def start_xvfb():
    """Xvfb on a free display; sets DISPLAY."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0",
                             "1024x768x24"], pass_fds=[w], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    display = b""
    end = time.monotonic() + 15
    while not display.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(r, 16)
        if not chunk:
            break
        display += chunk
    os.close(r)
    if not display.strip():
        kill_group(xvfb)
        raise ServerMissing("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display.decode().strip()
    return xvfb
