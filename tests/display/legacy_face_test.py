#!/usr/bin/env python3
"""The whole board from outside: an older generation's host sends a graphic
(.OGR) and control-code messages (.OMS) with the legacy commands over serial
port 1 and runs them; the face (face.png) shows the graphic pixel for pixel
as its three bit planes say, and the text message in its colour. The sign is
configured first (32 x 96 at 24 bits) and started again.

usage: legacy_face_test.py path/to/signfw
"""
import os
import struct
import sys
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
if len(sys.argv) < 2:
    sys.exit(__doc__)
import plr_serial_test as board  # noqa: E402  (takes signfw from the command line)
import message_boot_test as faces  # noqa: E402

LIMIT = float(os.environ.get("FACE_LIMIT", "120"))  # seconds; only a hung board ever reaches it
FF, STX, ETX, ESC = b"\x0c", b"\x02", b"\x03", b"\x1b"
CONFIG = b'<CFG type="32X96RGB16M.YVK.Z5" ds="Z6 Display" rfr="30" bseq="OFF" mode="0">\r\n</CFG>'


def name17(name):
    return name.encode().ljust(17, b"\0")


def colour_of(x, y):
    """The graphic: red, green and blue bits in bands and blocks."""
    return (x // 5 + y // 3) % 8


def planes(rows, columns):
    groups = (rows + 7) // 8
    out = bytearray(3 * columns * groups)
    for x in range(columns):
        for y in range(rows):
            c = colour_of(x, y)
            for p in range(3):
                if c >> p & 1:
                    out[p * columns * groups + x * groups + y // 8] |= 1 << (y % 8)
    return bytes(out)


def face(data):
    """face.png as RGB triples per row, or None while it is being written."""
    try:
        return [[tuple(r[x * 3:x * 3 + 3]) for x in range(len(r) // 3)]
                for r in faces.png_rows(os.path.join(data, "face.png"))]
    except (OSError, zlib.error, struct.error, IndexError):
        return None


class LegacyFace(unittest.TestCase):
    def setUp(self):
        self.tmp = board.DataFolder()
        self.data = self.tmp.name
        self.proc, self.c = board.start_board(self.data)
        self.assertEqual(set(self.c.send_file("CONFIG.XML", CONFIG)), {0})
        board.stop_board(self.proc, self.c)
        self.proc, self.c = board.start_board(self.data)

    def tearDown(self):
        board.stop_board(self.proc, self.c)
        self.tmp.cleanup()

    def cmd(self, data):
        r = self.c.ext(bytes(data))
        self.assertIsNotNone(r, data[:1])
        return r

    def send(self, command, name, content, block_size=200):
        blocks = max(1, (len(content) + block_size - 1) // block_size)
        head = bytes([command, 0]) + name17(name) + bytes(6) + struct.pack("<HHI", blocks, block_size, len(content))
        st = [self.cmd(head)[1]]
        for b in range(1, blocks + 1):
            part = content[(b - 1) * block_size:b * block_size]
            st.append(self.cmd(bytes([3, 0]) + struct.pack("<H", b) + bytes(4) + part)[1])
        self.assertEqual(set(st), {0}, name)

    def run_only(self, name):
        self.assertEqual(self.cmd([15])[1], 0)  # blank sign: the playlist emptied
        self.assertEqual(self.cmd(bytes([6, 0]) + name17(name) + bytes([0, 0]))[1], 0)

    def wait_face(self, good):
        deadline, last = time.monotonic() + LIMIT, None
        while time.monotonic() < deadline:
            f = face(self.data)
            if f is not None:
                last = f
                if good(f):
                    return f
            time.sleep(0.2)
        return last

    def test_a_graphic_and_a_text_message_on_the_face(self):
        f = self.wait_face(lambda f: len(f) == 32)
        self.assertEqual((len(f), len(f[0])), (32, 96), "the configured sign")
        rows, columns = len(f), len(f[0])
        self.send(26, "LOGO", planes(rows, columns))
        # A graphic frame: entry effect 00, 'G', 99 s, the graphic's name.
        self.send(5, "PIC", FF + b"00G99" + name17("LOGO"))
        self.run_only("PIC")
        levels = (0, 255)
        expect = [[(levels[colour_of(x, y) & 1], levels[colour_of(x, y) >> 1 & 1], levels[colour_of(x, y) >> 2 & 1])
                   for x in range(columns)] for y in range(rows)]

        def same(f):
            # The last two columns of the last row carry the heartbeat.
            return all(f[y][:columns - 2] == expect[y][:columns - 2] for y in range(rows))

        shown = self.wait_face(same)
        wrong = sum(shown[y][x] != expect[y][x] for y in range(rows) for x in range(columns - 2))
        first = [((x, y), shown[y][x], expect[y][x]) for y in range(rows) for x in range(columns - 2)
                 if shown[y][x] != expect[y][x]][:8]
        self.assertEqual(wrong, 0, "pixels unlike the graphic's planes: %s" % first)

        # A text frame: 99.9 s, a window (effect 00) with green text "HI".
        self.send(5, "TXT", FF + b"999" + STX + b"00" + ESC + b"C02" + b"HI" + ETX)
        self.run_only("TXT")

        def text(f):
            lit = [px for row in f for px in row[:columns - 2] if any(px)]
            return len(lit) > 10 and all(px == (0, 255, 0) for px in lit)

        shown = self.wait_face(text)
        self.assertTrue(text(shown), "the text lit in green only")
        lit = [(x, y) for y in range(rows) for x in range(columns - 2) if any(shown[y][x])]
        # Left justified in a window of the whole sign: "HI" stands at the left.
        self.assertLess(max(x for x, _ in lit), 20, lit[:10])


if __name__ == "__main__":
    unittest.main()
