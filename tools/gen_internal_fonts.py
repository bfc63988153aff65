#!/usr/bin/env python3
"""Builds the thirteen fonts the firmware carries, as .FNT images in a C++
source of constant arrays, from the X11 "misc-fixed" bitmap fonts (public
domain) that Debian ships in xfonts-base.

usage: gen_internal_fonts.py OUTPUT.cpp [FONT_DIR]

A .FNT image: byte 0 is 0, 1-4 "R7Q2", 5-6 0x06 0x01, 80-143 the description,
144-159 the name, 160 the height, 161 the vertical and 162 the horizontal
separator, 176-431 the byte size of each code's glyph, then the glyphs in code
order. A glyph is a run of columns, each ceil(height / 8) bytes, bit 0 of the
first byte the top row.
"""
import gzip
import os
import struct
import sys

FONT_DIR = "/usr/share/fonts/X11/misc"

# Text fonts carry 149 glyphs: printable ASCII and the Latin-1 letters from
# 192 to 248 but for the multiplication and division signs and thorn.
TEXT_CODES = list(range(32, 127)) + [c for c in range(192, 249) if c not in (215, 222, 247)]
GRAPH_CODES = list(range(32, 126))
assert len(TEXT_CODES) == 149 and len(GRAPH_CODES) == 94

# name, height, vertical and horizontal separators, how the glyphs are made:
# (source file, "prop" trims each glyph to its ink, "fixed" keeps the cell at
# the given width, "bold" ORs each column into the next, scale (x, y)).
FONTS = [
    ("07X04_1.FNT", 7, 1, 1, ("5x7-ISO8859-1", "prop", 4, False, (1, 1))),
    ("07X06_2.FNT", 7, 1, 1, ("5x7-ISO8859-1", "prop", 6, True, (1, 1))),
    ("FW07X5_1.FNT", 7, 1, 1, ("5x7-ISO8859-1", "fixed", 5, False, (1, 1))),
    ("07GRAPH.FNT", 7, 0, 0, None),
    ("08X06_2.FNT", 8, 1, 1, ("5x8-ISO8859-1", "prop", 6, True, (1, 1))),
    ("08X04_1.FNT", 8, 1, 1, ("5x8-ISO8859-1", "prop", 4, False, (1, 1))),
    ("FW08X5_1.FNT", 8, 1, 1, ("5x8-ISO8859-1", "fixed", 5, False, (1, 1))),
    ("15X08_2.FNT", 15, 1, 1, ("9x15B-ISO8859-1", "prop", 8, False, (1, 1))),
    ("15GRAPH.FNT", 15, 0, 0, None),
    ("16X08_2.FNT", 16, 1, 1, ("7x14B-ISO8859-1", "prop", 8, True, (1, 1))),
    ("KEB23X15.FNT", 23, 2, 2, ("12x24", "prop", 15, True, (1, 1))),
    ("KEB31X13.FNT", 31, 2, 2, ("10x20-ISO8859-1", "prop", 13, False, (4, 3))),
    ("FW15X9_2.FNT", 15, 1, 1, ("9x15B-ISO8859-1", "fixed", 9, False, (1, 1))),
]

PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS, PCF_BDF_ACCELERATORS, PCF_ACCELERATORS = 4, 8, 32, 256, 2


class Pcf:
    """The glyph cells of a PCF font: {code: (rows of 0/1 lists)}, with the
    font's ascent and descent."""

    def __init__(self, path):
        with gzip.open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x01fcp":
            raise ValueError(path + ": not a PCF font")
        (count,) = struct.unpack_from("<i", self.data, 4)
        self.tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from("<iiii", self.data, 8 + 16 * i)
            self.tables[t] = (fmt, off)
        self._accelerators()
        self._metrics()
        self._bitmaps()
        self._encodings()

    def _table(self, t):
        fmt, off = self.tables[t]
        (fmt2,) = struct.unpack_from("<i", self.data, off)
        return fmt2, off + 4, ">" if fmt2 & 4 else "<"

    def _accelerators(self):
        t = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        fmt, at, e = self._table(t)
        self.ascent, self.descent = struct.unpack_from(e + "ii", self.data, at + 8)

    def _metrics(self):
        fmt, at, e = self._table(PCF_METRICS)
        self.metrics = []
        if fmt & 0x100:
            (n,) = struct.unpack_from(e + "h", self.data, at)
            at += 2
            for i in range(n):
                b = self.data[at + 5 * i:at + 5 * i + 5]
                self.metrics.append(tuple(x - 0x80 for x in b))
        else:
            (n,) = struct.unpack_from(e + "i", self.data, at)
            at += 4
            for i in range(n):
                self.metrics.append(struct.unpack_from(e + "hhhhh", self.data, at + 12 * i))

    def _bitmaps(self):
        fmt, at, e = self._table(PCF_BITMAPS)
        (n,) = struct.unpack_from(e + "i", self.data, at)
        offsets = struct.unpack_from(e + "%di" % n, self.data, at + 4)
        data_at = at + 4 + 4 * n + 16
        pad = 1 << (fmt & 3)
        msb_bits = bool(fmt & 8)
        self.glyphs = []
        for i in range(n):
            left, right, width, asc, desc = self.metrics[i]
            w = right - left
            row_bytes = ((w + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for r in range(asc + desc):
                base = data_at + offsets[i] + r * row_bytes
                row = []
                for x in range(w):
                    byte = self.data[base + x // 8]
                    bit = (byte >> (7 - x % 8)) & 1 if msb_bits else (byte >> (x % 8)) & 1
                    row.append(bit)
                rows.append(row)
            self.glyphs.append(rows)

    def _encodings(self):
        fmt, at, e = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, default = struct.unpack_from(e + "hhhhh", self.data, at)
        at += 10
        self.index = {}
        cols = max2 - min2 + 1
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                (g,) = struct.unpack_from(e + "H", self.data, at + 2 * ((b1 - min1) * cols + (b2 - min2)))
                if g != 0xFFFF:
                    self.index[(b1 << 8) | b2] = g

    def cell(self, code):
        """The glyph in its font cell: ascent + descent rows, advance columns."""
        g = self.index.get(code)
        if g is None:
            return None
        left, right, width, asc, desc = self.metrics[g]
        h = self.ascent + self.descent
        cols = max(width, right)
        grid = [[0] * cols for _ in range(h)]
        for r, row in enumerate(self.glyphs[g]):
            y = self.ascent - asc + r
            for x, bit in enumerate(row):
                cx = left + x
                if bit and 0 <= y < h and 0 <= cx < cols:
                    grid[y][cx] = 1
        return grid


def fit_rows(grid, height):
    """Crops or pads a cell to height rows: blank rows go first, then the
    bottom ones; padding goes on top so the baseline stays at the bottom."""
    rows = [list(r) for r in grid]
    while len(rows) > height and not any(rows[0]):
        rows.pop(0)
    while len(rows) > height:
        rows.pop()
    width = len(rows[0]) if rows else 0
    while len(rows) < height:
        rows.insert(0, [0] * width)
    return rows


def scale(grid, sx, sy):
    """Scales a cell by sx / 3 across (sx in thirds) and sy / 2 down (sy in
    halves) by nearest neighbour: 4/3 wide and 3/2 high for the 31-row font."""
    if (sx, sy) == (1, 1):
        return grid
    h = len(grid)
    w = len(grid[0]) if h else 0
    nh, nw = h * sy // 2, w * sx // 3
    return [[grid[r * 2 // sy][c * 3 // sx] for c in range(nw)] for r in range(nh)]


def columns_of(rows):
    h = len(rows)
    w = len(rows[0]) if h else 0
    return [[rows[y][x] for y in range(h)] for x in range(w)]


def text_glyph(pcf, code, height, kind, width, bold, sc):
    grid = pcf.cell(code)
    if grid is None:
        grid = pcf.cell(ord("?"))
    grid = scale(grid, *sc)
    rows = fit_rows(grid, height)
    cols = columns_of(rows)
    if bold:
        cols = [[a | b for a, b in zip(c, p)] for c, p in zip(cols + [[0] * height], [[0] * height] + cols)]
    if kind == "fixed":
        cols = (cols + [[0] * height] * width)[:width]
        return cols
    ink = [i for i, c in enumerate(cols) if any(c)]
    if not ink:  # the space: half the nominal width
        return [[0] * height] * max(1, (width + 1) // 2)
    cols = cols[ink[0]:ink[-1] + 1]
    return cols[:width + 1]


def graph_glyph(code, height):
    """Graphic fonts: code 32 + n is a bar n % height + 1 rows high, standing
    on the bottom row, 1 + n // height columns wide."""
    n = code - 32
    rows = n % height + 1
    width = 1 + n // height
    col = [1 if y >= height - rows else 0 for y in range(height)]
    return [col] * width


def pack(cols, height):
    high = (height + 7) // 8
    out = bytearray()
    for c in cols:
        for b in range(high):
            v = 0
            for bit in range(8):
                y = b * 8 + bit
                if y < height and c[y]:
                    v |= 1 << bit
            out.append(v)
    return bytes(out)


def build(name, height, vsep, hsep, how, font_dir):
    glyphs = {}
    if how is None:
        for code in GRAPH_CODES:
            glyphs[code] = pack(graph_glyph(code, height), height)
        desc = "Graphic %d" % height
    else:
        src, kind, width, bold, sc = how
        pcf = Pcf(os.path.join(font_dir, src + ".pcf.gz"))
        for code in TEXT_CODES:
            glyphs[code] = pack(text_glyph(pcf, code, height, kind, width, bold, sc), height)
        desc = "Fixed %d from misc-fixed %s" % (height, src)
    image = bytearray(432)
    image[1:5] = b"R7Q2"
    image[5:7] = b"\x06\x01"
    d = desc.encode()[:63]
    image[80:80 + len(d)] = d
    n = name.encode()[:16]
    image[144:144 + len(n)] = n
    image[160], image[161], image[162] = height, vsep, hsep
    for code in range(256):
        g = glyphs.get(code, b"")
        assert len(g) <= 255, (name, code)
        image[176 + code] = len(g)
    for code in range(256):
        image += glyphs.get(code, b"")
    return bytes(image)


def main():
    out = sys.argv[1]
    font_dir = sys.argv[2] if len(sys.argv) > 2 else FONT_DIR
    lines = ["// Generated by tools/gen_internal_fonts.py from the misc-fixed fonts: do not edit.",
             '#include "display/internal_fonts.h"', "", "namespace internal_fonts {", "namespace {"]
    for i, (name, height, vsep, hsep, how) in enumerate(FONTS):
        image = build(name, height, vsep, hsep, how, font_dir)
        lines.append("const uint8_t kFont%d[%d] = {" % (i, len(image)))
        for at in range(0, len(image), 24):
            lines.append("  " + ",".join(str(b) for b in image[at:at + 24]) + ",")
        lines.append("};")
    lines.append("}  // namespace")
    lines.append("const char* const kNames[kCount] = {" + ", ".join('"%s"' % f[0] for f in FONTS) + "};")
    lines.append("const uint8_t* const kImages[kCount] = {" + ", ".join("kFont%d" % i for i in range(len(FONTS))) +
                 "};")
    lines.append("}  // namespace internal_fonts")
    text = "\n".join(lines) + "\n"
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
