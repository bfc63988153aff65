#!/usr/bin/env python3
"""A calibration saved on the card and in force after a restart, seen from
outside: over the sign command protocol's TCP port the cursor rectangle
(sub-command 27) and a manual red calibration of face 0 that is filled and
saved (28); the reset command (11) ends the run (the board starts again
and is stopped). The card image is then read
with mtools and checked with fsck.fat -n, and the next start shows the saved
calibration on the face (its frames kept with --frames, never timed).

usage: calibration_restart_test.py path/to/signfw
"""
import os
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "display"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
import plr_serial_test as board  # noqa: E402  (takes signfw from argv)
import plr_file_transfer_test as transfer  # noqa: E402
from board_process import Board  # noqa: E402
from message_boot_test import png_rows  # noqa: E402

ROWS, COLUMNS = 128, 384  # the sign without a configuration
RECT = (2, 1, 3, 2)  # left, top, width, height
COLOUR = (0x11, 0x22, 0x33)
RED, FILL_AND_SAVE = 0x02, 0x20
FACE = 0  # the sign's one face
FACE_LIMIT = 120.0  # seconds; only a hung board reaches it


def in_rect(x, y):
    left, top, w, h = RECT
    return left <= x < left + w and top <= y < top + h


def expected_calibration():
    """The calibration image the save writes: the sign's pixels, top-down,
    three bytes each (the colour's low byte first), the rectangle in the
    colour and the rest dark."""
    image = bytearray(ROWS * COLUMNS * 3)
    for y in range(ROWS):
        for x in range(COLUMNS):
            if in_rect(x, y):
                image[(y * COLUMNS + x) * 3:(y * COLUMNS + x + 1) * 3] = bytes(reversed(COLOUR))
    return bytes(image)


def mtools(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw)


def shows_calibration(path):
    """Whether a kept frame is the calibration: lit exactly in the rectangle."""
    rows = png_rows(path)
    if len(rows) != ROWS:
        return False
    for y, row in enumerate(rows):
        for x in range(COLUMNS):
            lit = row[x * 3:x * 3 + 3] != b"\0\0\0"
            if lit != in_rect(x, y):
                return False
    return True


class CalibrationAcrossRestart(unittest.TestCase):
    def test_saved_on_the_card_and_loaded_at_the_next_start(self):
        with board.DataFolder() as data:
            b, c = board.start_tcp_board(data, card="default")
            try:
                left, top, w, h = RECT
                self.assertEqual(c.ext(bytes([0x80, 27, 0]) + struct.pack("<IIHH", left, top, w, h))[:3],
                                 bytes([0x80, 27, 0]))
                self.assertEqual(c.ext(bytes([0x80, 28, RED | FILL_AND_SAVE, FACE, *COLOUR]))[:3],
                                 bytes([0x80, 28, 0]))
                # The reset command answers, flushes the card and leaves the
                # firmware, which the monitor starts again.
                self.assertEqual(c.ext(bytes([0x80, 11, 0, 0]))[:3], bytes([0x80, 11, 0]))
                self.assertTrue(board.run_ended(c))
            finally:
                board.stop_board(b, c)

            card = os.path.join(data, "SDCARD.IMG")
            img = "%s@@%d" % (card, transfer.CARD_OFFSET)
            names = mtools("mdir", "-b", "-i", img, "::FACE0", text=True).stdout.split()
            self.assertEqual([os.path.basename(n) for n in names], ["RED.BIN"], "no scratch file is left")
            saved = mtools("mtype", "-i", img, "::FACE0/RED.BIN").stdout
            self.assertEqual(saved, expected_calibration())
            fsck = transfer.fsck_card(card)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)

            # The next start: the display task loads the channel file before
            # anything else is shown.
            frames = os.path.join(data, "frames")
            again = Board(board.SIGNFW, data, "--console", "none", "--frames", frames, "--face", "frame")
            try:
                deadline, seen, found = time.monotonic() + FACE_LIMIT, set(), None
                while found is None and time.monotonic() < deadline and again.proc.poll() is None:
                    names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
                    # The newest may still be written; the one before it is whole.
                    for name in names[:-1]:
                        if name not in seen:
                            seen.add(name)
                            if shows_calibration(os.path.join(frames, name)):
                                found = name
                                break
                    time.sleep(0.1)
            finally:
                again.stop()
            self.assertIsNotNone(found, "no frame shows the saved calibration; frames: %d" % len(seen))


if __name__ == "__main__":
    # plr_serial_test took the signfw path from the command line.
    unittest.main()
