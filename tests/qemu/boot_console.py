#!/usr/bin/env python3
"""A real boot on the machine's own screen, keyboard and speaker: a Linux
kernel under qemu starts the test machine's boot script, which loads the
PC speaker's module, clears the first virtual console and runs `kestal -b`
there. Each key is typed on the emulated PS/2 keyboard (qemu's monitor,
`sendkey`), only once the boot script has seen the prompt in the console's
text and kestal waiting for the key. The test then reads the console's
text and intensity as the kernel holds them (/dev/vcsa1), the schedule's
bytes, and the tone the PC speaker played, from qemu's WAV recording.

    boot_console.py KESTAL   (KESTAL: the statically linked program)
"""

import os
import sys
import wave

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import Failure, Checks, log  # noqa: E402

LIMIT = 120  # seconds for the whole qemu run

# The keys typed, in qemu's names: Y to the missing program, any key at
# the pause after its error, R to the batch entry.
KEYS = ["y", "spc", "r"]

# Everything the first virtual console shows, row by row, highlighted cells
# in braces. A "|" is where the cursor waits at a prompt; what follows it
# on its row is the echo of the key typed there. At the end the cursor is
# at the start of the last row.
TRANSCRIPT = [
    "",
    "{" + guest.BANNER + "}",
    "{Runs the command lines of KESTAL.FIL on an aged schedule.}",
    "",
    "Program {MISSING.EXE /F      }",
    "        was scheduled to run {11734} days ago.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) |y",
    "",
    "KESTAL.EXE: No such file or directory",
    "",
    "",
    "{KS ERROR P01: Cannot Execute Program (MISSING.EXE).}",
    "",
    "",
    "",
    "Press any key to continue...|",
    "",
    "Program {JOBS.BAT nightly      }",
    "        was scheduled to run {2} days ago.",
    "",
    "Would you like to run this program now? ({Y}/{N}/{R}) |r",
    "     Date Reset...",
    "",
    "{Kestal Processing Complete}",
    "",
    "",
]
ROWS = 25


def unmarked_length(text):
    return len(text.replace("{", "").replace("}", ""))


def screen_at_prompt(n):
    """The screen while kestal waits at prompt N, and its cursor."""
    prompts = [i for i, r in enumerate(TRANSCRIPT) if "|" in r]
    row = prompts[n - 1]
    rows = [r.replace("|", "") for r in TRANSCRIPT[:row]]
    waiting = TRANSCRIPT[row].split("|")[0]
    rows.append(waiting.rstrip(" "))
    return rows, (row, unmarked_length(waiting))


def screen_at_end():
    """The screen when kestal has ended (scrolled up if the run's rows
    do not fit), and its cursor."""
    rows = [r.replace("|", "") for r in TRANSCRIPT[-ROWS:]]
    return rows, (len(rows) - 1, 0)


SCHEDULE_BEFORE = (b"19920101 14 MISSING.EXE /F\n"
                   b"20240227 1 JOBS.BAT nightly\n")
SCHEDULE_AFTER = SCHEDULE_BEFORE.replace(b"20240227", guest.GUEST_DATE.encode())

# The alarm that goes with P01: 980 Hz for 250 ms.
TONE_HZ, TONE_MS = 980, 250


def tones(path):
    """The tones in the WAV file at PATH as (frequency in Hz, length in ms):
    the zero crossings of the samples above 30% of the peak, runs of them
    no more than 20 ms apart making one tone."""
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        raise Failure("WAV samples of %d bytes" % width)
    samples = [int.from_bytes(frames[i:i + 2], "little", signed=True)
               for i in range(0, len(frames), 2 * channels)]
    peak = max((abs(s) for s in samples), default=0)
    if peak == 0:
        return []
    level = 0.3 * peak
    crossings = []  # sample indexes where a loud sample has the other sign
    last = 0
    for i, s in enumerate(samples):
        if abs(s) < level:
            continue
        sign = 1 if s > 0 else -1
        if last and sign != last:
            crossings.append(i)
        last = sign
    found = []
    gap = rate * 20 // 1000
    run = []
    for i in crossings + [None]:
        if run and (i is None or i - run[-1] > gap):
            if len(run) >= 3:
                seconds = (run[-1] - run[0]) / rate
                found.append(((len(run) - 1) / 2 / seconds, 1000 * seconds))
            run = []
        if i is not None:
            run.append(i)
    return found


def check(data, wav):
    c = Checks()
    screens = [("at prompt %d" % n, "vcsa1-at-%d" % n, screen_at_prompt(n))
               for n in range(1, len(KEYS) + 1)]
    screens.append(("at the end", "vcsa1", screen_at_end()))
    for when, dump, (rows, cursor) in screens:
        got, got_cursor = guest.vcsa_screen(guest.hex_dump(data, dump))
        c.rows("the first virtual console " + when, got, rows + [""] * (ROWS - len(rows)))
        c.equal("the cursor (row, column) " + when, got_cursor, cursor)
    c.equal("the schedule's bytes at the end", guest.hex_dump(data, "schedule"), SCHEDULE_AFTER)
    c.true("the guest's date is not %s" % guest.GUEST_DATE,
           ("KQ-GUEST-DATE " + guest.GUEST_DATE).encode() in data)
    c.true("the PC speaker's module did not load", b"KQ-NO-SPEAKER" not in data)

    found = tones(wav)
    log("tones in the WAV file: " + ", ".join("%.1f Hz for %.1f ms" % t for t in found))
    c.equal("the number of tones the speaker played", len(found), 1)
    if found:
        hz, ms = found[0]
        c.true("the tone is %.1f Hz, not %d Hz within 2%%" % (hz, TONE_HZ),
               abs(hz - TONE_HZ) <= 0.02 * TONE_HZ)
        c.true("the tone lasts %.1f ms, not %d ms within 20%%" % (ms, TONE_MS),
               abs(ms - TONE_MS) <= 0.2 * TONE_MS)
    return c


def sendkey(mon, m, key):
    mon.sendall(("sendkey %s\n" % key).encode())
    guest.read_until(mon, b"(qemu) ", m, "the monitor's answer to sendkey " + key)


def body(run):
    kestal = sys.argv[1]
    guest.check_kestal(kestal)
    qemu, busybox = guest.find_tools()
    vmlinuz, pcspkr = guest.kernel_files()
    initrd = guest.make_initramfs(run.work, kestal, busybox, pcspkr)
    mon_path = os.path.join(run.work, "monitor.sock")
    wav = os.path.join(run.work, "speaker.wav")
    argv = guest.qemu_argv(qemu, vmlinuz, initrd, "console", [
        "-vga", "std",
        "-audiodev", "wav,id=snd0,path=" + wav, "-machine", "pc,pcspk-audiodev=snd0",
        "-monitor", "unix:%s,server=on,wait=off" % mon_path])
    m = run.machine = guest.Machine(argv, LIMIT)
    mon = guest.connect_unix(mon_path, m, "monitor")
    guest.read_until(mon, b"(qemu) ", m, "the monitor's prompt")
    pos = m.wait_for(b"KQ-RUN-CONSOLE", 0, "the boot script's start of kestal -b")
    for n, key in enumerate(KEYS, 1):
        pos = m.wait_for(b"KQ-READY %d\r\n" % n, pos,
                         "the boot script's word that prompt %d is on the console" % n)
        sendkey(mon, m, key)
    m.wait_for(b"KQ-END", pos, "the end of the boot script")
    log("the console boot took %.1f s" % m.finish())
    return check(m.text(), wav).failed


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    guest.run_test(body)
