#!/usr/bin/env python3
"""A real boot on a serial console: a Linux kernel under qemu starts the
test machine's boot script, which runs `kestal -b` with the serial line as
its controlling terminal, then `kestal -b -noprompt` with no terminal at
all, as a boot service would. The answers are typed on qemu's standard
input, each only once the question is on the serial output and kestal waits
for the key.

    boot_serial.py KESTAL   (KESTAL: the statically linked program)
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import Checks, log  # noqa: E402

LIMIT = 120  # seconds for the whole qemu run

QUESTION = b"run this program now? ("
KEY_PROMPT = b"Press any key to continue..."

# The keys typed, each after its prompt: Y, N and R to the first three due
# entries, Y to the missing program and a blank at its key pause.
ANSWERS = [(QUESTION, b"y"), (QUESTION, b"n"), (QUESTION, b"r"), (QUESTION, b"y"),
           (KEY_PROMPT, b" ")]

# The serial console after the interactive run, highlighted runs in braces.
# The guest's date is 1 March 2024, the day after a leap day.
TERMINAL = [
    "",
    "{" + guest.BANNER + "}",
    "{Runs the command lines of KESTAL.FIL on an aged schedule.}",
    "",
    "Program {HELLO.EXE one two     }",
    "        is scheduled to run today.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) y",
    "",
    "HELLO.EXE ran with: one two",
    "",
    "",
    "Program {JOBS.BAT nightly      }",
    "        was scheduled to run {2} days ago.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) n",
    "",
    "Program {CLEANUP.EXE       }",
    "        was scheduled to run {1} day ago.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) r",
    "     Date Reset...",
    "",
    "Program {LATER.EXE       }",
    "        is scheduled to run in {3 days.}",
    "",
    "Program {MISSING.EXE /F      }",
    "        was scheduled to run {11734} days ago.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) y",
    "",
    "KESTAL.EXE: No such file or directory",
    "",
    "",
    "{KS ERROR P01: Cannot Execute Program (MISSING.EXE).}",
    "",
    "",
    "",
    "Press any key to continue...",
    "",
    "{Kestal Processing Complete}",
    "",
    "",
]

# The alarm before P01: the serial line has no speaker, so the bell.
TERMINAL_BELL_ROWS = [TERMINAL.index("{KS ERROR P01: Cannot Execute Program (MISSING.EXE).}") - 2]

# The boot service's log: no terminal, so no escapes, no CR, no backspace.
SERVICE_LOG = "\n".join([
    "",
    guest.BANNER,
    "Runs the command lines of KESTAL.FIL on an aged schedule.",
    "",
    "Program HELLO.EXE one two     ",
    "        is scheduled to run in 7 days.",
    "",
    "Program JOBS.BAT nightly      ",
    "        was scheduled to run 2 days ago.",
    "Starting program JOBS.BAT now...",
    "",
    "",
    "JOBS.BAT ran with: nightly",
    "",
    "",
    "Program CLEANUP.EXE       ",
    "        is scheduled to run in 30 days.",
    "",
    "Program LATER.EXE       ",
    "        is scheduled to run in 3 days.",
    "",
    "Program MISSING.EXE /F      ",
    "        was scheduled to run 11734 days ago.",
    "Starting program MISSING.EXE now...",
    "",
    "",
    "KESTAL.EXE: No such file or directory",
    "",
    "",
    "KS ERROR P01: Cannot Execute Program (MISSING.EXE).",
    "",
    "",
    "",
    "Press any key to continue...",
    "",
    "Kestal Processing Complete",
    "",
    "",
])

# The schedule as the boot script writes it, and as it must be at the end:
# only the date words of the entries started (HELLO.EXE at the terminal,
# JOBS.BAT by the service) and reset (CLEANUP.EXE) now hold the guest's date.
SCHEDULE_BEFORE = (b"# The jobs of this machine's boot\n"
                   b"20240223 7 HELLO.EXE one two\n"
                   b"20240227 1 JOBS.BAT nightly\n"
                   b"20240130 30 CLEANUP.EXE\n"
                   b"20240228 5 LATER.EXE\n"
                   b"19920101 14 MISSING.EXE /F\n")
SCHEDULE_AFTER = (SCHEDULE_BEFORE
                  .replace(b"20240223 7 HELLO", guest.GUEST_DATE.encode() + b" 7 HELLO")
                  .replace(b"20240227 1 JOBS", guest.GUEST_DATE.encode() + b" 1 JOBS")
                  .replace(b"20240130 30 CLEANUP", guest.GUEST_DATE.encode() + b" 30 CLEANUP"))


def answer_questions(m, ctl, start):
    """Types each answer once its prompt is on the serial output and the
    boot script's helper says kestal waits for the key; then waits for
    kestal's echo of it."""
    pos = start
    for n, (prompt, key) in enumerate(ANSWERS, 1):
        what = "prompt %d (%s) of the terminal run" % (n, prompt.decode())
        begin = m.wait_for(prompt, pos, what) - len(prompt)
        ctl.sendall(b"%d\n" % n)
        guest.read_until(ctl, b"KQ-READY %d\n" % n, m, "the helper's word on " + what)
        m.send(key)
        tail = b"\x08 \x08" if prompt == QUESTION else prompt
        pos = m.wait_for(tail + key, begin, "kestal's echo of %r at %s" % (key, what))


def check(data):
    c = Checks()
    rows, bells, odd = guest.render(guest.between(data, b"KQ-RUN-TERMINAL", b"KQ-RUN-TERMINAL-END"))
    c.rows("the serial console after kestal -b", [guest.marked(r) for r in rows], TERMINAL)
    c.equal("rows where the bell sounded", bells, TERMINAL_BELL_ROWS)
    c.equal("escape sequences other than highlighting", odd, [])

    service = guest.hex_dump(data, "service-log")
    c.true("the boot service's log holds an escape, CR or backspace: %r" % service,
           not any(b in service for b in (b"\x1b", b"\r", b"\b", b"\a")))
    c.rows("the boot service's log", service.decode("latin-1").split("\n"),
           SERVICE_LOG.split("\n"))

    c.equal("the schedule's bytes at the end", guest.hex_dump(data, "schedule"), SCHEDULE_AFTER)
    c.true("the guest's date is not %s" % guest.GUEST_DATE,
           ("KQ-GUEST-DATE " + guest.GUEST_DATE).encode() in data)
    return c


def body(run):
    kestal = sys.argv[1]
    guest.check_kestal(kestal)
    qemu, busybox = guest.find_tools()
    vmlinuz, _ = guest.kernel_files()
    initrd = guest.make_initramfs(run.work, kestal, busybox)
    ctl_path = os.path.join(run.work, "ctl.sock")
    argv = guest.qemu_argv(qemu, vmlinuz, initrd, "serial", [
        "-chardev", "socket,id=ctl,path=%s,server=on,wait=off" % ctl_path,
        "-serial", "chardev:ctl", "-monitor", "none"])
    m = run.machine = guest.Machine(argv, LIMIT)
    ctl = guest.connect_unix(ctl_path, m, "control line")
    start = m.wait_for(b"KQ-RUN-TERMINAL", 0, "the boot script's start of kestal -b")
    answer_questions(m, ctl, start)
    m.wait_for(b"KQ-END", start, "the end of the boot script")
    log("the serial boot took %.1f s" % m.finish())
    return check(m.text()).failed


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    guest.run_test(body)
