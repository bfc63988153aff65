#!/usr/bin/env python3
"""Checks the display driver's memory maps and the board's face against a
reference of their own.

Runs face_probe (argument 1) into a temporary folder, then
- for each memory-map code, re-orders the probe's image as the code says
  and compares the bytes with the frame memory the DMA filled;
- reads back each face.png the board wrote and compares it pixel for pixel
  with the picture that was sent.
Exit status 0 when everything matches.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def raised(n, limit):
    return n + 1 if n % 2 and n <= limit else n


def groups(code, rows):
    """(group size, group count, order of the groups) of a re-ordering code."""
    if code == 1:
        g, n = 8, raised(-(-rows // 8), 15)
    elif code == 2:
        g, n = 4, -(-rows // 4)
    elif code == 3:
        g, n = 16, raised(-(-rows // 16), 7)
    elif code == 4:
        g, n = 24, raised(rows // 24, 7)
    elif code == 5:
        g, n = 7, raised(rows // 7, 15)
        return g, n, list(range(0, n, 2)) + list(range(1, n, 2))
    else:
        return None
    return g, n, list(range(n))


def reference(image, rows, columns, bpp, code):
    if 6 <= code <= 8:
        return b""
    layout = groups(code, rows)
    if layout is None:
        return bytes(image[: rows * columns * bpp])
    g, _, order = layout
    out = bytearray()
    for r0 in range(g):
        for c in range(columns):
            for k in order:
                row = g * k + r0
                out.append(image[row * columns + c] if row < rows else 0)
    return bytes(out)


def read_png(path):
    """8-bit RGB PNG -> (width, height, rows of bytes)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "expected 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def expected_rgb(pixel, depth):
    if depth == 24:  # bits 23-16 red, 15-8 green, 7-0 blue; low byte first
        return pixel[2], pixel[1], pixel[0]
    v = pixel[0]  # depth 8: red level in bits 7-4, green in 3-0
    return (v >> 4) * 255 // 15, (v & 15) * 255 // 15, 0


def main():
    probe = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="signfw-faces-") as out:
        subprocess.run([probe, out, "2026"], check=True)
        for code in (0, 1, 2, 3, 4, 5, 9):
            base = os.path.join(out, f"map{code}")
            rows, columns, bpp, _ = map(int, open(base + ".txt").read().split())
            image = open(base + ".image", "rb").read()
            frame = open(base + ".frame", "rb").read()
            want = reference(image, rows, columns, bpp, code)
            # The transfer moves whole words: up to three bytes after the data.
            if frame[: len(want)] != want or len(frame) != (len(want) + 3) // 4 * 4:
                print(f"code {code}: frame memory differs ({rows}x{columns}, {len(frame)} vs {len(want)} bytes)")
                failures += 1
            else:
                print(f"code {code}: {rows}x{columns}, {len(want)} bytes match")
        for depth in (24, 8):
            base = os.path.join(out, f"face{depth}")
            rows, columns, _ = map(int, open(base + ".txt").read().split())
            image = open(base + ".image", "rb").read()
            width, height, png = read_png(os.path.join(base, "face.png"))
            bpp = (depth + 7) // 8
            bad = 0
            if (width, height) != (columns, rows):
                bad = 1
            else:
                for y in range(rows):
                    for x in range(columns):
                        i = (y * columns + x) * bpp
                        if tuple(png[y][x * 3:x * 3 + 3]) != expected_rgb(image[i:i + bpp], depth):
                            bad += 1
            if bad:
                print(f"face at depth {depth}: {bad} pixels differ")
                failures += 1
            else:
                print(f"face at depth {depth}: {columns}x{rows} pixels match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
