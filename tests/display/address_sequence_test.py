#!/usr/bin/env python3
"""The whole board from outside: with the sign address switch at 0 the sign
runs the automatic test-pattern sequence from its first redraw, each pattern
in red, green and blue in turn (16 x 64 at 24 bits, 30 frames a second, boot
screens off), as the faces kept in the --frames folder show.

usage: address_sequence_test.py path/to/signfw
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
import struct

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform"))
import card_config_boot_test as board  # noqa: E402
import message_boot_test as faces  # noqa: E402

LIMIT = 240.0  # seconds; only a hung board ever reaches it
ROWS, COLUMNS = 16, 64
CONFIG = ('<CFG type="%dX%dRGB16M.YVK.Z5" ds="Z6 Display" rfr="30" bseq="OFF" mode="0">\r\n'
          '<ADDR sw="0" ip="" msk="" gtw=""/>\r\n</CFG>' % (ROWS, COLUMNS)).encode()
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)


def pattern(p, colour):
    """Patterns 1-6 as drawn from the description: rows of RGB triples."""
    lit = {1: lambda x, y: x % 2 == 0, 2: lambda x, y: x % 2 == 1, 3: lambda x, y: y % 2 == 0,
           4: lambda x, y: y % 2 == 1, 5: lambda x, y: (x + y) % 2 == 0, 6: lambda x, y: (x + y) % 2 == 1}[p]
    return tuple(tuple(colour if lit(x, y) else (0, 0, 0) for x in range(COLUMNS - 2)) for y in range(ROWS))


def picture(path):
    """The face as RGB triples, without the heartbeat's last two columns."""
    return tuple(tuple(tuple(r[x * 3:x * 3 + 3]) for x in range(len(r) // 3 - 2)) for r in faces.png_rows(path))


class AddressSequence(unittest.TestCase):
    def test_each_pattern_in_each_colour_from_the_first_redraw(self):
        expect = [pattern(p, c) for p in range(1, 7) for c in (RED, GREEN, BLUE)]
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            board.seed_data(data)
            b = board.Board(data)
            b.run(1)  # makes the card
            b.mcopy("CONFIG.XML", CONFIG)
            b.run(2)  # the card's configuration is taken with one restart
            frames = os.path.join(tmp, "frames")
            os.makedirs(frames)
            proc = subprocess.Popen(
                [board.SIGNFW, "--data", data, "--frames", frames, "--address", "0", "--console", "none",
                 "--uart0", "none", "--uart1", "none", "--port-map", "3001=%d" % board.free_port()],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=data)
            shown, read, deadline = [], set(), time.monotonic() + LIMIT
            try:
                while time.monotonic() < deadline and len(shown) < len(expect):
                    for name in sorted(os.listdir(frames)):
                        if name in read or not name.endswith(".png"):
                            continue
                        try:
                            pic = picture(os.path.join(frames, name))
                        except (OSError, zlib.error, struct.error, IndexError):
                            continue  # still being written
                        read.add(name)
                        dark = not any(any(px) for row in pic for px in row)
                        if not dark and (not shown or shown[-1] != pic):
                            shown.append(pic)
                    time.sleep(0.2)
            finally:
                board.Board.stop(proc)
        names = {e: "pattern %d %s" % (i // 3 + 1, ("red", "green", "blue")[i % 3]) for i, e in enumerate(expect)}
        seen = [names.get(s, "something else") for s in shown[:len(expect)]]
        self.assertEqual(seen, [names[e] for e in expect])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
