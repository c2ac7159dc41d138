#!/usr/bin/env python3
"""Reads the record that device-mapper's log-writes target keeps of every
write to a disk, and replays it onto a copy of the disk as it was before.

The record's layout, as the target writes it on its log disk (all numbers
little-endian; SECTOR is the logical sector size of the recorded disk):

  byte 0           the super block: magic (8 bytes, 0x6a736677736872),
                   version (8, 1), number of entries (8), SECTOR (4)
  byte SECTOR      the first entry: a header of its own SECTOR bytes, then
                   the data written (nr_sectors * SECTOR bytes), then the
                   next entry's header
  entry header     sector written (8, in SECTOR units), nr_sectors (8),
                   flags (8), data_len (8); a mark's text (data_len bytes)
                   follows in the header's own sector
  flags            1 FLUSH, 2 FUA, 4 DISCARD, 8 MARK, 16 METADATA

A discard carries no data. Writes are recorded once a flush has made them
durable (a FUA write once it completes), so the record's order is the
order in which writes reached the disk's media, as far as the disk says.

As a program:
  logwrites.py list LOG                   the entries, one a line
  logwrites.py replay LOG IMAGE [COUNT]   writes the first COUNT entries
                                          (all by default) onto IMAGE

Only the Python standard library is used."""

import itertools
import struct
import sys

MAGIC = 0x6a736677736872
VERSION = 1
FLUSH, FUA, DISCARD, MARK, METADATA = 1, 2, 4, 8, 16
_SUPER = struct.Struct("<QQQI")
_ENTRY = struct.Struct("<QQQQ")


class LogError(Exception):
    """The record is not one the target wrote, or is cut short."""


class Entry:
    """One recorded write, flush, discard or mark. OFFSET and DATA are in
    bytes on the recorded disk; LENGTH is what a discard covers."""

    def __init__(self, index, offset, length, flags, data=b"", mark=None):
        self.index = index
        self.offset = offset
        self.length = length
        self.flags = flags
        self.data = data
        self.mark = mark

    def writes(self):
        """Whether replaying this entry changes the disk."""
        return self.length > 0 and not self.flags & MARK

    def __repr__(self):
        names = [n for bit, n in ((FLUSH, "FLUSH"), (FUA, "FUA"), (DISCARD, "DISCARD"),
                                  (MARK, "MARK"), (METADATA, "METADATA")) if self.flags & bit]
        what = "mark %r" % self.mark if self.mark is not None else \
            "%d bytes at %d" % (self.length, self.offset)
        return "#%d %s %s" % (self.index, "|".join(names) or "WRITE", what)


def read_log(data):
    """The entries of the record DATA (bytes), in order."""
    if len(data) < _SUPER.size:
        raise LogError("the record is shorter than its super block")
    magic, version, count, sector = _SUPER.unpack_from(data, 0)
    if magic != MAGIC:
        raise LogError("no log-writes record: magic %#x" % magic)
    if version != VERSION:
        raise LogError("log-writes record of version %d, not %d" % (version, VERSION))
    if sector < 512 or sector & (sector - 1):
        raise LogError("log-writes record with a sector size of %d" % sector)
    entries = []
    at = sector
    for i in range(count):
        if at + sector > len(data):
            raise LogError("the record ends in the header of entry %d" % i)
        first, nr, flags, data_len = _ENTRY.unpack_from(data, at)
        if flags & MARK:
            if data_len > sector - _ENTRY.size:
                raise LogError("mark of entry %d longer than its sector" % i)
            text = data[at + _ENTRY.size:at + _ENTRY.size + data_len]
            entries.append(Entry(i, 0, 0, flags, mark=text.decode("latin-1")))
            at += sector
            continue
        if data_len:
            raise LogError("entry %d carries inline data, which this reader does not take" % i)
        at += sector
        if flags & DISCARD:
            entries.append(Entry(i, first * sector, nr * sector, flags))
            continue
        size = nr * sector
        if at + size > len(data):
            raise LogError("the record ends in the data of entry %d" % i)
        entries.append(Entry(i, first * sector, size, flags, data=data[at:at + size]))
        at += size
    return entries


def apply(image, entry):
    """Writes ENTRY onto IMAGE (a bytearray). A discard reads back as zeros
    here, which is one of the things a disk may return for it."""
    if not entry.writes():
        return
    end = entry.offset + entry.length
    if end > len(image):
        raise LogError("entry %d writes past the end of the disk" % entry.index)
    image[entry.offset:end] = entry.data if not entry.flags & DISCARD else bytes(entry.length)


class Piece:
    """The part of a recorded write that falls in one UNIT-sized block of
    the disk: the most a disk is taken to write whole."""

    def __init__(self, entry, offset, data):
        self.entry = entry
        self.offset = offset
        self.data = data

    def __repr__(self):
        return "#%d@%d+%d" % (self.entry.index, self.offset, len(self.data))


def pieces(entry, unit):
    """ENTRY's write cut at every UNIT boundary of the disk."""
    if not entry.writes():
        return []
    data = entry.data if not entry.flags & DISCARD else bytes(entry.length)
    out = []
    at = entry.offset
    while at < entry.offset + entry.length:
        end = min(entry.offset + entry.length, (at // unit + 1) * unit)
        out.append(Piece(entry, at, data[at - entry.offset:end - entry.offset]))
        at = end
    return out


class State:
    """What the disk holds after a cut: the pieces that reached it, in
    record order, and POINT, the number of record entries the cut is taken
    to come after (the marks before it are the events that had happened)."""

    def __init__(self, name, point, applied):
        self.name = name
        self.point = point
        self.applied = applied

    def key(self, entries):
        """What tells states apart: the disk's content and the marks before
        the cut."""
        marks = sum(1 for e in entries[:self.point] if e.flags & MARK)
        return tuple((p.entry.index, p.offset) for p in self.applied), marks


def crash_states(entries, unit, max_open=14):
    """Every state a cut can leave, by the disk model of the record:
      - a cut after each entry: every entry before it reached the disk (a
        flush, a FUA write, each single write, each mark);
      - between two flushes, the disk may have written any part of what was
        not flushed, in any order: each subset of the pieces (UNIT-sized
        blocks) written since the last flush, with the cut just before the
        next flush.
    States that leave the disk the same after the same marks are given
    once. Where more than
    MAX_OPEN pieces are open at a flush, the subsets are those of whole
    entries instead (each entry whole or not at all), and where there are
    more than MAX_OPEN entries too, only the prefixes are given; the count
    of such flush intervals is returned.
    Returns (states, cut_short)."""
    states = []
    seen = set()

    def add(state):
        k = state.key(entries)
        if k not in seen:
            seen.add(k)
            states.append(state)

    done = []  # the pieces of every entry before the cut
    for p in range(len(entries) + 1):
        add(State("after entry %d" % (p - 1) if p else "before any entry", p, list(done)))
        if p < len(entries):
            done += pieces(entries[p], unit)

    cut_short = 0
    base = []
    open_entries = []
    for i, e in enumerate(entries + [Entry(len(entries), 0, 0, FLUSH)]):
        if not e.flags & FLUSH:
            if e.writes():
                open_entries.append(e)
            continue
        # E is a flush (perhaps carrying data, written after the flush):
        # every subset of the open writes may be on the disk without it.
        open_pieces = [pc for oe in open_entries for pc in pieces(oe, unit)]
        if len(open_pieces) <= max_open:
            groups = [[pc] for pc in open_pieces]
        elif len(open_entries) <= max_open:
            groups = [pieces(oe, unit) for oe in open_entries]
            cut_short += 1
        else:
            groups = []
            cut_short += 1
        for n in range(1, len(groups)):
            for chosen in itertools.combinations(range(len(groups)), n):
                applied = base + [pc for g in chosen for pc in groups[g]]
                add(State("before entry %d, with only %s of the writes since the last flush"
                          % (i, ",".join(repr(pc) for g in chosen for pc in groups[g])),
                          i, applied))
        base += open_pieces + pieces(e, unit)
        open_entries = []
    return states, cut_short


def image_of(before, state):
    """The disk BEFORE (bytes) with STATE's pieces written on it."""
    image = bytearray(before)
    for pc in state.applied:
        image[pc.offset:pc.offset + len(pc.data)] = pc.data
    return image


def main(argv):
    if len(argv) < 3 or argv[1] not in ("list", "replay"):
        sys.exit(__doc__)
    with open(argv[2], "rb") as f:
        entries = read_log(f.read())
    if argv[1] == "list":
        for e in entries:
            print(repr(e))
        return
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    count = int(argv[4]) if len(argv) == 5 else len(entries)
    with open(argv[3], "r+b") as f:
        image = bytearray(f.read())
        for e in entries[:count]:
            apply(image, e)
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except LogError as e:
        sys.exit("logwrites.py: " + str(e))
