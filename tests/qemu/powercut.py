#!/usr/bin/env python3
"""A power cut at any moment of a boot run: kestal -b -noprompt runs in the
test machine on an ext4 and on a FAT file system, each on a disk whose
every write device-mapper's log-writes target records on a second disk.
Each stand-in command of the schedule puts a mark into that record when it
runs, so the record says in which order commands ran and writes reached
the disk. On the host, the record is replayed onto copies of the disk as
it was before (logwrites.py) up to every point a cut can come at, each
copy is repaired as the next boot would (e2fsck -fy, fsck.vfat -a) and
the schedule read back (debugfs, mtools), and at every point:

  - the schedule is there, of its length, every byte outside the date
    words as it was;
  - each date word is its old date or today's, never a mix of the two;
  - a date is today's only if that entry's command had run (its mark lies
    before the point);
  - once the next due entry's command has run (or the run has ended), an
    entry's date is today's: a recorded date is a durable date.

A write the record shows before a flush may have reached the disk at any
point after it was issued, before the marks recorded ahead of it too
(logwrites.write_spans): the kernel's writeback is free to write a date
while the command runs. To tell when a write was issued, each stand-in
command waits, has the flusher write back what is dirty (the machine
writes back after 50 ms), flushes the disk itself and then puts its mark:
what had reached the disk by then is recorded before that flush, and its
flush, being the command's, counts as making nothing durable.

The same is done with two test-only builds, the negative controls:
kestal_noflush, whose fdatasync does nothing, and kestal_early, which
writes each date before the command starts and makes it durable after
the command has ended. The check must find the dates the first leaves
undurable and the dates the second puts on the disk before their command
ran.

    powercut.py KESTAL KESTAL_NOFLUSH KESTAL_EARLY   (statically linked)

KESTAL_POWERCUT_KEEP=DIR keeps the disks as made and the records in DIR.
"""

import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
import logwrites  # noqa: E402
from guest import Failure, Skip, log  # noqa: E402

LIMIT = 180         # seconds for the whole qemu run
CHECK_LIMIT = 60    # seconds for one repair or read-back of a copy
WORKERS = min(4, os.cpu_count() or 1)
TODAY = guest.GUEST_DATE.encode()
IMAGE_SIZE = 8 << 20
LOG_SIZE = 64 << 20

# The schedule: a CR LF comment, due entries with CR LF and LF line ends,
# one not due (LATER.BAT), and JOB3.BAT's date word across the file's first
# 4096-byte block boundary, with digits that differ on both sides of it.
HEAD = (b"# Boot jobs of this machine: date last run, days, command\r\n"
        b"20240223 7 JOB1.BAT first\r\n"
        b"20240227 1 JOB2.BAT\n"
        b"20240228 5 LATER.BAT\n")
STRADDLE_AT = 4096 - 4
PAD = b"# " + b"-" * (STRADDLE_AT - len(HEAD) - 3) + b"\n"
SCHEDULE = HEAD + PAD + (b"20231220 14 JOB3.BAT across\r\n"
                         b"20240101 30 JOB4.BAT\n")
JOBS = ["JOB1", "JOB2", "JOB3", "JOB4"]   # the due entries, in file order
NOT_DUE = ["LATER"]


def date_words():
    """(job, offset, old date) of each entry, in file order."""
    out = []
    at = 0
    for line in SCHEDULE.split(b"\n"):
        m = re.match(rb"(\d{8}) \d+ (\w+)\.BAT", line)
        if m:
            out.append((m.group(2).decode(), at, m.group(1)))
        at += len(line) + 1
    return out


DATES = date_words()
assert any(off < 4096 < off + 8 for _, off, _ in DATES)
assert [j for j, _, _ in DATES if j in JOBS] == JOBS


def stand_in(job):
    # The command's work: long enough for the writeback of what is dirty.
    # Then the command's own flush, so that whatever reached the disk before
    # the mark is recorded before it.
    return (b"#!/bin/sh\nsleep 0.3\nsync -d /dev/mapper/lw\n"
            b"dmsetup message lw 0 mark run-" + job.encode() + b"\n")


def ordered(mark):
    """The marks each put right after a flush of its own (stand_in)."""
    return mark.startswith("run-")


# ---- The file systems, made on the host --------------------------------------

def need(*programs):
    for p in programs:
        if not shutil.which(p):
            raise Skip("%s not found (Debian packages e2fsprogs, dosfstools, mtools, dmsetup)" % p)


def make_ext4(work, path):
    tree = os.path.join(work, "tree")
    os.mkdir(tree)
    with open(os.path.join(tree, "KESTAL.FIL"), "wb") as f:
        f.write(SCHEDULE)
    os.chmod(os.path.join(tree, "KESTAL.FIL"), 0o644)
    for job in JOBS + NOT_DUE:
        p = os.path.join(tree, job + ".BAT")
        with open(p, "wb") as f:
            f.write(stand_in(job))
        os.chmod(p, 0o755)
    run(["mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096",
         "-E", "lazy_itable_init=0,lazy_journal_init=0,root_owner=0:0",
         "-d", tree, path, str(IMAGE_SIZE // 4096)])
    shutil.rmtree(tree)
    # The files are root's, as the boot run in the machine is (mke2fs -d
    # gives them the owner they have here).
    cmds = os.path.join(work, "owner.cmds")
    with open(cmds, "w") as f:
        for name in ["KESTAL.FIL"] + [j + ".BAT" for j in JOBS + NOT_DUE]:
            f.write("set_inode_field /%s uid 0\nset_inode_field /%s gid 0\n" % (name, name))
    run(["debugfs", "-w", "-f", cmds, path])
    os.remove(cmds)


def make_fat(work, path):
    # FAT12 with 512-byte sectors and 4096-byte clusters.
    with open(path, "wb") as f:
        f.truncate(IMAGE_SIZE)
    run(["mkfs.fat", "-F", "12", "-S", "512", "-s", "8", "-n", "KESTAL", path])
    for name, data in [("KESTAL.FIL", SCHEDULE)] + [(j + ".BAT", stand_in(j))
                                                    for j in JOBS + NOT_DUE]:
        src = os.path.join(work, name)
        with open(src, "wb") as f:
            f.write(data)
        run(["mcopy", "-i", path, src, "::" + name])
        os.remove(src)


def run(argv, ok=(0,)):
    r = subprocess.run(argv, capture_output=True, timeout=CHECK_LIMIT,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode not in ok:
        raise Failure("%s: status %d: %s" % (" ".join(argv), r.returncode,
                                             r.stderr.decode("latin-1").strip()[-400:]))
    return r


# ---- Repairing a copy and reading the schedule back -----------------------------

# Each returns (the schedule's bytes or None, what went wrong or None,
# whether the check mended something).

def read_back_ext4(path):
    # 0: clean; 1: errors mended; 2: mended, reboot. 4 and up: not mended.
    # A journal replayed (status 0) counts as mended too.
    fsck = run(["e2fsck", "-f", "-y", path], ok=range(0, 256))
    if fsck.returncode >= 4:
        return None, "e2fsck -fy left errors (status %d)" % fsck.returncode, True
    r = run(["debugfs", "-R", "cat /KESTAL.FIL", path])
    if b"File not found" in r.stderr:
        return None, "no KESTAL.FIL after e2fsck", True
    return r.stdout, None, fsck.returncode != 0 or b"recovering journal" in fsck.stdout


def read_back_fat(path):
    # 0: clean; 1: errors found (and, with -a, mended).
    fsck = run(["fsck.vfat", "-a", path], ok=range(0, 256))
    if fsck.returncode > 1:
        return None, "fsck.vfat -a failed (status %d)" % fsck.returncode, True
    r = run(["mcopy", "-n", "-i", path, "::KESTAL.FIL", "-"], ok=range(0, 256))
    if r.returncode != 0:
        return None, "no KESTAL.FIL after fsck.vfat", True
    return r.stdout, None, fsck.returncode != 0


# ---- The invariants ---------------------------------------------------------------

def tears_within_a_flush(entries, unit):
    """For each date word across a UNIT boundary of the file: whether the
    first writes to bring today's date to its two sides lie between the
    same two flushes (so a cut between them is the disk's doing), by job.
    Each side is found by its bytes: the file's blocks are blocks of the
    disk, so one side ends a written block and the other starts one."""
    out = {}
    for job, off, _ in DATES:
        k = next((k for k in range(1, 8) if (off + k) % unit == 0), None)
        if k is None:
            continue
        ends = SCHEDULE[off - 16:off] + TODAY[:k]
        starts = TODAY[k:] + SCHEDULE[off + 8:off + 24]
        sides = [None, None]
        flushes = 0
        for e in entries:
            if e.flags & logwrites.FLUSH:
                flushes += 1  # a flush's own data comes after the flush
            for pc in logwrites.pieces(e, unit):
                if sides[0] is None and pc.data.endswith(ends):
                    sides[0] = flushes
                if sides[1] is None and pc.data.startswith(starts):
                    sides[1] = flushes
        out[job] = None not in sides and sides[0] == sides[1]
    return out


def check_state(data, marks, tear_ok):
    """What is wrong with the schedule DATA read back at a point where the
    events MARKS had happened: a list of (kind, text). TEAR_OK says, by job,
    whether a date word torn at a block boundary is the disk's doing."""
    wrong = []
    if data is None:
        return [("lost", "the schedule cannot be read")]
    if len(data) != len(SCHEDULE):
        return [("length", "the schedule is %d bytes, not %d" % (len(data), len(SCHEDULE)))]
    outside = bytearray(data)
    for _, off, old in DATES:
        outside[off:off + 8] = old
    if bytes(outside) != SCHEDULE:
        first = next(i for i in range(len(SCHEDULE)) if outside[i] != SCHEDULE[i])
        wrong.append(("bytes", "bytes outside the date words changed, first at %d" % first))
    for n, (job, off, old) in enumerate(DATES):
        word = data[off:off + 8]
        if word not in (old, TODAY):
            # A date word across a block boundary, torn there: one side
            # old, the other today's. Blocks are what a disk writes whole,
            # so no program can write such a word at once; but the two sides
            # must have been written before the same flush.
            torn = [k for k in range(1, 8) if (off + k) % 512 == 0 and
                    word in (old[:k] + TODAY[k:], TODAY[:k] + old[k:])]
            if torn and tear_ok.get(job):
                wrong.append(("torn", "%s's date word is %r, torn at file offset %d (a "
                              "block boundary): a cut between the writes of its two "
                              "blocks" % (job, word, off + torn[0])))
            elif torn:
                wrong.append(("mixed", "%s's date word is %r, torn at file offset %d, its "
                              "two sides written with a flush between them"
                              % (job, word, off + torn[0])))
            else:
                wrong.append(("mixed", "%s's date word is %r, neither %r nor %r"
                              % (job, word, old, TODAY)))
            continue
        if word == TODAY and "run-" + job not in marks:
            wrong.append(("early", "%s's date is today's before its command ran" % job))
        if job in JOBS:
            later = JOBS[JOBS.index(job) + 1:]
            acknowledged = "finished" in marks or any("run-" + j in marks for j in later)
            if acknowledged and word != TODAY:
                wrong.append(("undurable", "%s's date is not today's once the run went on"
                              % job))
    return wrong


class Result:
    def __init__(self, name):
        self.name = name
        self.states = 0
        self.images = 0
        self.most_open = 0  # the most states one cut gives
        self.mended = 0     # distinct disks the check had to mend
        self.bad = {}       # kind -> {state name: what is wrong}


def check_log(name, before_path, log_path, read_back, unit, work):
    """Replays the record LOG_PATH onto copies of BEFORE_PATH at every crash
    state and checks each; returns a Result."""
    with open(log_path, "rb") as f:
        entries = logwrites.read_log(f.read())
    with open(before_path, "rb") as f:
        before = f.read()
    res = Result(name)
    marks = [e.mark for e in entries if e.mark is not None]
    want = ["mounted"] + ["run-" + j for j in JOBS] + ["finished", "dm-log-writes-end"]
    if marks != want:
        raise Failure("%s: the record's marks are %r, not %r" % (name, marks, want))
    try:
        states = logwrites.crash_states(entries, unit, ordered=ordered)
    except logwrites.TooManyOpen as e:
        raise Failure("%s: the crash states cannot all be checked: %s" % (name, e))
    res.states = len(states)
    log("%s: %d record entries (%d writes, %d flushes), %d crash states"
        % (name, len(entries), sum(e.writes() for e in entries),
           sum(bool(e.flags & logwrites.FLUSH) for e in entries), len(states)))

    # The same disk from different states is repaired and read once.
    by_image = {}
    first = {}
    base_cache = {}
    for s in states:
        h = logwrites.image_digest(before, s, base_cache)
        by_image.setdefault(h, []).append(s)
        first.setdefault(h, s)
    res.images = len(first)
    res.most_open = max((s.cut_states for s in states), default=0)

    def one(item):
        h, state = item
        path = os.path.join(work, "%s-%s.img" % (name, h.hex()))
        with open(path, "wb") as f:
            f.write(logwrites.image_of(before, state))
        try:
            return h, read_back(path)
        finally:
            os.remove(path)

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        read = dict(pool.map(one, first.items()))
    res.mended = sum(1 for _, _, mended in read.values() if mended)
    tear_ok = tears_within_a_flush(entries, unit)
    for h, group in by_image.items():
        data, problem, _ = read[h]
        for s in group:
            before_point = {e.mark for e in entries[:s.point] if e.mark is not None}
            wrong = [("repair", problem)] if problem else check_state(data, before_point, tear_ok)
            for kind, text in wrong:
                res.bad.setdefault(kind, {}).setdefault(s.name, text)
    return res


def report(res):
    log("%s: %d crash states checked (%d distinct disks checked and read back, %d of "
        "them mended by the check; at most %d states at one cut, of the %d it can check)"
        % (res.name, res.states, res.images, res.mended, res.most_open, 1 << logwrites.MAX_OPEN))
    for kind, items in sorted(res.bad.items()):
        log("  %s: %d of the %d states, e.g. %s: %s"
            % (kind, len(items), res.states, *next(iter(items.items()))))


# ---- The machine ------------------------------------------------------------------

def dmsetup_files():
    """dmsetup and the shared libraries it needs, at their own paths."""
    dmsetup = shutil.which("dmsetup")
    files = [(dmsetup, "/bin/dmsetup")]
    r = subprocess.run(["ldd", dmsetup], capture_output=True, text=True)
    if r.returncode != 0:
        raise Skip("ldd dmsetup: " + r.stderr.strip())
    for line in r.stdout.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            files.append((os.path.realpath(m.group(1)), m.group(1)))
    return files


def body(run_):
    kestal, noflush, early = sys.argv[1:4]
    for program in (kestal, noflush, early):
        guest.check_kestal(program)
    qemu, busybox = guest.find_tools()
    need("mke2fs", "e2fsck", "debugfs", "mkfs.fat", "fsck.vfat", "mcopy", "dmsetup", "ldd")
    vmlinuz, _ = guest.kernel_files()
    modules = guest.powercut_modules()
    work = run_.work
    files = dmsetup_files() + [(noflush, "/bin/kestal-noflush"), (early, "/bin/kestal-early")]
    files += [(m, "/lib/modules/" + os.path.basename(m)) for m in modules]
    order = os.path.join(work, "ORDER")
    with open(order, "w") as f:
        f.write("".join(os.path.basename(m) + "\n" for m in modules))
    files.append((order, "/lib/modules/ORDER"))
    initrd = guest.make_initramfs(work, kestal, busybox, files=files)

    cases = [("ext4", make_ext4, read_back_ext4, 4096),
             ("fat", make_fat, read_back_fat, 512),
             ("ext4-noflush", make_ext4, read_back_ext4, 4096),
             ("fat-noflush", make_fat, read_back_fat, 512),
             ("ext4-early", make_ext4, read_back_ext4, 4096),
             ("fat-early", make_fat, read_back_fat, 512)]
    drives = []
    for name, make, _, _ in cases:
        img = os.path.join(work, name + ".img")
        make(work, img)
        shutil.copy(img, os.path.join(work, name + ".before"))
        lg = os.path.join(work, name + ".log")
        with open(lg, "wb") as f:
            f.truncate(LOG_SIZE)
        for d in (img, lg):
            drives += ["-drive", "file=%s,format=raw,if=virtio" % d]

    argv = guest.qemu_argv(qemu, vmlinuz, initrd, "powercut", drives)
    m = run_.machine = guest.Machine(argv, LIMIT)
    m.wait_for(b"KQ-END", 0, "the end of the boot script")
    log("the power-cut boot took %.1f s" % m.finish())
    out = m.text()
    c = guest.Checks()
    c.true("the boot script reported: %s" % re.findall(rb"KQ-POWERCUT-FAIL [^\r\n]*", out),
           b"KQ-POWERCUT-FAIL" not in out)
    for name, _, _, _ in cases:
        c.true("kestal's exit status on %s: %s" % (name, re.findall(
            rb"KQ-POWERCUT-STATUS " + name.encode() + rb" (\d+)", out)),
            b"KQ-POWERCUT-STATUS %s 0" % name.encode() in out)
    if c.failed:
        return c.failed

    keep = os.environ.get("KESTAL_POWERCUT_KEEP")
    if keep:
        # The disks as made and the records, for a look with logwrites.py.
        os.makedirs(keep, exist_ok=True)
        for name, _, _, _ in cases:
            for ext in (".before", ".log"):
                shutil.copy(os.path.join(work, name + ext), keep)
        log("the disks before the run and the records are in " + keep)
    results = {}
    for name, _, read_back, unit in cases:
        results[name] = res = check_log(name, os.path.join(work, name + ".before"),
                                        os.path.join(work, name + ".log"), read_back, unit,
                                        work)
        report(res)
    for name in ("ext4", "fat"):
        res = results[name]
        c.true("%s: no crash state checked" % name, res.states > 0)
        for kind, items in sorted(res.bad.items()):
            if kind == "torn":
                # The limit of the disk model, reported by name.
                for state, text in items.items():
                    log("%s, %s: %s" % (name, state, text))
                continue
            for state, text in items.items():
                c.failed.append("%s, %s: %s" % (name, state, text))
    for name in ("ext4-noflush", "fat-noflush"):
        c.true("%s: the check found no date left undurable by the build without "
               "fdatasync" % name, "undurable" in results[name].bad)
    for name in ("ext4-early", "fat-early"):
        c.true("%s: the check found no date on the disk before its command ran, from the "
               "build that writes it before the start" % name, "early" in results[name].bad)
    return c.failed


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    guest.run_test(body)
