#!/usr/bin/env python3
"""Calibration over the sign command protocol's TCP port, on a board without
a card: the cursor rectangle (sub-command 27), a file calibration (29) that
loads a raw file and saves it as the flash file "FACE1\\RED.BIN", and a
manual calibration (28) that saves without filling; the flash image is read
back with tools/tfs.

usage: calibration_signfw_test.py path/to/signfw
"""
import os
import struct
import subprocess
import sys
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "comms"))
import plr_serial_test as board  # noqa: E402  (takes signfw from argv)

RAW = bytes((i * 7) & 0xFF for i in range(45))


def flash_file(data, name):
    r = subprocess.run([sys.executable, board.TFS, "extract", os.path.join(data, "tfs.img"), name, "-"],
                       capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


def until(check, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


class Calibration(unittest.TestCase):
    def test_file_and_manual_calibration_save_the_channel_file(self):
        with board.DataFolder() as data:
            b, c = board.start_tcp_board(data)
            try:
                self.assertEqual(set(c.send_file("RED.RAW", RAW)), {0})
                self.assertEqual(c.ext(bytes([0x80, 27, 0]) + struct.pack("<IIHH", 0, 0, 8, 8))[:3],
                                 bytes([0x80, 27, 0]))
                self.assertEqual(c.ext(bytes([0x80, 29, 0x02, 1]) + b"RED.RAW\0")[:3], bytes([0x80, 29, 0]))
                self.assertEqual(c.ext(bytes([0x80, 29, 0x03, 1]) + b"RED.RAW\0")[:3], bytes([0x80, 29, 3]),
                                 "two channels")
                self.assertEqual(c.ext(bytes([0x80, 29, 0x02, 1]) + b"NONE.RAW\0")[2] in (0, 15), True)
                # Once the calibration frame has been shown, a manual save
                # without a fill writes the channel file again.
                self.assertTrue(until(lambda: c.ext(bytes([0x80, 28, 0x14, 1, 0, 0, 0]))[2] == 0))
            finally:
                board.stop_board(b, c)
            red = flash_file(data, "FACE1\\RED.BIN")
            self.assertIsNotNone(red, "FACE1\\RED.BIN in flash")
            self.assertEqual(red[:45], RAW)
            self.assertGreater(len(red), 45, "the whole calibration image is saved")
            self.assertIsNotNone(flash_file(data, "FACE1\\GREEN.BIN"), "the manual save of channel 4")


if __name__ == "__main__":
    # plr_serial_test took the signfw path from the command line.
    unittest.main()
