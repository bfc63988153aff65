#!/usr/bin/env python3
"""tools/tfs over a flash image the simulated board wrote: list, extract, add
(plain and compressed), and a damaged file found by its checksum.
Usage: tfs_test.py PATH/TO/signfw"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import Board, Folder  # noqa: E402

TFS = os.path.join(HERE, "..", "..", "tools", "tfs")
SIGNFW = None


def tfs(*args):
    p = subprocess.run([sys.executable, TFS, *args], capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def names(listing):
    return [line.split()[0] for line in listing.splitlines()[1:-1]]


class FlashTool(unittest.TestCase):
    def boot(self, d):
        b = Board(SIGNFW, d, "--card", "none")
        try:
            self.assertTrue(b.started(), b.text)
        finally:
            b.stop()

    def test_the_boards_store_lists_extracts_and_takes_files(self):
        with Folder(seeded=True) as d:
            image = os.path.join(d, "tfs.img")
            self.boot(d)
            rc, out, err = tfs("list", image)
            self.assertEqual(0, rc, err)
            self.assertIn("CONFIG.XML", names(out))
            self.assertRegex(out, r"CONFIG\.XML +\d+ +\d+ +\S* *\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +ok")

            config = os.path.join(d, "config.out")
            self.assertEqual(0, tfs("extract", image, "CONFIG.XML", config)[0])
            with open(config, "rb") as f:
                self.assertTrue(f.read().startswith(b"<CFG "))

            plain = os.path.join(d, "NOTES.TXT")
            with open(plain, "wb") as f:
                f.write(b"first line\n" * 300)
            self.assertEqual((0, "", ""), tfs("add", image, plain))
            self.assertEqual((0, "", ""), tfs("add", image, plain, "--name", "PACKED.TXT", "--flags", "c"))
            rc, out, _ = tfs("list", image)
            self.assertEqual(0, rc)
            packed = [l for l in out.splitlines() if l.startswith("PACKED.TXT")][0].split()
            self.assertEqual("3300", packed[1])
            self.assertLess(int(packed[2]), 3300, "stored compressed")
            self.assertEqual("c", packed[3])

            # The board starts on the changed store and keeps what was added:
            # it parsed the new records and wrote its own after them.
            self.boot(d)
            rc, out, err = tfs("list", image)
            self.assertEqual(0, rc, err)
            self.assertTrue({"CONFIG.XML", "NOTES.TXT", "PACKED.TXT"} <= set(names(out)), out)
            for name in ("NOTES.TXT", "PACKED.TXT"):
                rc, content, _ = tfs("extract", image, name, "-")
                self.assertEqual((0, "first line\n" * 300), (rc, content), name)

            # A replaced file: one live copy, the new content.
            with open(plain, "wb") as f:
                f.write(b"second\n")
            self.assertEqual(0, tfs("add", image, plain)[0])
            rc, out, _ = tfs("list", image)
            self.assertEqual(1, names(out).count("NOTES.TXT"))
            self.assertEqual("second\n", tfs("extract", image, "NOTES.TXT", "-")[1])

    def test_a_flipped_byte_is_found_and_refused(self):
        with Folder(seeded=True) as d:
            image = os.path.join(d, "tfs.img")
            self.boot(d)
            plain = os.path.join(d, "DATA.BIN")
            with open(plain, "wb") as f:
                f.write(bytes(range(256)) * 4)
            self.assertEqual(0, tfs("add", image, plain)[0])
            with open(image, "rb") as f:
                at = f.read().index(bytes(range(256)))
            with open(image, "r+b") as f:
                f.seek(at + 100)
                f.write(b"\xAA")
            rc, out, _ = tfs("list", image)
            self.assertEqual(1, rc)
            self.assertRegex(out, r"DATA\.BIN .* BAD")
            rc, _, err = tfs("extract", image, "DATA.BIN", "-")
            self.assertEqual(1, rc)
            self.assertIn("damaged", err)

    def test_refusals_say_why(self):
        with Folder(seeded=True) as d:
            image = os.path.join(d, "tfs.img")
            self.boot(d)
            plain = os.path.join(d, "X")
            open(plain, "w").close()
            cases = [
                (("extract", image, "ABSENT.XML", "-"), "no file ABSENT.XML"),
                (("add", image, plain, "--flags", "q"), "unknown flag letter"),
                (("add", image, plain, "--flags", "i"), "made by the board itself"),
                (("add", image, plain, "--name", "N" * 64), "name must be"),
                (("list", os.path.join(d, "none.img")), "cannot read"),
            ]
            for args, says in cases:
                with self.subTest(args=args[0] + " " + args[-1]):
                    rc, _, err = tfs(*args)
                    self.assertEqual(1, rc)
                    self.assertIn(says, err)
            # Never under a running board.
            b = Board(SIGNFW, d, "--card", "none")
            try:
                self.assertTrue(b.started(), b.text)
                rc, _, err = tfs("add", image, plain)
                self.assertEqual(1, rc)
                self.assertIn("a board is running", err)
            finally:
                b.stop()


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
