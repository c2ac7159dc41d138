#!/usr/bin/env python3
"""The replay tool logwrites.py on records made up here, byte by byte, in
the layout the log-writes target writes: reading, replaying (also as a
program), and the crash states it gives."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import logwrites  # noqa: E402
from logwrites import DISCARD, FLUSH, FUA, MARK, METADATA  # noqa: E402

SECTOR = 512


def record(entries, sector=SECTOR, count=None, magic=logwrites.MAGIC, version=1):
    """A record: ENTRIES are (sector, flags, data or mark text, discarded
    sectors)."""
    out = bytearray(sector)
    struct.pack_into("<QQQI", out, 0, magic, version,
                     len(entries) if count is None else count, sector)
    for first, flags, payload, discard in entries:
        head = bytearray(sector)
        if flags & MARK:
            struct.pack_into("<QQQQ", head, 0, 0, 0, flags, len(payload))
            head[32:32 + len(payload)] = payload
            out += head
        elif flags & DISCARD:
            struct.pack_into("<QQQQ", head, 0, first, discard, flags, 0)
            out += head
        else:
            struct.pack_into("<QQQQ", head, 0, first, len(payload) // sector, flags, 0)
            out += head + payload
    return bytes(out)


A = b"A" * 1024           # two sectors
B = b"B" * 512
C = b"C" * 512
SAMPLE = [(2, 0, A, 0),              # 0: two sectors at byte 1024
          (0, MARK, b"one", 0),      # 1
          (1, FUA, B, 0),            # 2: FUA at byte 512
          (0, FLUSH, b"", 0),        # 3: a flush with no data
          (6, DISCARD, b"", 2),      # 4: discard bytes 3072..4095
          (0, FLUSH | FUA | METADATA, C, 0),  # 5: a flush with data at byte 0
          (0, MARK, b"dm-log-writes-end", 0)]


class Reading(unittest.TestCase):
    def test_entries(self):
        got = logwrites.read_log(record(SAMPLE))
        self.assertEqual([(e.offset, e.length, e.flags, e.data, e.mark) for e in got], [
            (1024, 1024, 0, A, None),
            (0, 0, MARK, b"", "one"),
            (512, 512, FUA, B, None),
            (0, 0, FLUSH, b"", None),
            (3072, 1024, DISCARD, b"", None),
            (0, 512, FLUSH | FUA | METADATA, C, None),
            (0, 0, MARK, b"", "dm-log-writes-end")])
        self.assertEqual([e.writes() for e in got], [True, False, True, False, True, True, False])

    def test_sector_size_of_the_record(self):
        data = b"D" * 4096
        got = logwrites.read_log(record([(3, 0, data, 0), (0, MARK, b"m", 0)], sector=4096))
        self.assertEqual((got[0].offset, got[0].length, got[0].data), (3 * 4096, 4096, data))
        self.assertEqual(got[1].mark, "m")

    def test_only_the_entries_the_super_block_counts(self):
        # Entries after the count (written after the last super block
        # update) are not taken.
        got = logwrites.read_log(record(SAMPLE, count=3))
        self.assertEqual(len(got), 3)

    def test_bad_records(self):
        cases = [("not a record", record(SAMPLE, magic=0x1234), "magic"),
                 ("other version", record(SAMPLE, version=2), "version"),
                 ("cut in a header", record(SAMPLE)[:SECTOR + 100], "header of entry 0"),
                 ("cut in data", record(SAMPLE)[:SECTOR * 2 + 100], "data of entry 0"),
                 ("more entries counted", record(SAMPLE, count=9), "header of entry 7"),
                 ("too short", b"\0" * 10, "shorter")]
        for what, data, says in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(logwrites.LogError, says):
                    logwrites.read_log(data)


class Replaying(unittest.TestCase):
    def test_apply_in_order(self):
        entries = logwrites.read_log(record(SAMPLE))
        image = bytearray(b"." * 4096)
        for e in entries:
            logwrites.apply(image, e)
        want = C + B + A + b"." * 1024 + b"\0" * 1024
        self.assertEqual(bytes(image), want)

    def test_program(self):
        with tempfile.TemporaryDirectory() as d:
            log_path = os.path.join(d, "log")
            img = os.path.join(d, "img")
            with open(log_path, "wb") as f:
                f.write(record(SAMPLE))
            for count, want in ((None, C + B + A + b"." * 1024 + b"\0" * 1024),
                                ("3", b"." * 512 + B + A + b"." * 2048)):
                with open(img, "wb") as f:
                    f.write(b"." * 4096)
                argv = [sys.executable, os.path.join(HERE, "logwrites.py"), "replay",
                        log_path, img] + ([count] if count else [])
                subprocess.run(argv, check=True)
                with open(img, "rb") as f:
                    self.assertEqual(f.read(), want, "replay of %s entries" % count)
            listing = subprocess.run([sys.executable, os.path.join(HERE, "logwrites.py"), "list",
                                      log_path], check=True, capture_output=True, text=True)
            self.assertEqual(listing.stdout.splitlines()[1], "#1 MARK mark 'one'")
            self.assertEqual(listing.stdout.splitlines()[5], "#5 FLUSH|FUA|METADATA 512 bytes at 0")


class CrashStates(unittest.TestCase):
    def states(self, entries, unit, **kw):
        got = logwrites.crash_states(logwrites.read_log(record(entries)), unit, **kw)
        return {(tuple(sorted((p.entry.index, p.offset) for p in s.applied)), s.point)
                for s in got}

    def test_every_open_subset_at_every_cut(self):
        # Write 0 (two sectors) is open from the start until the flush at 3,
        # before the mark at 1 too: the record places it at its flush, not
        # where it was issued. The FUA write 2 is there from where it is
        # recorded; the discard 4 (two sectors) is open from the flush at 3
        # to the flush at 5, whose own data is FUA. A state with the same
        # disk after the same marks is given once (at its first point).
        got = self.states(SAMPLE, 512)
        w0a, w0b, w2, w4a, w4b, w5 = (0, 1024), (0, 1536), (2, 512), (4, 3072), (4, 3584), (5, 0)
        w0 = [(), (w0a,), (w0b,), (w0a, w0b)]
        want = {(s, 0) for s in w0}                  # before the mark
        want |= {(s, 2) for s in w0}                 # after it
        want |= {(s + (w2,), 3) for s in w0}         # after the FUA write
        want |= {((w0a, w0b, w2) + s, 4) for s in [(w4a,), (w4b,), (w4a, w4b)]}
        want |= {((w0a, w0b, w2, w4a, w4b, w5), 6), ((w0a, w0b, w2, w4a, w4b, w5), 7)}
        self.assertEqual(got, want)

    def test_whole_blocks(self):
        # With 4096-byte blocks each write is one piece.
        got = self.states(SAMPLE, 4096)
        w0, w2, w4, w5 = (0, 1024), (2, 512), (4, 3072), (5, 0)
        self.assertEqual(got, {((), 0), ((w0,), 0), ((), 2), ((w0,), 2), ((w2,), 3),
                               ((w0, w2), 3), ((w0, w2, w4), 4), ((w0, w2, w4, w5), 6),
                               ((w0, w2, w4, w5), 7)})

    # A command's mark, then the date it made durable with a flush: the
    # record cannot tell a date written after the command from one written
    # before it and left to writeback.
    RUN = [(0, FLUSH, b"", 0),            # 0: the flush before the command ends
           (0, MARK, b"run-JOB1", 0),     # 1: the command has run
           (8, 0, B, 0),                  # 2: the date, recorded at its flush
           (0, FLUSH, b"", 0)]            # 3
    DATE = (2, 4096)

    def test_a_write_may_be_on_the_disk_before_the_marks_recorded_before_it(self):
        got = self.states(self.RUN, 512)
        self.assertIn(((self.DATE,), 1), got)   # the date there, the command not run
        self.assertIn(((), 2), got)             # the command run, the date not there
        self.assertNotIn(((), 4), got)          # durable after its flush

    def test_a_mark_put_after_a_flush_of_its_own_orders_the_writes(self):
        # run-JOB1 was put once the flush at 0 had completed: the date,
        # recorded after it, was issued after it; that flush, being the
        # command's own, makes nothing durable.
        ordered = {"ordered": lambda mark: mark.startswith("run-")}
        got = self.states(self.RUN, 512, **ordered)
        self.assertEqual(got, {((), 0), ((), 2), ((self.DATE,), 2)})
        # Written before the command and left to writeback, the same date
        # lies before the command's flush: there before the command ran.
        early = [(8, 0, B, 0)] + [(0, FLUSH, b"", 0), (0, MARK, b"run-JOB1", 0),
                                  (0, FLUSH, b"", 0)]
        got = self.states(early, 512, **ordered)
        self.assertIn((((0, 4096),), 0), got)
        # And it is not durable at the command's flush: still open after
        # the mark, until the flush at 3.
        self.assertIn(((), 3), got)

    def test_too_many_open_writes_fail(self):
        # 20 single-sector writes before one flush: 2^20 subsets. The model
        # says it cannot be complete rather than check fewer states.
        many = [(i, 0, B, 0) for i in range(20)] + [(0, FLUSH, b"", 0)]
        with self.assertRaises(logwrites.TooManyOpen):
            logwrites.crash_states(logwrites.read_log(record(many)), 512, max_open=14)
        self.assertEqual(len(logwrites.crash_states(logwrites.read_log(record(many[:14] + many[-1:])),
                                                    512, max_open=14)), 2 ** 14)
        # 20 writes of one sector: the disk holds it as it was or as one of
        # them left it, 21 states.
        again = [(0, 0, bytes([i]) * 512, 0) for i in range(20)] + [(0, FLUSH, b"", 0)]
        got = logwrites.crash_states(logwrites.read_log(record(again)), 512, max_open=14)
        self.assertEqual(len({bytes(logwrites.image_of(b"." * 512, s)) for s in got}), 21)

    def test_image_of(self):
        entries = logwrites.read_log(record(SAMPLE))
        states = logwrites.crash_states(entries, 512)
        only_b = next(s for s in states if [(p.entry.index, p.offset) for p in s.applied] ==
                      [(2, 512)])
        self.assertEqual(bytes(logwrites.image_of(b"." * 4096, only_b)),
                         b"." * 512 + B + b"." * 3072)


if __name__ == "__main__":
    unittest.main()
