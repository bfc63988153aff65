#!/usr/bin/env python3
"""A message image the sign does not take is drawn without, and LOG.XML says
which: code 3, "MESSAGE IMAGE ID REFUSED", once per image. One message on the
card holds a good image and three refused ones: one larger than the sign's
image slot, a zlib bomb (a few kilobytes inflating past the slot) and the
last one, whose length runs past the file's end. Once face.png shows the good
image the board is stopped and the card's LOG.XML read with mtools.

usage: image_refused_log_test.py path/to/signfw path/to/examples/hello
"""
import os
import re
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402
from message_boot_test import card_message, watch_face  # noqa: E402

EXAMPLE = None
GOOD = 0x77         # an 8-bit pixel: (112, 112, 0) on the face
REFUSED = ("big", "bomb", "cut")


def header(w, h, bits, ident, length, opt=0):
    return b'<IM h="%d" w="%d" bc="%d" opt="%d" id="%s" len="%d"/>' % (h, w, bits, opt, ident, length)


def message():
    windows = b'<WD x="0" y="0" w="4" h="4" im="good"></WD>'
    for i, ident in enumerate(REFUSED):
        windows += b'<WD x="%d" y="0" w="8" h="4" im="%s"></WD>' % (8 + 10 * i, ident.encode())
    markup = b'<MS><FR ht="600">' + windows + b"</FR></MS>"
    good = bytes([GOOD] * 16)
    bomb = zlib.compress(bytes(8 << 20), 9)
    images = (header(4, 4, 8, b"good", len(good)) + good
              + header(4000, 4000, 8, b"big", 16) + bytes(16)
              + header(8, 4, 8, b"bomb", len(bomb), opt=1) + bomb
              + header(8, 4, 8, b"cut", 5000) + bytes(32))
    return markup + images


class ImageRefusedLog(unittest.TestCase):
    def test_each_refused_image_is_logged_once_with_its_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            b = card_message(tmp, EXAMPLE, "BROKEN.Z5M", message())
            shown = watch_face(b.data, lambda rows: all(tuple(rows[y][x * 3:x * 3 + 3]) == (112, 112, 0)
                                                        for y in range(4) for x in range(4)))
            self.assertTrue(shown, "the good image reaches the face")
            entries = re.findall(r'code="(\d+)" ds="([^"]*)"', b.mtype("LOG.XML"))
            for ident in REFUSED:
                with self.subTest(image=ident):
                    self.assertEqual(entries.count(("3", "BROKEN.Z5M IMAGE %s REFUSED" % ident)), 1, entries)
            self.assertNotIn(("3", "BROKEN.Z5M IMAGE good REFUSED"), entries)
            self.assertNotIn(("3", "BROKEN.Z5M"), entries, "the message itself is kept")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
