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
    def states(self, entries, unit):
        got, short = logwrites.crash_states(logwrites.read_log(record(entries)), unit)
        return {(tuple(sorted((p.entry.index, p.offset) for p in s.applied)), s.point)
                for s in got}, short

    def test_prefixes_and_subsets(self):
        # Writes 0 (two sectors) and 2 are open until the flush at 3; 4 is
        # open until the flush at 5, whose own data comes after it. A state
        # with the same disk after the same marks is given once (at its
        # first point).
        got, short = self.states(SAMPLE, 512)
        w0a, w0b, w2, w4a, w4b, w5 = (0, 1024), (0, 1536), (2, 512), (4, 3072), (4, 3584), (5, 0)
        prefixes = {((), 0), ((w0a, w0b), 1), ((w0a, w0b), 2), ((w0a, w0b, w2), 3),
                    ((w0a, w0b, w2, w4a, w4b), 5),
                    ((w0a, w0b, w2, w4a, w4b, w5), 6), ((w0a, w0b, w2, w4a, w4b, w5), 7)}
        # Before the first flush: every subset of the three open sectors
        # (none and all are prefixes; so is the first write whole after the
        # mark); before the second, either sector of the discard.
        subsets = {((w0a,), 3), ((w0b,), 3), ((w2,), 3), ((w0a, w2), 3), ((w0b, w2), 3),
                   ((w0a, w0b, w2, w4a), 5), ((w0a, w0b, w2, w4b), 5)}
        self.assertEqual(got, prefixes | subsets)
        self.assertEqual(short, 0)

    def test_whole_blocks(self):
        # With 4096-byte blocks every write here is one piece: the only
        # state that is no prefix is write 2 without write 0.
        got, _ = self.states(SAMPLE, 4096)
        w0, w2, w4, w5 = (0, 1024), (2, 512), (4, 3072), (5, 0)
        self.assertEqual(got, {((), 0), ((w0,), 1), ((w0,), 2), ((w0, w2), 3),
                               ((w0, w2, w4), 5), ((w0, w2, w4, w5), 6),
                               ((w0, w2, w4, w5), 7), ((w2,), 3)})

    def test_too_many_open_writes(self):
        # 20 single-sector writes before one flush: subsets of whole
        # entries would be 2^20, so only the prefixes are given (the one
        # after the flush is the disk of the one before it).
        many = [(i, 0, B, 0) for i in range(20)] + [(0, FLUSH, b"", 0)]
        got, short = logwrites.crash_states(logwrites.read_log(record(many)), 512, max_open=14)
        self.assertEqual(short, 1)
        self.assertEqual(len(got), 21)

    def test_image_of(self):
        entries = logwrites.read_log(record(SAMPLE))
        states, _ = logwrites.crash_states(entries, 512)
        only_b = next(s for s in states if [(p.entry.index, p.offset) for p in s.applied] ==
                      [(2, 512)])
        self.assertEqual(bytes(logwrites.image_of(b"." * 4096, only_b)),
                         b"." * 512 + B + b"." * 3072)


if __name__ == "__main__":
    unittest.main()
