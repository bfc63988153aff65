#!/usr/bin/env python3
"""DIAGDB.BIN, the sign's diagnostics database, decoded: per display driver
(DD) its address, its geometry in module controllers (MLCs) and modules, its
communication status and the values the DD last gave for itself, its MLCs
and its modules.

    tools/diagdb.py [--modules] [--words] FILE

prints a DIAGDB.BIN fetched from a sign (tools/signctl TARGET file get
DIAGDB.BIN) in words; tools/signctl TARGET diag fetches and prints it in one
go. Python standard library only.

File layout: a DD count (u16 little-endian), one 55-byte directory entry per
DD, then each DD's data blocks. The status word and the blocks are in the
board's order (most significant byte first); counts and offsets are
little-endian. Every block is a run of 16-bit words whose first word is the
number of words after it; a 32-bit value takes two words, high word first.
0xFFFF (0xFFFFFFFF) means no data and 0x7F7F in a temperature word no
sensor."""
import argparse
import struct
import sys

# The eight block kinds, in the order of each DD's data, and their bytes.
KINDS = ("DD block 0", "DD block 1", "MLC block 0", "MLC block 1", "MLC block 2",
         "module block 0", "module block 1", "module block 2")
SIZES = (130, 108, 60, 66, 14, 64, 62, 24)
ENTRY = 55
# A directory entry after its status word and address: MLC and module
# counts, MLCs wide and high, modules wide and high; then the offsets of
# DD blocks 0 and 1, a field readers ignore, and the first block of each
# MLC and module kind.
ENTRY_COUNTS = "<6H"
ENTRY_OFFSETS = "<2I4x6I"

ANSWERED, ALL_READ, FAIL_MASK = 0x80000000, 0x40000000, 0x3FFFFFFF
NO_DATA16, NO_DATA32, NO_SENSOR = 0xFFFF, 0xFFFFFFFF, 0x7F7F
OVER_TEMPERATURE = 0x0008  # module block 1's status word

# Words that hold temperatures (0x7F7F when there is no sensor), per kind.
TEMPERATURE_WORDS = {0: (8, 9), 1: (3,), 2: (21, 22), 3: (3,), 5: (12, 13), 6: (4, 5, 6, 7, 8)}
# The module temperature the sign's display temperature is the mean of.
MODULE_TEMPERATURE = (6, 4)


class Unreadable(ValueError):
    """Not a DIAGDB.BIN: too short, or offsets outside the file."""


def entry(address, counts, offsets, status=0):
    """A 55-byte directory entry: address (position, face, 0), counts
    (MLCs, modules, MLCs wide and high, modules wide and high), offsets (the
    eight kinds' first blocks, DD blocks first)."""
    return (struct.pack(">I", status) + bytes(address) + struct.pack(ENTRY_COUNTS, *counts)
            + struct.pack("<2I", *offsets[:2]) + bytes(4) + struct.pack("<6I", *offsets[2:]))


class Block:
    """One data block: its words, and the values in them."""

    def __init__(self, kind, data):
        self.kind = kind
        self.words = struct.unpack(">%dH" % (len(data) // 2), data)

    def word(self, w):
        """The 16-bit word w, or None for no data."""
        v = self.words[w]
        return None if v == NO_DATA16 else v

    def long(self, w):
        """The 32-bit value at words w and w + 1, or None for no data."""
        v = self.words[w] << 16 | self.words[w + 1]
        return None if v == NO_DATA32 else v

    def temperatures(self):
        """(word, degrees or None without a sensor) of its temperature words."""
        return [(w, None if self.words[w] == NO_SENSOR else self.words[w]) for w in TEMPERATURE_WORDS.get(self.kind, ())]


class DD:
    def __init__(self, data, n):
        at = 2 + ENTRY * n
        if len(data) < at + ENTRY:
            raise Unreadable(f"DD {n}'s directory entry passes the end of the file")
        self.index = n
        self.status = struct.unpack_from(">I", data, at)[0]
        self.position, self.face, self.sign = data[at + 4:at + 7]
        (self.mlcs, self.modules, self.mlcs_wide, self.mlcs_high, self.modules_wide,
         self.modules_high) = struct.unpack_from(ENTRY_COUNTS, data, at + 7)
        offsets = struct.unpack_from(ENTRY_OFFSETS, data, at + 19)
        counts = (1, 1, self.mlcs, self.mlcs, self.mlcs, self.modules, self.modules, self.modules)
        self.blocks = []
        for kind, (first, count) in enumerate(zip(offsets, counts)):
            end = first + SIZES[kind] * count
            if end > len(data):
                raise Unreadable(f"DD {n}'s {KINDS[kind]}s pass the end of the file ({end:,} of {len(data):,} bytes)")
            self.blocks.append([Block(kind, data[first + SIZES[kind] * i:first + SIZES[kind] * (i + 1)])
                                for i in range(count)])

    @property
    def answered(self):
        return bool(self.status & ANSWERED)

    @property
    def all_read(self):
        return bool(self.status & ALL_READ)

    @property
    def failed_passes(self):
        return self.status & FAIL_MASK

    def mlc(self, i):
        return [self.blocks[k][i] for k in (2, 3, 4)]

    def module(self, i):
        return [self.blocks[k][i] for k in (5, 6, 7)]


def parse(data):
    """The DDs of a DIAGDB.BIN."""
    if len(data) < 2:
        raise Unreadable("shorter than its DD count")
    return [DD(data, n) for n in range(struct.unpack_from("<H", data)[0])]


def value(v, unit=""):
    return "no data" if v is None else f"{v:,}{unit}"


def temperature_words(block):
    shown = [f"word {w}: {'no sensor' if t is None else f'{t} C'}" for w, t in block.temperatures()]
    return ", ".join(shown)


def counters(block, words):
    return ", ".join(value(block.long(w)) for w in words)


def describe(dds, modules=False, words=False):
    """The lines that print a database: per DD, per MLC and (modules=True)
    per module; words=True adds every block's words in hexadecimal."""
    out = []
    if not dds:
        return ["no display drivers in the database"]
    for dd in dds:
        out.append(f"DD {dd.index}: face {dd.face}, position {dd.position}; {dd.mlcs} MLCs "
                   f"({dd.mlcs_wide} wide, {dd.mlcs_high} high), {dd.modules} modules "
                   f"({dd.modules_wide} wide, {dd.modules_high} high)")
        talk = "answered" if dd.answered else "did not answer"
        read = "every request read" if dd.all_read else "not every request read"
        out.append(f"  communication: {talk} the last pass, {read}; {dd.failed_passes:,} failed passes")
        b0, b1 = dd.blocks[0][0], dd.blocks[1][0]
        out.append(f"  time since reset {value(b1.long(4))}; display-data counters {counters(b1, (26, 30, 32))}")
        out.append(f"  temperatures: {temperature_words(b0)}; {temperature_words(b1)}")
        for m in range(dd.mlcs):
            b0, b1, _ = dd.mlc(m)
            out.append(f"  MLC {m}: time since reset {value(b1.long(4))}; display-data counters "
                       f"{counters(b1, (26, 28, 30))}; temperatures: {temperature_words(b0)}; {temperature_words(b1)}")
        reported = [t for i in range(dd.modules) if (t := dd.module(i)[1].temperatures()[0][1]) is not None]
        hot = sum(1 for i in range(dd.modules) if (dd.module(i)[1].word(3) or 0) & OVER_TEMPERATURE)
        if reported:
            mean = sum(reported) // len(reported)
            out.append(f"  modules: {len(reported)} of {dd.modules} report a temperature: {min(reported)} to "
                       f"{max(reported)} C, mean {mean} C ({mean * 9 // 5 + 32} F); {hot} over temperature")
        else:
            out.append(f"  modules: none of {dd.modules} reports a temperature; {hot} over temperature")
        for i in range(dd.modules if modules else 0):
            _, b1, b2 = dd.module(i)
            status = b1.word(3)
            flag = "" if status is None or not status & OVER_TEMPERATURE else " (over temperature)"
            state = "no data" if status is None else f"0x{status:04X}{flag}"
            out.append(f"  module {i} (row {i // max(dd.modules_wide, 1)}, column {i % max(dd.modules_wide, 1)}): "
                       f"temperature {'no sensor' if b1.words[4] == NO_SENSOR else f'{b1.words[4]} C'}, "
                       f"status {state}, display data {value(b2.long(10))}, diagnostic data {value(b2.long(2))}")
        if words:
            for kind, blocks in enumerate(dd.blocks):
                for i, b in enumerate(blocks):
                    name = KINDS[kind] if kind < 2 else f"{KINDS[kind]} of {'MLC' if kind < 5 else 'module'} {i}"
                    out.append(f"  {name}: " + " ".join("%04X" % w for w in b.words))
    return out


def main(argv):
    p = argparse.ArgumentParser(prog="diagdb.py", description="Print a DIAGDB.BIN in words.")
    p.add_argument("file", help="a DIAGDB.BIN fetched from a sign")
    p.add_argument("--modules", action="store_true", help="a line per module, not only their summary")
    p.add_argument("--words", action="store_true", help="every block's words too, in hexadecimal")
    a = p.parse_args(argv)
    try:
        with open(a.file, "rb") as f:
            dds = parse(f.read())
    except (OSError, Unreadable) as e:
        print(f"diagdb.py: {a.file}: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 1
    print("\n".join(describe(dds, a.modules, a.words)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
