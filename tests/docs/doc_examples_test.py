#!/usr/bin/env python3
"""The user guides' examples, run on the whole board from outside.

docs/messages.md: each ```markup example=NAME``` block is put on the card
with mtools as the only message of the playlist; signfw boots and face.png
(the data folder) must come to show what the block ```face example=NAME```
beside it describes. Its lines:
    colours R,G,B ...          the colours of every lit pixel, no more, no fewer
    box R,G,B X0,Y0 X1,Y1      the pixels of that colour span exactly this box
The last two columns (the heartbeat) are left out.

docs/log-codes.md: a card set up to trigger a few documented codes (a bad
CONFIG.XML address, a playlist with a logged message, a message without its
end and one that is missing); each line of every ```xml log-example``` block
must then be found in LOG.XML, on the card or in flash (read with xmllint),
with the same code and text.

The board is stopped with SIGTERM once the face matches (never timed; a hung
board fails at the limit).

usage: doc_examples_test.py path/to/signfw path/to/docs path/to/examples/hello
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
sys.path.insert(0, os.path.join(HERE, "..", "display"))
import card_config_boot_test as board  # noqa: E402
from message_boot_test import png_rows  # noqa: E402

DOCS = None
EXAMPLE = None
FACE_LIMIT = 240.0  # seconds; only a hung board ever reaches it
HEARTBEAT = 2       # columns at the right the firmware lights on its own


def blocks(path, kind):
    """{example name: block text} of the fenced blocks ```KIND example=NAME."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for m in re.finditer(r"^```%s example=(\S+)\n(.*?)^```$" % re.escape(kind), text, re.S | re.M):
        found[m.group(1)] = m.group(2)
    return found


def rgb(word):
    return tuple(int(v) for v in word.split(","))


def point(word):
    return tuple(int(v) for v in word.split(","))


def face_checks(text):
    """(set of colours, {colour: box}) from a face block."""
    colours, boxes = None, {}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "colours":
            colours = {rgb(w) for w in words[1:]}
        elif words[0] == "box":
            boxes[rgb(words[1])] = point(words[2]) + point(words[3])
        else:
            raise ValueError("unknown face line: %r" % line)
    return colours, boxes


def lit(rows):
    """{colour: [x0, y0, x1, y1]} of the lit pixels."""
    found = {}
    for y, r in enumerate(rows):
        for x in range(len(r) // 3 - HEARTBEAT):
            c = tuple(r[x * 3:x * 3 + 3])
            if c == (0, 0, 0):
                continue
            b = found.setdefault(c, [x, y, x, y])
            b[0], b[1], b[2], b[3] = min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y)
    return {c: tuple(b) for c, b in found.items()}


def matches(seen, colours, boxes):
    return (colours is None or set(seen) == colours) and all(seen.get(c) == b for c, b in boxes.items())


class Card:
    """A data folder whose card holds the example sign's CONFIG.XML."""

    def __init__(self, tmp, config=None):
        self.data = os.path.join(tmp, "data")
        board.seed_data(self.data)
        self.board = board.Board(self.data)
        self.board.run(1)  # makes the card
        if config is None:
            with open(os.path.join(EXAMPLE, "CONFIG.XML"), "rb") as f:
                config = f.read()
        self.board.mcopy("CONFIG.XML", config)

    def logs(self):
        """LOG.XML from the card (mtools) and from flash (tools/tfs), the
        flash copy's unwritten rest cut and its closing tag added."""
        found = []
        card = self.board.mtype("LOG.XML").encode("latin-1")
        if card:
            found.append(card)
        flash = os.path.join(self.data, "..", "flash-log.xml")
        tfs = os.path.join(HERE, "..", "..", "tools", "tfs")
        if subprocess.run([sys.executable, tfs, "extract", os.path.join(self.data, "tfs.img"), "LOG.XML", flash],
                          capture_output=True).returncode == 0:
            with open(flash, "rb") as f:
                found.append(f.read().split(b"\xff", 1)[0] + b"</LOG>\r\n")
        return found

    def start(self):
        return subprocess.Popen(
            [board.SIGNFW, "--data", self.data, "--console", "none", "--uart0", "none", "--uart1", "none",
             "--port-map", "3001=%d" % board.free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class MessageExamples(unittest.TestCase):
    def test_every_markup_example_shows_as_described(self):
        path = os.path.join(DOCS, "messages.md")
        markups, faces = blocks(path, "markup"), blocks(path, "face")
        self.assertGreaterEqual(len(markups), 5, "the guide's examples were not found")
        self.assertEqual(sorted(markups), sorted(faces), "each example needs its face block")
        for name in sorted(markups):
            with self.subTest(example=name):
                colours, boxes = face_checks(faces[name])
                with tempfile.TemporaryDirectory() as tmp:
                    card = Card(tmp)
                    card.board.mcopy("PLAYLIST.XML", b'<PL>\n<ENT name="EXAMPLE.Z5M" own="0" id="1"/>\n</PL>\n')
                    card.board.mcopy("EXAMPLE.Z5M", markups[name].encode("utf-8"))
                    proc = card.start()
                    face, seen = os.path.join(card.data, "face.png"), {}
                    deadline = time.monotonic() + FACE_LIMIT
                    try:
                        while time.monotonic() < deadline:
                            try:
                                seen = lit(png_rows(face))
                            except (OSError, zlib.error, struct.error, IndexError):
                                seen = {}  # not there yet, or being replaced
                            if matches(seen, colours, boxes):
                                break
                            time.sleep(0.2)
                    finally:
                        board.Board.stop(proc)
                    if colours is not None:
                        self.assertEqual(colours, set(seen), "colours on the face")
                    for c, b in boxes.items():
                        self.assertEqual(b, seen.get(c), "where %s is lit" % (c,))


def log_entries(path):
    """(code, text) of every entry of a LOG.XML, as xmllint reads it."""
    out = subprocess.run(["xmllint", "--xpath", "//ENT", path], check=True, capture_output=True).stdout.decode()
    entries = []
    for m in re.finditer(r"<ENT\b([^>]*)/>", out):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
        entries.append((attrs.get("code"), attrs.get("ds")))
    return entries


class LogExamples(unittest.TestCase):
    def test_documented_codes_are_logged_as_documented(self):
        path = os.path.join(DOCS, "log-codes.md")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        want = set()
        for m in re.finditer(r"^```xml log-example\n(.*?)^```$", text, re.S | re.M):
            for line in m.group(1).splitlines():
                e = re.match(r'<ENT sec="\d+" code="(\d+)" ds="([^"]*)"/>$', line.strip())
                self.assertIsNotNone(e, "not an entry line: %r" % line)
                want.add((e.group(1), e.group(2)))
        self.assertGreaterEqual(len(want), 5, "the key's examples were not found")
        with open(os.path.join(EXAMPLE, "CONFIG.XML"), "rb") as f:
            config = f.read().replace(b'<ADDR sw="1" ertd="1" ip=""', b'<ADDR sw="1" ertd="1" ip="10.1.2"')
        with tempfile.TemporaryDirectory() as tmp:
            card = Card(tmp, config)
            # The good message last: once it shows, the others were tried.
            card.board.mcopy("PLAYLIST.XML", b'<PL>\n<ENT name="CUT.Z5M" own="0" opt="2" id="1"/>\n'
                                             b'<ENT name="GONE.Z5M" own="0" opt="0" id="2"/>\n'
                                             b'<ENT name="SHOWN.Z5M" own="0" opt="2" id="3"/>\n</PL>\n')
            card.board.mcopy("SHOWN.Z5M", b'<MS><FR ht="1"><WD>Shown</WD></FR></MS>')
            card.board.mcopy("CUT.Z5M", b'<MS><FR ht="1"><WD>No end')
            log, seen = os.path.join(tmp, "LOG.XML"), []
            deadline = time.monotonic() + FACE_LIMIT
            while time.monotonic() < deadline:
                # The card is read only while the board is stopped: run it
                # until the face shows a message, then look; again if not
                # all is there yet.
                face = os.path.join(card.data, "face.png")
                if os.path.exists(face):
                    os.remove(face)
                proc = card.start()
                try:
                    while time.monotonic() < deadline:
                        try:
                            if lit(png_rows(face)):
                                break
                        except (OSError, zlib.error, struct.error, IndexError):
                            pass  # not there yet, or being replaced
                        time.sleep(0.2)
                finally:
                    board.Board.stop(proc)
                seen = []
                for text in card.logs():
                    with open(log, "wb") as f:
                        f.write(text)
                    seen += log_entries(log)
                if want <= set(seen):
                    break
            self.assertEqual([], sorted(want - set(seen)), "documented entries missing from LOG.XML")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    DOCS = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
