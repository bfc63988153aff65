#!/usr/bin/env python3
"""Message images of every depth a message carries (1, 2, 3, 6, 8 and 15
bits) shown on the factory sign (24 bits a pixel), read back from face.png
pixel for pixel against a reference written here: levels widened to 8 bits
by shifting, on-bits to full channels.

usage: image_depths_face_test.py path/to/signfw path/to/examples/hello
"""
import os
import random
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402
from message_boot_test import card_message, watch_face  # noqa: E402

EXAMPLE = None
W, H = 24, 6        # each image; the images sit side by side, 4 columns apart
KEY8, KEY16 = 133, 0x2104  # transparent pixels; left out of the pictures


def pack(bits, pixels):
    """1-3 bit pixels as a message stores them, first pixel in the high bits."""
    per = {1: 8, 2: 4, 3: 2}[bits]
    shift = {1: 1, 2: 2, 3: 4}[bits]
    out = bytearray()
    for i in range(0, len(pixels), per):
        b = 0
        for n, p in enumerate(pixels[i:i + per]):
            b |= p << (8 - shift * (n + 1))
        out.append(b)
    return bytes(out)


def to_rgb(bits, value):
    """One source pixel as the 24-bit face shows it."""
    if bits <= 3:
        return tuple(255 if value & m else 0 for m in (1, 2, 4))
    if bits == 6:
        return ((value & 0x3F) << 2, 0, 0)
    if bits == 8:
        return ((value >> 4) << 4, (value & 0x0F) << 4, 0)
    red = ((value >> 9) & 0x3E) | (value >> 15)
    return (red << 2, ((value >> 5) & 0x1F) << 3, (value & 0x1F) << 3)


def picture(bits, rnd):
    """(stored bytes, source pixel values)."""
    n = W * H
    if bits <= 3:
        values = [rnd.randrange(1 << bits) for _ in range(n)]
        return pack(bits, values), values
    if bits == 6:
        values = [rnd.randrange(64) for _ in range(n)]
        return bytes(values), values
    if bits == 8:
        values = [v for v in (rnd.randrange(256) for _ in range(4 * n)) if v != KEY8][:n]
        return bytes(values), values
    values = []
    while len(values) < n:
        v = rnd.randrange(65536)
        # The key is the two stored bytes read high byte first.
        if ((v & 0xFF) << 8 | v >> 8) != KEY16:
            values.append(v)
    return b"".join(struct.pack("<H", v) for v in values), values


def message(cases):
    windows = b"".join(b'<WD x="%d" y="0" w="%d" h="%d" im="d%d"></WD>' % (i * (W + 4), W, H, bits)
                       for i, (bits, _, _) in enumerate(cases))
    markup = b'<MS><FR ht="600">' + windows + b"</FR></MS>"
    images = b"".join(b'<IM h="%d" w="%d" bc="%d" opt="1" id="d%d" len="%d"/>' % (H, W, bits, bits, len(z)) + z
                      for bits, z in ((bits, zlib.compress(stored)) for bits, stored, _ in cases))
    return markup + images


class ImageDepths(unittest.TestCase):
    def test_every_image_depth_reaches_the_24_bit_face(self):
        rnd = random.Random(24)
        cases = [(bits, *picture(bits, rnd)) for bits in (1, 2, 3, 6, 8, 15)]
        want = {}
        for i, (bits, _, values) in enumerate(cases):
            for y in range(H):
                for x in range(W):
                    want[(i * (W + 4) + x, y)] = to_rgb(bits, values[y * W + x])
        got = {}

        def shown(rows):
            got.update({p: tuple(rows[p[1]][p[0] * 3:p[0] * 3 + 3]) for p in want})
            return got == want

        with tempfile.TemporaryDirectory() as tmp:
            b = card_message(tmp, EXAMPLE, "DEPTHS.Z5M", message(cases))
            watch_face(b.data, shown)
            for i, (bits, _, _) in enumerate(cases):
                with self.subTest(bits=bits):
                    wrong = [(p, got.get(p), v) for p, v in want.items()
                             if i * (W + 4) <= p[0] < (i + 1) * (W + 4) and got.get(p) != v]
                    self.assertEqual([], wrong[:5], "%d of %d pixels differ" % (len(wrong), W * H))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
