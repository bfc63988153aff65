#!/usr/bin/env python3
"""The face shows the sign's light: face.png is the frame scaled by the
dimming the display link carries (a dimming command over serial port 1 at
50 % and at 1 %), and --face frame keeps the frame as sent.

usage: face_light_test.py path/to/signfw path/to/examples/hello
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402
import plr_client as plr  # noqa: E402
from message_boot_test import png_rows  # noqa: E402

EXAMPLE = None
LIMIT = 120.0  # seconds; only a hung board ever reaches it


def brightest(path):
    """The highest channel value on the face, and its text picture (which
    pixels are lit): None while the file is being replaced."""
    try:
        rows = png_rows(path)
    except (OSError, zlib.error, struct.error, IndexError):
        return None
    lit = tuple(bytes(1 if any(r[x * 3:x * 3 + 3]) else 0 for x in range(len(r) // 3 - 2)) for r in rows)
    return max(max(r[:-6]) for r in rows), lit


def near(percent, top):
    """A full channel dimmed to about `percent` (the firmware maps the
    percentage onto the link's dimming word; a few steps either way)."""
    return abs(top - 255 * percent / 100) <= 8 and top > 0


class FaceLight(unittest.TestCase):
    def boot(self, tmp, *options):
        data = os.path.join(tmp, "data")
        board.seed_data(data)
        b = board.Board(data)
        b.run(1)
        for name in ("CONFIG.XML", "PLAYLIST.XML", "HELLO.Z5M"):
            with open(os.path.join(EXAMPLE, name), "rb") as f:
                b.mcopy(name, f.read())
        proc = subprocess.Popen(
            [board.SIGNFW, "--data", data, "--console", "none", "--uart0", "pty", "--uart1", "none",
             "--port-map", "3001=%d" % board.free_port(), *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(board.Board.stop, proc)
        path = None
        for line in proc.stdout:
            if line.startswith("UART 0: "):
                path = line.split(": ", 1)[1].strip()
                break
        self.assertTrue(path, "no pseudo-terminal for UART 0")
        client = plr.Client(path)
        self.addCleanup(client.close)
        return os.path.join(data, "face.png"), client

    def wait_face(self, face, done):
        """Reads face.png until done(brightest, picture) holds."""
        got, deadline = None, time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            got = brightest(face)
            if got and done(*got):
                return got
            time.sleep(0.2)
        self.fail("the face never showed it: last %r" % (got and got[0]))

    def dim(self, client, percent):
        for _ in range(60):  # the serial port answers once the board is up
            if client.request(plr.STATUS):
                break
        r = client.ext(bytes([0x80, 14, 0, percent]))
        self.assertIsNotNone(r, "no answer to the dimming")
        self.assertEqual(bytes([0x80, 14, 0]), r[:3], "dimming %d %%" % percent)

    def test_the_face_shows_the_dimmed_light(self):
        with tempfile.TemporaryDirectory() as tmp:
            face, client = self.boot(tmp)
            for percent in (50, 1):
                self.dim(client, percent)
                self.wait_face(face, lambda top, lit, p=percent: any(map(any, lit)) and near(p, top))

    def test_the_frame_as_sent_with_face_frame(self):
        with tempfile.TemporaryDirectory() as tmp:
            face, client = self.boot(tmp, "--face", "frame")
            _, before = self.wait_face(face, lambda top, lit: top == 255)
            self.dim(client, 1)
            # The message's next frame is drawn after the dimming: full values still.
            self.wait_face(face, lambda top, lit: lit != before and any(map(any, lit)) and top == 255)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
