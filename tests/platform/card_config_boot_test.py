#!/usr/bin/env python3
"""The whole board from outside: a CONFIG.XML put on the card with mtools.

Each malformed file boots once, keeps the flash copy byte for byte and is
named on the console and in the event log; a good newer one is taken with one
restart. signfw runs in a data folder of its own and is stopped with SIGTERM
once its start-up steps are done (watched on its console, never timed).

usage: card_config_boot_test.py path/to/signfw
"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import free_port, seed_data  # noqa: E402,F401


SIGNFW = None
CARD_OFFSET = 119296  # the partition's first byte in SDCARD.IMG
BOOT_LIMIT = 60.0     # seconds; only a hung board ever reaches it
STOP_WAIT = 5.0       # seconds a SIGTERM is given before it is sent again
BOOT = b"Executing QB20139"
STEPS = 14            # one dot per start-up step, then the line end
HEADER = 256          # flash file header; big-endian fields


def flash_files(image_path):
    """Live files of the flash image: name -> (header + stored bytes)."""
    with open(image_path, "rb") as f:
        image = f.read()
    files, off = {}, 0
    while off + HEADER <= len(image):
        if struct.unpack_from(">H", image, off)[0] != HEADER:
            break
        size = struct.unpack_from(">I", image, off + 4)[0]
        length = HEADER + ((size + 3) & ~3)
        if off + length > len(image):
            break
        deleted = struct.unpack_from(">I", image, off + 16)[0]
        name = image[off + 28:off + 92].split(b"\0", 1)[0].decode()
        if deleted == 0xFFFFFFFF:
            files[name] = image[off:off + HEADER + size]
        off += length
    return files


def flash_content(record):
    return record[HEADER:]


class Board:
    """One run of signfw: boots, and is stopped after `boots` start-ups."""

    def __init__(self, data):
        self.data = data

    def run(self, boots):
        proc = subprocess.Popen(
            [SIGNFW, "--data", self.data, "--console", "stdio", "--uart0", "none", "--uart1", "none",
             "--port-map", "3001=%d" % free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.data)
        out = bytearray()
        done = threading.Event()

        def started(text):
            # The last boot has printed its dots and the line end after them;
            # the synchronisation's lines (which name files) come between dots.
            if text.count(BOOT) < boots:
                return False
            tail = re.sub(rb"SDCard[^\n]*\n", b"", text[text.rfind(BOOT) + len(BOOT):])
            return re.match(rb"\.{%d}\r\n" % STEPS, tail) is not None

        def reader():
            while True:
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    break
                out.extend(chunk)
                if started(bytes(out)):
                    done.set()
            done.set()

        t = threading.Thread(target=reader, daemon=True)
        t.start()
        finished = done.wait(BOOT_LIMIT)
        self.stop(proc)
        t.join(timeout=5)
        proc.stdout.close()
        text = bytes(out).decode("latin-1")
        if not finished:
            raise AssertionError("board did not finish start-up %d time(s):\n%s" % (boots, text))
        return text

    @staticmethod
    def stop(proc):
        # A board restarting in a loop may be between two runs when the
        # signal comes: ask again, then kill it, so a fault fails fast.
        for _ in range(3):
            if proc.poll() is not None:
                return
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=STOP_WAIT)
                return
            except subprocess.TimeoutExpired:
                pass
        proc.kill()
        proc.wait()

    def mcopy(self, name, content):
        host = os.path.join(self.data, "..", "upload", name)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(content)
        subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (os.path.join(self.data, "SDCARD.IMG"), CARD_OFFSET),
                        host, "::" + name], check=True, timeout=30, capture_output=True)

    def mtype(self, name):
        r = subprocess.run(["mtype", "-i", "%s@@%d" % (os.path.join(self.data, "SDCARD.IMG"), CARD_OFFSET),
                            "::" + name], timeout=30, capture_output=True)
        return r.stdout.decode("latin-1") if r.returncode == 0 else ""


def entity_bomb():
    text = '<?xml version="1.0"?>\n<!DOCTYPE CFG [\n<!ENTITY a "aaaaaaaaaa">\n'
    for c in "bcdefghij":
        text += '<!ENTITY %s "%s">\n' % (c, ("&%s;" % chr(ord(c) - 1)) * 10)
    return (text + ']>\n<CFG ds="&j;"></CFG>').encode()


class CardConfig(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="card-config-")
        cls.data = os.path.join(cls.tmp.name, "data")
        seed_data(cls.data)
        cls.board = Board(cls.data)
        # The first start makes the card and the factory CONFIG.XML; the
        # second finds both sides in step.
        cls.board.run(1)
        cls.board.run(1)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def config_record(self):
        files = flash_files(os.path.join(self.data, "tfs.img"))
        self.assertIn("CONFIG.XML", files)
        return files["CONFIG.XML"]

    def test_malformed_card_config_is_refused_and_flash_keeps_its_copy(self):
        good = flash_content(self.config_record())
        cases = [
            ("truncated", good[:len(good) // 2]),
            ("not well-formed", b'<CFG ds="x"><ADDR sw="1"></CFG>'),
            ("empty", b""),
            ("binary", bytes(range(256)) * 4),
            ("entity bomb", entity_bomb()),
            ("another root element", b'<PL><ENT name="A.OMS"/></PL>'),
        ]
        for name, content in cases:
            with self.subTest(name):
                before = self.config_record()
                self.board.mcopy("CONFIG.XML", content)
                console = self.board.run(1)
                self.assertEqual(1, console.count(BOOT.decode()), console)
                self.assertNotIn("update reset", console)
                self.assertIn("CONFIG.XML refused", console)
                self.assertEqual(before, self.config_record(), "flash CONFIG.XML changed")
                log = self.board.mtype("LOG.XML")
                self.assertIn("SDCARD FILE REFUSED = %d CONFIG.XML" % len(content), log)

    def test_good_newer_card_config_is_taken_with_one_restart(self):
        good = flash_content(self.config_record())
        newer, n = re.subn(rb' ds="[^"]*"', b' ds="BLACK BOX"', good, count=1)
        self.assertEqual(1, n, good)
        self.board.mcopy("CONFIG.XML", newer)
        console = self.board.run(2)
        self.assertEqual(2, console.count(BOOT.decode()), console)
        self.assertEqual(1, console.count("SDCard config update reset"), console)
        self.assertIn(b'ds="BLACK BOX"', flash_content(self.config_record()))
        # In step now: the next start takes nothing.
        console = self.board.run(1)
        self.assertNotIn("update reset", console)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
