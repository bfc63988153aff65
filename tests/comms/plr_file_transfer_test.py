#!/usr/bin/env python3
"""File transfer with signfw (no card) over its serial port 1: files sent and
read back byte for byte, a cut transfer leaving the stored file, refused
lengths and names, a zlib-compressed transfer, CONFIG.XML's commit, and the
real-time data and the diagnostics database served from memory."""
import os
import random
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
import plr_serial_test as board  # noqa: E402
from board_process import CARD_OFFSET, fsck_card  # noqa: E402  (the card tests take them from here too)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diagnostics"))
import diagdb_image as diagdb  # noqa: E402


class FileTransfer(board.BoardCase):
    def test_send_and_read_back(self):
        c = self.c
        for name, size in (("NOTES.TXT", 700), ("EMPTY.TXT", 0), ("MSG\\A.Z5M", 246 * 3)):
            content = random.Random(size).randbytes(size)
            self.assertEqual(set(c.send_file(name, content)), {0}, name)
            st, got_size, mtime, got = c.retrieve_file(name)
            self.assertEqual((st, got_size, mtime), (0, size, 1700000000), name)
            self.assertEqual(got, content, name)
        self.assertEqual(c.rename_file("NOTES.TXT", "NOTES2.TXT"), 0)
        self.assertEqual(c.retrieve_file("NOTES.TXT")[0], 1)
        self.assertEqual(c.retrieve_file("NOTES2.TXT")[3], random.Random(700).randbytes(700))
        self.assertEqual(c.delete_file("NOTES2.TXT"), 0)
        self.assertEqual(c.delete_file("NOTES2.TXT"), 1)

    def test_a_cut_transfer_leaves_the_old_file(self):
        c = self.c
        self.assertEqual(set(c.send_file("KEEP.TXT", b"old contents")), {0})
        self.assertEqual(c.send_file("KEEP.TXT", bytes(600), stop_after=2), [0, 0, 0])
        # The host starts over: the cut transfer is abandoned, nothing stored changed.
        self.assertEqual(c.retrieve_file("KEEP.TXT")[3], b"old contents")
        block3 = bytes([0x80, 5, 0, 3, 0, 0, 0, 0, 0]) + bytes(108)
        self.assertEqual(c.ext(block3)[2], 4, "no transfer open")

    def test_refused_lengths_and_names(self):
        c = self.c
        self.assertEqual(c.send_file("X.EXE", bytes(10), block_size=246)[0], 0)
        head = bytes([0x80, 1, 0]) + b"X.EXE".ljust(110, b"\0")
        head += (1700000000).to_bytes(4, "little") + (16261).to_bytes(2, "little") + (246).to_bytes(2, "little")
        head += (4000000).to_bytes(4, "little") + bytes(6)
        self.assertEqual(c.ext(head)[2], 2)
        self.assertEqual(c.send_file("..\\A", b"x"), [1])
        self.assertEqual(c.delete_file("\\A"), 1)
        # A repeated block is taken once.
        self.assertEqual(c.send_file("R.TXT", bytes(300), stop_after=1), [0, 0])
        self.assertEqual(c.ext(bytes([0x80, 5, 0, 1, 0, 0, 0, 0, 0]) + bytes(246))[2], 0)
        self.assertEqual(c.ext(bytes([0x80, 5, 0, 2, 0, 0, 0, 0, 0]) + b"y" * 54)[2], 0)
        self.assertEqual(c.retrieve_file("R.TXT")[3], bytes(246) + b"y" * 54)

    def test_compressed_transfer_in_large_frames(self):
        c = self.c
        content = random.Random(5).randbytes(20000) + b"z" * 60000
        st = c.send_file("BIG.BIN", content, block_size=4096, compressed=True)
        self.assertEqual(set(st), {0})
        status, size, _, got = c.retrieve_file("BIG.BIN")
        self.assertEqual((status, size), (0, len(content)))
        self.assertEqual(got, content)

    def test_config_commit_writes_monrc(self):
        c = self.c
        cfg = b'<CONFIG>\r\n<ADDR ip="127.0.0.5" msk="255.0.0.0"/>\r\n</CONFIG>\r\n'
        self.assertEqual(set(c.send_file("CONFIG.XML", cfg)), {0})
        st, _, _, monrc = c.retrieve_file("monrc")
        self.assertEqual(st, 0)
        lines = monrc.split(b"\r\n")
        self.assertTrue(lines[0].startswith(b"set ETHERADD "), monrc)
        self.assertEqual(lines[1:], [b"set IPADD 127.0.0.5", b"set NETMASK 255.0.0.0", b""])
        bad = b'<CONFIG>\r\n<ADDR ip="127.0.0.6\nset X"/>\r\n</CONFIG>\r\n'
        self.assertEqual(c.send_file("CONFIG.XML", bad)[-1], 2)
        self.assertEqual(c.retrieve_file("monrc")[3], monrc)
        self.assertEqual(c.retrieve_file("CONFIG.XML")[3], cfg)

    def test_real_time_data_and_the_diagnostics_database_are_served(self):
        c = self.c
        # Nothing has written the area yet: it is all blanks, in 82 blocks.
        st, size, _, got = c.retrieve_file("RTD.BIN")
        self.assertEqual((st, size), (0, 20000))
        self.assertEqual(got, b" " * 20000)
        # The last block closed that retrieval: open it again to ask past the end.
        self.assertEqual(c.ext(bytes([0x80, 2, 0]) + b"RTD.BIN".ljust(110, b"\0"))[124], 0)
        self.assertEqual(c.ext(bytes([0x80, 6, 0]) + struct.pack("<I", 83))[2], 3)
        # The factory layout's database, every block at its defaults: the
        # image the file format gives, built in python.
        st, size, _, got = c.retrieve_file("DIAGDB.BIN")
        self.assertEqual((st, size), (0, 65765))
        self.assertEqual(got, diagdb.image(*diagdb.FIXTURES["factory"]))


def start_board_with_card(data):
    """signfw on `data` with its card image; the client once the card is in use."""
    return board.start_board(data, card="default")


class CardTransfer(unittest.TestCase):
    def test_notes_land_on_the_card_with_the_hosts_time(self):
        with board.DataFolder() as data:
            proc, c = start_board_with_card(data)
            content = random.Random(9).randbytes(600)
            try:
                self.assertEqual(c.send_file("NOTES.TXT", content, mtime=1700000000), [0, 0, 0, 0])
                self.assertEqual(c.retrieve_file("NOTES.TXT")[3], content)
                # Refused at its commit: nothing of it stays on the card, no scratch file either.
                self.assertNotEqual(c.send_file(".", b"7 bytes")[-1], 0)
            finally:
                board.stop_board(proc, c)
            card = os.path.join(data, "SDCARD.IMG")
            img = "%s@@%d" % (card, CARD_OFFSET)
            out = os.path.join(data, "notes.out")
            subprocess.run(["mcopy", "-n", "-i", img, "::NOTES.TXT", out], check=True)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), content)
            listing = subprocess.run(["mdir", "-i", img, "::NOTES.TXT"], check=True, capture_output=True,
                                     text=True).stdout
            self.assertIn("2023-11-14", listing)
            names = subprocess.run(["mdir", "-b", "-i", img, "::"], check=True, capture_output=True,
                                   text=True).stdout.split()
            self.assertEqual([n for n in names if "~" in n], [], names)
            fsck = fsck_card(card)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)


if __name__ == "__main__":
    unittest.main()
