#!/usr/bin/env python3
"""The whole board from outside: the example sign (examples/hello) put on the
card with mtools boots to its message on the face, frame after frame.

The board is stopped with SIGTERM once the face shows both frames (watched in
the --frames folder, never timed; a hung board fails at the limit).

usage: message_boot_test.py path/to/signfw path/to/examples/hello
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform"))
import card_config_boot_test as board  # noqa: E402

EXAMPLE = None
FACE_LIMIT = 240.0  # seconds; only a hung board ever reaches it


def png_rows(path):
    """8-bit RGB rows of a PNG the face writer made."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack_from(">II", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return rows


def text_signature(path):
    """Which pixels of the face are lit: tells the two frames apart. The text
    is laid out in the default window, centred from top to bottom, so every
    row counts; the last two columns are the heartbeat's, never the text's."""
    rows = png_rows(path)
    return tuple(bytes(1 if any(r[x * 3:x * 3 + 3]) else 0 for x in range(len(r) // 3 - 2)) for r in rows)


class MessageBoot(unittest.TestCase):
    def test_the_example_sign_shows_its_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            board.seed_data(data)
            b = board.Board(data)
            b.run(1)  # makes the card
            for name in ("CONFIG.XML", "PLAYLIST.XML", "HELLO.Z5M"):
                with open(os.path.join(EXAMPLE, name), "rb") as f:
                    b.mcopy(name, f.read())
            frames = os.path.join(tmp, "frames")
            os.makedirs(frames)
            proc = subprocess.Popen(
                [board.SIGNFW, "--data", data, "--frames", frames, "--console", "none", "--uart0", "none",
                 "--uart1", "none", "--port-map", "3001=%d" % board.free_port()], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, cwd=data)
            seen, deadline = {}, time.monotonic() + FACE_LIMIT
            try:
                while time.monotonic() < deadline:
                    for name in sorted(os.listdir(frames)):
                        if name in seen or not name.endswith(".png"):
                            continue
                        try:
                            seen[name] = text_signature(os.path.join(frames, name))
                        except (OSError, zlib.error, struct.error):
                            continue  # still being written
                    lit = {s for s in seen.values() if any(any(r) for r in s)}
                    if len(lit) >= 2:
                        break
                    time.sleep(0.2)
            finally:
                board.Board.stop(proc)
            lit = {s for s in seen.values() if any(any(r) for r in s)}
            self.assertGreaterEqual(len(lit), 2, "the face showed %d text pictures of the two frames" % len(lit))
            self.assertTrue(os.path.exists(os.path.join(data, "face.png")))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
