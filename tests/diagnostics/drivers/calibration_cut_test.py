#!/usr/bin/env python3
"""What a stop in the middle of a card write leaves, mended at the next start,
seen from outside.

The calibration: a first run saves calibration A over the sign command
protocol's TCP port (as calibration_restart_test.py does) and is killed
with SIGKILL. Then, from that card each time, a run saves calibration B and
is killed by the simulated card at a chosen block of the save
(SIGNFW_CARD_KILL_FILE, armed just before the save; one run learns how many
blocks a save writes). The next start must show a calibration on the face
(its frames kept with --frames, never timed), FACE0 must hold only the
channel file, as A or as B, and fsck.fat -n must find the card sound.

The log: LOG.XML is torn with mtools where an entry was written over its
closing tag, cut after a few bytes; after the next start xmllint must read
it as well-formed, with every earlier entry kept.

usage: calibration_cut_test.py path/to/signfw
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sim", "boot"))
import calibration_restart_test as cal  # noqa: E402  (takes signfw from argv)
from calibration_restart_test import board, transfer, mtools  # noqa: E402
from board_process import ClockedBoard, free_port  # noqa: E402
import plr_client as plr  # noqa: E402

XMLLINT = shutil.which("xmllint")
OLD, NEW = (0x11, 0x22, 0x33), (0x44, 0x55, 0x66)
CLOSE = b"</LOG>\r\n"
START_LIMIT = REPLY_LIMIT = 60.0  # board seconds; only a hung board reaches them


def calibration(colour):
    """The saved image for the rectangle in colour (see calibration_restart_test)."""
    saved, cal.COLOUR = cal.COLOUR, colour
    try:
        return cal.expected_calibration()
    finally:
        cal.COLOUR = saved


def start(data, kill_file=None):
    """signfw on data with the default card, its clock the test's, and its
    client once it answers on TCP 3001 (the start-up's board time moved
    through); the card kills it as kill_file says (see
    sim/board/src/sd_card.cpp)."""
    port = free_port()
    if kill_file:
        os.environ["SIGNFW_CARD_KILL_FILE"] = kill_file
    try:
        b = ClockedBoard(board.SIGNFW, data, "--console", "none", "--card", "default", "--port-map", "3001=%d" % port)
    finally:
        os.environ.pop("SIGNFW_CARD_KILL_FILE", None)
    client = []

    def answers():
        try:
            c = plr.Client("tcp:127.0.0.1:%d" % port)
        except ConnectionRefusedError:
            return False
        if c.request(plr.STATUS):
            client.append(c)
            return True
        c.close()
        return False

    if not b.advance_until(answers, START_LIMIT):
        b.stop()
        raise AssertionError("no answer on TCP 3001")
    return b, client[0]


def ext(b, c, command):
    """An extended command's reply data, the board's clock moved on until it
    came (a save waits on board time before it answers)."""
    tag = c.next_tag()
    c.send_raw(plr.frame(c.address, plr.DATA, tag, command))
    replies = []

    def replied():
        r = c.read_reply_to(tag, timeout=0.01)
        if r:
            replies.append(r)
        return bool(replies)

    return replies[0].data if b.advance_until(replied, REPLY_LIMIT, step=0.1) else None


def save(b, c, colour, answered=True):
    """The rectangle and a filled and saved red calibration of face 0; the
    reply (None when not waited for: the board dies in the save)."""
    left, top, w, h = cal.RECT
    assert ext(b, c, bytes([0x80, 27, 0]) + struct.pack("<IIHH", left, top, w, h))[:3] == bytes([0x80, 27, 0])
    command = bytes([0x80, 28, cal.RED | cal.FILL_AND_SAVE, cal.FACE, *colour])
    if answered:
        return ext(b, c, command)
    c.send_raw(plr.frame(c.address, plr.DATA, c.next_tag(), command))
    return None


def copy_card(src, dst):
    """The card image, its holes kept (a dense copy of the 512 MB card is
    most of a run's time)."""
    subprocess.run(["cp", "--sparse=always", src, dst], check=True)


def kill(b, c):
    c.close()
    b.proc.kill()
    b.stop()


def face_shows_calibration(data):
    """Whether the next start shows a calibration on the face, within
    FACE_LIMIT board seconds."""
    frames = os.path.join(data, "frames")
    shutil.rmtree(frames, ignore_errors=True)
    again = ClockedBoard(board.SIGNFW, data, "--console", "none", "--frames", frames, "--face", "frame")
    seen = set()

    def shown():
        names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
        # The newest may still be written; the one before it is whole.
        for name in names[:-1]:
            if name not in seen:
                seen.add(name)
                if cal.shows_calibration(os.path.join(frames, name)):
                    return True
        return False

    try:
        return again.advance_until(shown, cal.FACE_LIMIT)
    finally:
        again.stop()


class CutWritesMendedAtTheNextStart(unittest.TestCase):
    def test_a_calibration_save_killed_at_a_chosen_block(self):
        with board.DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
            card = os.path.join(data, "SDCARD.IMG")
            img = "%s@@%d" % (card, transfer.CARD_OFFSET)
            b, c = start(data)
            try:
                self.assertEqual(save(b, c, OLD)[:3], bytes([0x80, 28, 0]))
            finally:
                kill(b, c)
            first = os.path.join(tmp, "first.img")
            copy_card(card, first)

            # How many blocks a save writes.
            arm = os.path.join(tmp, "arm")
            b, c = start(data, arm)
            try:
                with open(arm, "w") as f:
                    f.write("1000000000\n")
                self.assertEqual(save(b, c, NEW)[:3], bytes([0x80, 28, 0]))
                with open(arm + ".written") as f:
                    blocks = int(f.read())
            finally:
                kill(b, c)
            self.assertGreater(blocks, 10)

            # The middle of the data, and each of the last blocks (the file
            # system's steps: the old file's deletion, the renames).
            seen = set()
            for at in [blocks // 2] + list(range(blocks - 4, blocks)):
                with self.subTest(cut_after=at, of=blocks):
                    copy_card(first, card)
                    os.remove(arm)
                    b, c = start(data, arm)
                    try:
                        with open(arm, "w") as f:
                            f.write("%d\n" % at)
                        save(b, c, NEW, answered=False)
                        b.proc.wait(timeout=60)
                    finally:
                        kill(b, c)
                    self.assertEqual(b.proc.returncode, -9, "killed by the card")
                    self.assertTrue(face_shows_calibration(data), "no calibration in use")
                    names = mtools("mdir", "-b", "-i", img, "::FACE0", text=True).stdout.split()
                    self.assertEqual([os.path.basename(n) for n in names], ["RED.BIN"])
                    now = mtools("mtype", "-i", img, "::FACE0/RED.BIN").stdout
                    self.assertIn(now, (calibration(OLD), calibration(NEW)))
                    seen.add(now == calibration(NEW))
                    fsck = transfer.fsck_card(card)
                    self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
            self.assertEqual(seen, {False, True}, "cuts before and after the commit")

    def test_a_torn_log_is_mended_at_the_next_start(self):
        with board.DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
            card = os.path.join(data, "SDCARD.IMG")
            img = "%s@@%d" % (card, transfer.CARD_OFFSET)
            b, c = start(data)
            kill(b, c)
            log = mtools("mtype", "-i", img, "::LOG.XML").stdout
            self.assertTrue(log.endswith(b"/>\r\n" + CLOSE), log[-200:])
            # The entry written over the closing tag, cut after a few bytes.
            torn = os.path.join(tmp, "torn")
            with open(torn, "wb") as f:
                f.write(log[:-len(CLOSE)] + b"<ENT sec")
            mtools("mcopy", "-o", "-i", img, torn, "::LOG.XML")

            b, c = start(data)
            kill(b, c)
            mended = mtools("mtype", "-i", img, "::LOG.XML").stdout
            self.assertTrue(mended.startswith(log[:-len(CLOSE)]), "earlier entries kept")
            self.assertTrue(mended.endswith(b"ds=\"RESET\"/>\r\n" + CLOSE), mended[-200:])
            self.assertNotIn(b"<ENT sec<", mended)
            if XMLLINT:
                lint = subprocess.run([XMLLINT, "--noout", "-"], input=mended, capture_output=True)
                self.assertEqual(lint.returncode, 0, lint.stderr)
            else:
                print("xmllint not installed: well-formedness not checked")
            fsck = transfer.fsck_card(card)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)


if __name__ == "__main__":
    # plr_serial_test took the signfw path from the command line.
    unittest.main()
