#!/usr/bin/env python3
"""STATUS.XML, DIRECTORY.XML and DIAGNOSTICS.XML fetched from signfw over its
serial port and its TCP port, with a card in and without: each is written
anew when asked for, so it shows what the host has just done."""
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_serial_test as board  # noqa: E402


def attr(text, element, key, value, wanted):
    """`wanted` of the first `element` line whose `key` is `value`."""
    for line in re.findall(rb"<" + element + rb"\b[^>]*>", text):
        if (b' %s="%s"' % (key, value)) in line:
            m = re.search(rb" " + wanted + rb'="([^"]*)"', line)
            return m.group(1) if m else None
    return None


class GeneratedDocuments(unittest.TestCase):
    def check(self, launch, card):
        with board.DataFolder() as data:
            proc, c = launch(data, card=card)
            try:
                t = 1_900_000_000
                self.assertEqual(c.ext(bytes([0x80, 15, 0]) + struct.pack("<I", t))[2], 0)
                st, _, mtime, status = c.retrieve_file("STATUS.XML")
                self.assertEqual(st, 0, "STATUS.XML")
                sec = int(re.search(rb'<TIME\b[^>]*\bsec="(\d+)"', status).group(1))
                self.assertTrue(t <= sec < t + 30, status)
                self.assertGreaterEqual(mtime, t, "the flash copy just written")

                content = b"n" * 321
                self.assertEqual(set(c.send_file("NOTES.TXT", content)), {0})
                st, _, _, directory = c.retrieve_file("DIRECTORY.XML")
                self.assertEqual(st, 0, "DIRECTORY.XML")
                self.assertEqual(attr(directory, b"ENT", b"name", b"NOTES.TXT", b"size"), b"321", directory)
                self.assertEqual(attr(directory, b"ENT", b"name", b"RTD.BIN", b"name"), b"RTD.BIN")
                self.assertEqual(c.delete_file("NOTES.TXT"), 0)
                st, _, _, directory = c.retrieve_file("DIRECTORY.XML")
                self.assertIsNone(attr(directory, b"ENT", b"name", b"NOTES.TXT", b"size"), directory)

                st, _, mtime, diagnostics = c.retrieve_file("DIAGNOSTICS.XML")
                self.assertEqual(st, 0, "DIAGNOSTICS.XML")
                self.assertTrue(diagnostics.startswith(b"<DIAGNOSTICS"), diagnostics[:80])
                self.assertIsNotNone(attr(diagnostics, b"ENT", b"ds", b"MAC ADDRESS", b"val"), diagnostics)
                self.assertGreaterEqual(mtime, t, "the flash copy just written")
            finally:
                board.stop_board(proc, c)

    def test_each_route_with_and_without_a_card(self):
        for route, launch in (("serial", board.start_board), ("tcp", board.start_tcp_board)):
            for card in ("none", "default"):
                with self.subTest(route=route, card=card):
                    self.check(launch, card)


if __name__ == "__main__":
    unittest.main()
