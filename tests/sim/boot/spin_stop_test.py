#!/usr/bin/env python3
"""A stop from the host ends the board while a firmware thread spins with no
scheduling point (spin_board: it stores a flash file, then spins on memory):
SIGINT and SIGTERM each end the process with status 0, the thread named on
standard error, the flash store and the card image whole.
Usage: spin_stop_test.py PATH/TO/spin_board"""
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from board_process import Board, Folder, fsck_card  # noqa: E402

SPIN_BOARD = None
TFS = os.path.join(HERE, "..", "..", "..", "tools", "tfs")


class StopWhileSpinning(unittest.TestCase):
    def test_a_stop_signal_ends_the_board_with_its_stores_whole(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), Folder(seeded=True) as d:
                b = Board(SPIN_BOARD, d, "--console", "none")
                try:
                    self.assertTrue(b.read_until(lambda t: "spinning" in t), b.text)
                    self.assertIn("stored 0; spinning", b.text)
                    b.proc.send_signal(sig)
                finally:
                    # Waits a bounded time; a hang is killed and fails below.
                    rc, err = b.stop()
                self.assertEqual(0, rc, err)
                self.assertIn('signfw: thread "spinner" did not stop and is left behind\n', err)
                listed = subprocess.run([sys.executable, TFS, "list", os.path.join(d, "tfs.img")],
                                        capture_output=True, text=True)
                self.assertEqual(0, listed.returncode, listed.stdout + listed.stderr)
                self.assertRegex(listed.stdout, r"SPIN\.TXT +23 .* ok")
                self.assertFalse(os.path.exists(os.path.join(d, "tfs.img.journal")))
                if shutil.which("fsck.fat"):
                    fsck = fsck_card(os.path.join(d, "SDCARD.IMG"))
                    self.assertEqual(0, fsck.returncode, fsck.stdout + fsck.stderr)


if __name__ == "__main__":
    SPIN_BOARD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
