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

import hashlib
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

    def __init__(self, name, point, applied, durable=None, chosen=None, cut_states=1):
        self.name = name
        self.point = point
        self.applied = applied
        # How it came about: the pieces durable at the cut (a list shared by
        # the states of one cut), those chosen of the open ones, and how
        # many states the cut's open pieces give.
        self.durable = applied if durable is None else durable
        self.chosen = [] if chosen is None else chosen
        self.cut_states = cut_states

    def key(self, entries):
        """What tells states apart: the disk's content and the marks before
        the cut."""
        marks = sum(1 for e in entries[:self.point] if e.flags & MARK)
        return tuple((p.entry.index, p.offset) for p in self.applied), marks


class TooManyOpen(LogError):
    """At some point of the record more blocks may or may not be on the disk
    than can be enumerated: the model cannot be complete there."""


MAX_OPEN = 14


def write_spans(entries, ordered=lambda mark: False):
    """For each write of the record, the span of cuts in which it may or
    may not be on the disk: (entry, issued, durable), cut points counted in
    record entries as State.point is. The write may be on the disk at any
    cut from ISSUED on, and is there at every cut from DURABLE on (None: at
    no cut of the record).

    The target records a write only once a flush after it has completed,
    just before that flush, so its place in the record says nothing of
    when it was issued: a write recorded before a flush may have reached
    the disk at any point after the flush before that one, before the
    marks between the two too. That is the span it is given, with one
    exception: a mark for which ORDERED(text) holds was put by a process
    right after a flush of its own had completed (the last flush before the
    mark), so every write completed before that mark lies before that flush
    in the record, and every write recorded after the mark was issued after
    it. Such a flush is the process's, not the file system's: it makes
    nothing durable here, as if the process had not made it (it is there to
    place the mark). Every other flush makes every write recorded before it
    durable; a FUA write is durable where it is recorded, and a flush's own
    data is written after the flush."""
    is_ordered_flush = set()
    last_flush = None
    for i, e in enumerate(entries):
        if e.flags & FLUSH:
            last_flush = i
        elif e.flags & MARK and ordered(e.mark) and last_flush is not None:
            is_ordered_flush.add(last_flush)
    # Where each open write becomes durable: the next flush that counts.
    next_real = [None] * (len(entries) + 1)
    for i in range(len(entries) - 1, -1, -1):
        e = entries[i]
        real = e.flags & FLUSH and i not in is_ordered_flush
        next_real[i] = i if real else next_real[i + 1]
    spans = []
    since = 0  # the first cut at which a write recorded from here on may be there
    flushed = False
    for i, e in enumerate(entries):
        if e.flags & MARK:
            if ordered(e.mark) and flushed:
                since = i + 1
            continue
        flushed = flushed or bool(e.flags & FLUSH)
        if not e.writes():
            if e.flags & FLUSH:
                since = i + 1
            continue
        if e.flags & FUA:
            # Durable where it is recorded (a flush's own data too).
            spans.append((e, i + 1, i + 1))
        elif e.flags & FLUSH:
            # A flush's own data follows the flush, open until the next.
            after = next_real[i + 1]
            spans.append((e, i + 1, None if after is None else after + 1))
        else:
            durable = next_real[i]
            spans.append((e, since, None if durable is None else durable + 1))
        if e.flags & FLUSH:
            since = i + 1
    return spans


def crash_states(entries, unit, max_open=MAX_OPEN, ordered=lambda mark: False):
    """Every state a cut can leave, by the disk model of write_spans: at each
    cut, every write durable by then is on the disk, and of the writes that
    may or may not be there, any subset of their pieces (UNIT-sized blocks,
    what a disk writes whole), applied in record order. Of the open pieces
    that cover the same bytes, the disk holds the last one that reached it:
    each such group gives its bytes as they were or as one of its pieces
    left them, which is what every subset gives, in fewer states. States
    that leave the disk the same after the same marks are given once.
    Raises TooManyOpen where one cut has more than 2**MAX_OPEN such
    choices: the states are all or none."""
    spans = [(pieces(e, unit), since, durable)
             for e, since, durable in write_spans(entries, ordered)]
    states = []
    seen_states = set()
    seen_cuts = set()
    for c in range(len(entries) + 1):
        durable = [pc for ps, _, d in spans if d is not None and d <= c for pc in ps]
        open_pieces = [pc for ps, since, d in spans if since <= c and (d is None or d > c)
                       for pc in ps]
        marks = sum(1 for e in entries[:c] if e.flags & MARK)
        cut = (tuple(map(id, durable)), tuple(map(id, open_pieces)), marks)
        if cut in seen_cuts:
            continue
        seen_cuts.add(cut)
        groups = {}
        for pc in open_pieces:
            groups.setdefault((pc.offset, len(pc.data)), []).append(pc)
        choices = 1
        for g in groups.values():
            choices *= len(g) + 1
        if choices > 1 << max_open:
            raise TooManyOpen(
                "after entry %d, %d blocks of %d open writes may each be on the disk or not "
                "(%d states), more than the 2**%d checked at one cut"
                % (c - 1, len(groups), len(open_pieces), choices, max_open))
        for pick in itertools.product(*[[None] + g for g in groups.values()]):
            chosen = sorted((pc for pc in pick if pc is not None),
                            key=lambda pc: (pc.entry.index, pc.offset))
            applied = sorted(durable + chosen, key=lambda pc: (pc.entry.index, pc.offset))
            if c == 0:
                name = "before any entry"
            elif len(chosen) == len(open_pieces):
                name = "after entry %d" % (c - 1)
            else:
                name = "after entry %d, with %s of its open writes" % (
                    c - 1, ",".join(map(repr, chosen)) or "none")
            state = State(name, c, applied, durable, chosen, choices)
            k = state.key(entries)
            if k not in seen_states:
                seen_states.add(k)
                states.append(state)
    return states


def image_digest(before, state, base_cache):
    """A digest of the disk BEFORE (bytes) with STATE's pieces written on
    it, the same for two states that leave the same disk, without making
    the disk: what the durable pieces make is kept in BASE_CACHE (a dict)
    for the other states of the same cut."""
    base = base_cache.get(id(state.durable))
    if base is None:
        sectors = {}
        for pc in state.durable:
            for at in range(0, len(pc.data), 512):
                sectors[pc.offset + at] = pc.data[at:at + 512]
        changed = sorted((off, d) for off, d in sectors.items() if before[off:off + 512] != d)
        digest = hashlib.sha1(b"".join(b"%d:" % off + d for off, d in changed)).digest()
        base = base_cache[id(state.durable)] = (sectors, digest, state.durable)
    sectors, digest, _ = base
    top = {}
    for pc in state.chosen:
        for at in range(0, len(pc.data), 512):
            top[pc.offset + at] = pc.data[at:at + 512]
    changed = sorted((off, d) for off, d in top.items()
                     if sectors.get(off, before[off:off + 512]) != d)
    return hashlib.sha1(digest + b"".join(b"%d:" % off + d for off, d in changed)).digest()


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
