#!/usr/bin/env python3
"""The whole board from outside, on a clock the test moves on (--clock): the
first message after a boot is on face.png from its first face, lit where the
frame is lit. Its light is what the firmware gives the display link then:
with the board clock as the time source the schedule task takes its first
light reading at once and the message comes up at full light; with the
automatic source the clock's start first times two board-clock seconds for
the mains frequency, so the message comes up at the light sensor's start
value (1 %) and reaches full light within about two board seconds, the same
text all along.

usage: first_face_test.py path/to/signfw path/to/examples/hello
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402
from board_process import advance_clock, named, open_clock  # noqa: E402
from message_boot_test import png_rows  # noqa: E402

EXAMPLE = None
WAIT = 60.0        # host seconds any one answer may take; only a hung board reaches it
STEP = 0.05        # board seconds per advance
LIMIT = 40.0       # board seconds within which the message must come up
MESSAGE = b'<MS><FR ht="20"><WD>Hello, sign</WD></FR></MS>'


def face(path):
    """(brightest channel, which pixels are lit) of face.png without the
    heartbeat's last two columns; None while it is being replaced."""
    try:
        rows = png_rows(path)
    except (OSError, zlib.error, struct.error, IndexError):
        return None
    lit = tuple(bytes(1 if any(r[x * 3:x * 3 + 3]) else 0 for x in range(len(r) // 3 - 2)) for r in rows)
    return max(max(r[:-6]) for r in rows), lit


class FirstFace(unittest.TestCase):
    def boot(self, tmp, source):
        data = os.path.join(tmp, "data")
        board.seed_data(data)
        b = board.Board(data)
        b.run(1)  # makes the card
        with open(os.path.join(EXAMPLE, "CONFIG.XML"), "rb") as f:
            config = f.read()
        self.assertIn(b'clk="1"', config)
        b.mcopy("CONFIG.XML", config.replace(b'clk="1"', b'clk="%d"' % source))
        b.mcopy("PLAYLIST.XML", b'<PL>\r\n<ENT name="HELLO.Z5M" own="0" id="1"/>\r\n</PL>')
        b.mcopy("HELLO.Z5M", MESSAGE)
        b.run(2)  # the card's configuration is taken with one restart
        proc = subprocess.Popen(
            [board.SIGNFW, "--data", data, "--console", "none", "--uart0", "none", "--uart1", "none",
             "--clock", "pty", "--port-map", "3001=%d" % board.free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(board.Board.stop, proc)
        clock = open_clock(named(proc.stdout, "Clock")["Clock"])
        self.addCleanup(os.close, clock)
        return os.path.join(data, "face.png"), clock

    def advance(self, clock, seconds):
        """Moves the board's clock on; the board's time after it."""
        return advance_clock(clock, seconds)

    def faces(self, path, clock):
        """(board time, brightest, lit pixels) of each changed face.png, from
        the first that shows something lit."""
        seen, now = None, 0.0
        while now < LIMIT:
            now = self.advance(clock, STEP)
            got = face(path)
            if got and any(map(any, got[1])) and got != seen:
                seen = got
                yield now, got[0], got[1]
        self.fail("the message never came up on the face")

    def test_the_first_message_is_lit_from_its_first_face(self):
        # Clock source, the light of the message's first face, how long full
        # light may take after it (board seconds).
        for source, first, within in ((1, 255, 0.0), (0, 2, 2.5)):
            with self.subTest(clock_source=source), tempfile.TemporaryDirectory() as tmp:
                path, clock = self.boot(tmp, source)
                faces = self.faces(path, clock)
                start, top, text = next(faces)
                self.assertEqual(top, first, "the light of the message's first face")
                at = start
                while top != 255:
                    at, top, lit = next(faces)
                    self.assertEqual(lit, text, "the light changes, the text stays")
                self.assertLessEqual(at - start, within + 2 * STEP, "full light %.2f s later" % (at - start))
                self.doCleanups()  # this board stops before the next starts


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
