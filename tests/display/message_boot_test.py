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


def face_rows(path):
    """png_rows of a face the board writes, or None while it is missing or
    still being written."""
    try:
        return png_rows(path)
    except (OSError, zlib.error, struct.error, IndexError):
        return None


def card_message(tmp, example, name, content):
    """A data folder in tmp whose card holds the example's CONFIG.XML and a
    playlist of the one message `name` (content): its card_config_boot Board."""
    data = os.path.join(tmp, "data")
    board.seed_data(data)
    b = board.Board(data)
    b.run(1)  # makes the card
    with open(os.path.join(example, "CONFIG.XML"), "rb") as f:
        b.mcopy("CONFIG.XML", f.read())
    b.mcopy("PLAYLIST.XML", b'<PL>\n<ENT name="%s" own="0" id="1"/>\n</PL>\n' % name.encode())
    b.mcopy(name, content)
    return b


def watch_face(data, shown, limit=FACE_LIMIT):
    """signfw on data until shown(face.png's rows) holds (read as the face is
    rewritten) or `limit` seconds, which only a hung board reaches: whether
    it held."""
    proc = subprocess.Popen(
        [board.SIGNFW, "--data", data, "--console", "none", "--uart0", "none", "--uart1", "none",
         "--port-map", "3001=%d" % board.free_port()],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    face, deadline = os.path.join(data, "face.png"), time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            rows = face_rows(face)
            if rows and shown(rows):
                return True
            time.sleep(0.2)
        return False
    finally:
        board.Board.stop(proc)


def text_signature(rows):
    """Which pixels of the face are lit: tells the two frames apart. The text
    is laid out in the default window, centred from top to bottom, so every
    row counts; the last two columns are the heartbeat's, never the text's."""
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
                        rows = face_rows(os.path.join(frames, name))
                        if rows is not None:  # else still being written
                            seen[name] = text_signature(rows)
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
