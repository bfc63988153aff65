#!/usr/bin/env python3
"""Calibration files that do not load, over the sign command protocol's TCP
port on a board without a card: a file calibration (sub-command 29, with a
save asked for) of a file that is missing, whose transfer was cut short,
that is empty, or that is a bitmap (400x400 24-bit, or the sign's size at
8 bits) answers failed (1), logs the file, and leaves the calibration saved
before as it was; the flash image is read back with tools/tfs.

usage: calibration_refused_test.py path/to/signfw
"""
import os
import struct
import subprocess
import sys
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "comms"))
import plr_serial_test as board  # noqa: E402  (takes signfw from argv)

ROWS, COLUMNS = 128, 384  # the sign without a configuration
GOOD = bytes((i * 7) & 0xFF for i in range(45))
RED, SAVE, FACE = 0x02, 0x20, 1
FAILED, CALIBRATION_BUSY = 1, 15


def bitmap(w, h, bits):
    row = (w * bits // 8 + 3) // 4 * 4
    palette = 1024 if bits == 8 else 0
    offset = 54 + palette
    size = offset + row * h
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, row * h, 2835, 2835, 0, 0)
    return header + info + bytes(palette) + bytes([0x40]) * (row * h)


def flash_file(data, name):
    r = subprocess.run([sys.executable, board.TFS, "extract", os.path.join(data, "tfs.img"), name, "-"],
                       capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


def calibrate(c, name, flags=RED | SAVE):
    return c.ext(bytes([0x80, 29, flags, FACE]) + name.encode() + b"\0")[2]


class RefusedCalibrationFiles(unittest.TestCase):
    def test_files_that_do_not_load_fail_are_logged_and_keep_the_saved_calibration(self):
        bad = [  # name, what is sent (None: nothing), blocks sent (None: all)
            ("NONE.RAW", None, None),
            ("CUT.RAW", bytes(2000), 2),
            ("EMPTY.RAW", b"", None),
            ("BIG.BMP", bitmap(400, 400, 24), None),
            ("DEEP8.BMP", bitmap(COLUMNS, ROWS, 8), None),
        ]
        with board.DataFolder() as data:
            b, c = board.start_tcp_board(data)
            try:
                self.assertEqual(set(c.send_file("GOOD.RAW", GOOD)), {0})
                self.assertEqual(calibrate(c, "GOOD.RAW", RED), 0)
                # The calibration frame is shown for a while: until then a
                # request is answered busy.
                deadline = time.monotonic() + 60
                while calibrate(c, "NONE.RAW") == CALIBRATION_BUSY and time.monotonic() < deadline:
                    time.sleep(0.1)
                for name, content, blocks in bad:
                    with self.subTest(name):
                        if content is not None:
                            sent = c.send_file(name, content, stop_after=blocks)
                            self.assertFalse(any(sent), sent)
                        self.assertEqual(calibrate(c, name), FAILED)
            finally:
                board.stop_board(b, c)
            red = flash_file(data, "FACE%d\\RED.BIN" % FACE)
            self.assertIsNotNone(red, "the good file's save")
            self.assertEqual(len(red), ROWS * COLUMNS * 3)
            self.assertEqual(red[:len(GOOD)], GOOD, "the calibration saved before stays")
            self.assertEqual(set(red[len(GOOD):]), {0})
            log = flash_file(data, "LOG.XML").decode("latin-1")
            for name, _, _ in bad:
                self.assertIn('code="3" ds="%s Calibration Not Loaded"' % name, log)


if __name__ == "__main__":
    # plr_serial_test took the signfw path from the command line.
    unittest.main()
