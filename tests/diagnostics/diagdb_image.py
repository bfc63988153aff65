#!/usr/bin/env python3
"""DIAGDB.BIN as the diagnostics database's file format describes it, built
from a display layout (faces, DDs per face, each DD's size and MLC rows and
columns) and the module size, with every block at its default contents.

Usage: diagdb_image.py FIXTURE OUT   (FIXTURE: empty, one, factory)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from diagdb import SIZES, entry  # noqa: E402  (the one description of the file's layout)

F, Z, S = 0xFFFF, 0x0000, 0x7F7F
# Default words of the eight block kinds, as (count, word) runs.
DEFAULTS = [
    [(1, 0x0040), (5, F), (2, Z), (2, S), (7, F), (4, Z), (1, F), (1, Z), (42, F)],           # DD 0
    [(1, 0x0035), (2, Z), (1, S), (3, Z), (2, F), (1, Z), (2, F), (2, Z), (6, F), (1, Z), (33, F)],  # DD 1
    [(1, 0x001D), (20, F), (2, S), (5, Z), (1, F), (1, Z)],                                   # MLC 0
    [(1, 0x0020), (2, Z), (1, S), (3, Z), (2, F), (1, Z), (10, F), (1, Z), (12, F)],          # MLC 1
    [(1, 0x0006), (1, Z), (4, F), (1, Z)],                                                    # MLC 2
    [(1, 0x001F), (5, F), (1, Z), (5, F), (2, S), (14, F), (1, Z), (3, F)],                   # module 0
    [(1, 0x001E), (3, Z), (5, S), (3, F), (6, Z), (13, F)],                                   # module 1
    [(1, 0x000B), (1, Z), (4, F), (3, Z), (1, 0x000B), (2, F)],                               # module 2
]


def block(kind):
    words = [w for n, w in DEFAULTS[kind] for _ in range(n)]
    data = struct.pack(">%dH" % len(words), *words)
    assert len(data) == SIZES[kind] and words[0] == len(words) - 1
    return data


def image(faces, positions, module_w, module_h):
    """positions: per DD position (height, width, [row heights], [column widths])."""
    dds = []
    for f in range(faces):
        for p, (h, w, rows, cols) in enumerate(positions):
            wide, high = len([c for c in cols if c]), len([r for r in rows if r])
            mw = -(-w // module_w) if module_w else 0
            mh = -(-h // module_h) if module_h else 0
            dds.append(((p, f, 0), wide * high, mw * mh, wide, high, mw, mh))
    n = len(dds)
    head = struct.pack("<H", n)
    data = b""
    at = 2 + 55 * n
    for (addr, mlcs, mods, wide, high, mw, mh) in dds:
        counts = [1, 1, mlcs, mlcs, mlcs, mods, mods, mods]
        offsets = []
        for kind in range(8):
            offsets.append(at + len(data))
            data += block(kind) * counts[kind]
        head += entry(addr, (mlcs, mods, wide, high, mw, mh), offsets)
    return head + data


FACTORY = [(176, 624, [64, 16, 64, 32], [320, 304])]
FIXTURES = {
    "empty": (0, [], 16, 16),
    # One DD of one MLC and two modules.
    "one": (1, [(16, 32, [16], [32])], 16, 16),
    "factory": (1, FACTORY, 16, 16),
}

if __name__ == "__main__":
    data = image(*FIXTURES[sys.argv[1]])
    with open(sys.argv[2], "wb") as f:
        f.write(data)
