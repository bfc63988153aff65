#!/usr/bin/env python3
"""Holds the firmware's reading of font files and message images against
this script's own reading of the same bytes, made here from the layouts:

- a 23-row font: glyphs are columns of ceil(23 / 8) = 3 bytes, bit 0 of the
  first byte the top row; a glyph's width is its size divided by 3; a
  truncated file gives the first internal font;
- images of each depth: 1, 2 and 3 bits packed most significant first (depth
  3 in bits 6-4 and 2-0), 6 and 8 one byte, 15 two bytes a pixel; zlib images
  inflate to their source byte for byte.

usage: display_check.py DISPLAY_PROBE
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

PROBE = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def probe(kind, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([PROBE, kind, path], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    return out.splitlines()


def font_file(height, vsep, hsep, glyphs):
    """glyphs: {code: list of columns, each a list of height 0/1} plus
    optional spare bytes: {code: (columns, extra)}."""
    high = (height + 7) // 8
    head = bytearray(432)
    head[1:5] = b"R7Q2"
    head[5:7] = b"\x06\x01"
    head[80:87] = b"Test 23"
    head[144:153] = b"PROBE.FNT"
    head[160], head[161], head[162] = height, vsep, hsep
    body = bytearray()
    for code in range(256):
        if code not in glyphs:
            continue
        cols, extra = glyphs[code]
        g = bytearray()
        for col in cols:
            for b in range(high):
                v = 0
                for bit in range(8):
                    y = b * 8 + bit
                    if y < height and col[y]:
                        v |= 1 << bit
                g.append(v)
        g += bytes(extra)
        head[176 + code] = len(g)
        body += g
    return bytes(head + body)


def fonts():
    rnd = random.Random(23)
    height = 23
    glyphs = {}
    for code in [32, 48, 65, 66, 120, 200, 248]:
        width = rnd.randint(1, 15)
        glyphs[code] = ([[rnd.randint(0, 1) for _ in range(height)] for _ in range(width)], 0)
    # A 45-byte glyph is 15 columns; a spare byte after whole columns is no column.
    glyphs[90] = ([[1] * height for _ in range(15)], 0)
    glyphs[91] = ([[y % 2 for y in range(height)] for _ in range(4)], 1)
    data = font_file(height, 2, 3, glyphs)
    lines = probe("font", data)
    check(lines[0] == "PROBE.FNT 23 2 3", "font header: %r" % lines[0])
    got = {int(l.split()[0]): l.split()[1:] for l in lines[1:]}
    check(sorted(got) == sorted(glyphs), "font codes %r" % sorted(got))
    for code, (cols, extra) in glyphs.items():
        width = (len(cols) * 3 + extra) // 3
        bits = "".join("1" if cols[x][y] else "0" for x in range(width) for y in range(height))
        check(got.get(code) == [str(width), bits], "glyph %d: width %s" % (code, got.get(code, ["?"])[0]))
    check(got.get(90, ["0"])[0] == "15", "45 bytes make 15 columns")
    lines = probe("font", data[:300])
    check(lines[0].startswith("07X04_1.FNT 7 1 1"), "a 300-byte font gives the first internal font: %r" % lines[0])


def unpack(bits, data):
    out = []
    for b in data:
        if bits == 1:
            out += [(b >> (7 - i)) & 1 for i in range(8)]
        elif bits == 2:
            out += [(b >> (6 - 2 * i)) & 3 for i in range(4)]
        else:
            out += [(b >> 4) & 7, b & 7]
    return bytes(out)


def header(h, w, bc, opt, ident, length):
    return ('<IM h="%d" w="%d" bc="%d" opt="%d" id="%s" len="%d"/>' % (h, w, bc, opt, ident, length)).encode()


def images():
    rnd = random.Random(8)
    cases = []  # (id, h, w, bc, opt, stored bytes, expected pixels or None)
    cases.append(("d1ex", 2, 8, 1, 0, bytes([0xA5, 0x0F]), bytes([1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1])))
    for bc, ppb in ((1, 8), (2, 4), (3, 2)):
        w, h = 16, 5
        src = bytes(rnd.randrange(256) for _ in range(w * h // ppb))
        cases.append(("p%d" % bc, h, w, bc, 0, src, unpack(bc, src)))
        cases.append(("z%d" % bc, h, w, bc, 1, zlib.compress(src), unpack(bc, src)))
    for bc, bpp in ((6, 1), (8, 1), (15, 2)):
        w, h = 37, 11
        src = bytes(rnd.randrange(64 if bc == 6 else 256) for _ in range(w * h * bpp))
        cases.append(("r%d" % bc, h, w, bc, 0, src, src))
        cases.append(("z%d" % bc, h, w, bc, 1, zlib.compress(src, 9), src))
    # A large picture, compressed, of a whole 200 x 400 slot at 15 bits.
    big = bytes(rnd.randrange(4) for _ in range(400 * 200 * 2))
    cases.append(("big", 200, 400, 15, 1, zlib.compress(big), big))
    markup = b"<MS><FR>" + b"".join(b'<WD im="%s"></WD>' % c[0].encode() for c in cases[:10]) + b"</FR></MS>"
    tail = b"".join(header(c[1], c[2], c[3], c[4], c[0], len(c[5])) + c[5] for c in cases)
    lines = probe("images", markup + tail)
    check(len(lines) == 10, "ten windows, %d lines" % len(lines))
    for c, line in zip(cases, lines):
        ident, h, w, bc, opt, stored, expect = c
        bpp = 2 if bc == 15 else 1
        want = "%s %d %d %d %s" % (ident, w, h, bpp, expect.hex())
        check(line == want, "image %s: %s" % (ident, line[:80]))
    # The eleventh and later distinct images of a frame are missing; the
    # big image in a frame of its own is whole.
    markup = b'<MS><FR><WD im="big"></WD></FR></MS>'
    lines = probe("images", markup + tail)
    check(lines == ["big 400 200 2 " + big.hex()], "the whole 200 x 400 image")


fonts()
images()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("display_check: fonts and images agree")
