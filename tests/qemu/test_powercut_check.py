#!/usr/bin/env python3
"""The power-cut test's judge, on schedules made up here: each kind of
damage a cut could leave is found, and the one tear a disk can make is
told from a tear the program would make."""

import os
import struct
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logwrites  # noqa: E402
import powercut  # noqa: E402
from powercut import DATES, SCHEDULE, TODAY  # noqa: E402

ALL_RAN = {"mounted", "run-JOB1", "run-JOB2", "run-JOB3", "run-JOB4", "finished"}


def with_dates(**dates):
    """The schedule with the date words of the jobs named set."""
    data = bytearray(SCHEDULE)
    for job, off, _ in DATES:
        if job in dates:
            data[off:off + 8] = dates[job]
    return bytes(data)


def kinds(data, marks, tear_ok=None):
    return sorted({k for k, _ in powercut.check_state(data, marks, tear_ok or {})})


class Judge(unittest.TestCase):
    def test_states(self):
        done = dict(JOB1=TODAY, JOB2=TODAY, JOB3=TODAY, JOB4=TODAY)
        cases = [
            ("before the run", SCHEDULE, {"mounted"}, []),
            ("after the run", with_dates(**done), ALL_RAN, []),
            ("JOB2 running, JOB1's date there", with_dates(JOB1=TODAY),
             {"mounted", "run-JOB1", "run-JOB2"}, []),
            ("JOB1's date not yet there while it runs", SCHEDULE, {"mounted", "run-JOB1"}, []),
            ("JOB1's date lost once JOB2 ran", SCHEDULE, {"mounted", "run-JOB1", "run-JOB2"},
             ["undurable"]),
            ("JOB4's date lost at the end", with_dates(JOB1=TODAY, JOB2=TODAY, JOB3=TODAY),
             ALL_RAN, ["undurable"]),
            ("JOB2's date before it ran", with_dates(JOB1=TODAY, JOB2=TODAY),
             {"mounted", "run-JOB1"}, ["early"]),
            ("the entry not due stamped", with_dates(LATER=TODAY, **done), ALL_RAN, ["early"]),
            ("a date of neither", with_dates(JOB1=b"20240300"), {"run-JOB1"}, ["mixed"]),
            ("a byte outside the dates", SCHEDULE[:9] + b"8" + SCHEDULE[10:], {"mounted"},
             ["bytes"]),
            ("shorter", SCHEDULE[:-1], {"mounted"}, ["length"]),
            ("gone", None, {"mounted"}, ["lost"]),
        ]
        for what, data, marks, want in cases:
            with self.subTest(what):
                self.assertEqual(kinds(data, marks), want)

    def test_torn_date_word(self):
        # JOB3's date word lies across the file's offset 4096; the entries
        # before it have today's date, as they must once JOB3 runs.
        job, off, old = next(d for d in DATES if d[1] < 4096 < d[1] + 8)
        self.assertEqual(job, "JOB3")
        k = 4096 - off
        marks = {"mounted", "run-JOB1", "run-JOB2", "run-JOB3"}
        for word in (TODAY[:k] + old[k:], old[:k] + TODAY[k:]):
            data = with_dates(JOB1=TODAY, JOB2=TODAY, JOB3=word)
            with self.subTest(word=word):
                self.assertEqual(kinds(data, marks, {job: True}), ["torn"])
                self.assertEqual(kinds(data, marks, {job: False}), ["mixed"])
        # Torn anywhere but at the block boundary is no tear of the disk.
        word = TODAY[:k + 1] + old[k + 1:]
        self.assertNotIn(word, (old, TODAY))
        self.assertEqual(kinds(with_dates(JOB1=TODAY, JOB2=TODAY, JOB3=word), marks,
                               {job: True}), ["mixed"])


def record(writes):
    """A record of ENTRIES (flags, byte offset, data) with 512-byte sectors."""
    out = bytearray(512)
    struct.pack_into("<QQQI", out, 0, logwrites.MAGIC, 1, len(writes), 512)
    for flags, offset, data in writes:
        head = bytearray(512)
        struct.pack_into("<QQQQ", head, 0, offset // 512, len(data) // 512, flags, 0)
        out += head + data
    return logwrites.read_log(bytes(out))


class Tears(unittest.TestCase):
    """Where the schedule's sectors 7 and 8 (the date word across them) sit
    on a disk, and whether a flush came between their writes."""

    def sectors(self, dates):
        data = with_dates(**dates).ljust(4608, b"\0")  # the file's last sector: zeros after it
        return data[3584:4096], data[4096:4608]

    def test_both_sides_before_one_flush(self):
        first, second = self.sectors(dict(JOB3=TODAY))
        entries = record([(0, 8192 + 3584, first), (0, 8192 + 4096, second),
                          (logwrites.FLUSH, 0, b"")])
        self.assertEqual(powercut.tears_within_a_flush(entries, 512), {"JOB3": True})

    def test_a_flush_between_the_sides(self):
        first, second = self.sectors(dict(JOB3=TODAY))
        _, second_old = self.sectors({})
        entries = record([(0, 8192 + 4096, second), (logwrites.FLUSH, 0, b""),
                          (0, 8192 + 3584, first), (logwrites.FLUSH, 0, b""),
                          (0, 8192 + 4096, second_old)])
        self.assertEqual(powercut.tears_within_a_flush(entries, 512), {"JOB3": False})

    def test_a_side_never_written(self):
        first, _ = self.sectors(dict(JOB3=TODAY))
        entries = record([(0, 8192 + 3584, first), (logwrites.FLUSH, 0, b"")])
        self.assertEqual(powercut.tears_within_a_flush(entries, 512), {"JOB3": False})


if __name__ == "__main__":
    unittest.main()
