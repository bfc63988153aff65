#!/usr/bin/env python3
"""The video input's EEPROM from outside: signfw keeps it as edid.bin in its
data folder. A first start programs the block, which edid-decode accepts; a
second start writes nothing; a read-only edid.bin is a write-protected
EEPROM and "--edid none" takes it off the bus: both are reported line by line
on the console and the start-up goes on.

usage: edid_signfw_test.py path/to/signfw
"""
import os
import re
import shutil
import subprocess
import sys
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "sim", "boot"))
from board_process import Board, Folder, make_unwritable  # noqa: E402

SIGNFW = None


def boot(data, *options):
    board = Board(SIGNFW, data, "--console", "stdio", *options)
    started = board.started()
    rc, err = board.stop()
    if not started:
        raise AssertionError("no start-up:\n%s\n%s" % (board.text, err))
    return board.text


def edid_errors(text):
    # The first follows the start-up's first dot on its line.
    return re.findall(r"EDID ERROR [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2}", text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Edid(unittest.TestCase):
    def test_first_start_programs_a_conforming_block_once(self):
        with Folder() as data:
            text = boot(data)
            self.assertEqual(edid_errors(text), [])
            block = read(os.path.join(data, "edid.bin"))
            self.assertEqual(len(block), 128)
            self.assertEqual(sum(block) % 256, 0)
            if shutil.which("edid-decode"):
                r = subprocess.run(["edid-decode", "-c", os.path.join(data, "edid.bin")],
                                   capture_output=True, timeout=30)
                out = r.stdout.decode("latin-1")
                self.assertEqual(r.returncode, 0, out)
                self.assertIn("EDID conformity: PASS", out)
                for shown in ("Manufacturer: QNV", "Made in: 2005", "1280x768", "79.500000 MHz",
                              "10-250 Hz V, 1-250 kHz H, max dotclock 170 MHz", "Display Product Name: 'Quennix'"):
                    self.assertIn(shown, out)
            else:
                print("edid-decode not installed: the block's conformity is not checked")
            before = os.stat(os.path.join(data, "edid.bin")).st_mtime_ns
            self.assertEqual(edid_errors(boot(data)), [])
            self.assertEqual(read(os.path.join(data, "edid.bin")), block)
            self.assertEqual(os.stat(os.path.join(data, "edid.bin")).st_mtime_ns, before, "nothing rewritten")

    def test_protected_or_missing_eeprom_is_reported_and_the_board_starts(self):
        with Folder() as data:
            path = os.path.join(data, "edid.bin")
            with open(path, "wb") as f:
                f.write(b"\xff" * 128)
            if not make_unwritable(path):
                self.skipTest("cannot make a file unwritable here")
            errors = edid_errors(boot(data))
            self.assertEqual(len(errors), 121)
            self.assertEqual(errors[0], "EDID ERROR 00 00 ff")
            self.assertEqual(errors[-1], "EDID ERROR 7f 7f ff")
            self.assertEqual(read(path), b"\xff" * 128)
        with Folder() as data:
            errors = edid_errors(boot(data, "--edid", "none"))
            self.assertEqual(len(errors), 128, "every read fails")
            self.assertFalse(os.path.exists(os.path.join(data, "edid.bin")))


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
