#!/usr/bin/env python3
"""CONFIG.XML through power cuts, seen from outside: the start-up's copy of
the flash file to the card, a host's update over the sign command protocol,
and the rewrite from the live settings at address 255, each cut at every
card block it writes (and the host's update also just after its
acknowledgement).

The cuts are the simulated card's (SIGNFW_CARD_KILL_FILE, see
sim/board/src/sd_card.cpp): the process is killed once a chosen number of
blocks more are on the card, a point that does not depend on the host's
speed (the board's clock follows the host's between two advances of
--clock, so a kill after an advance's answer would land wherever the board
got to meanwhile). signfw runs with --clock pty so that the start-up's waits
pass at once, and the test moves its clock on until the card has cut it
rather than waiting on the host's time. The start-up's copy is cut at one
block after another until a cut finds it whole, which must be no later than
the start-up line's end; the update's and the rewrite's cuts are the blocks
a first run of each learns they write.

After each cut signfw starts once more on the same folder and is stopped:
the card's CONFIG.XML must then be the old or the new version whole, the
same as flash's, and the new one once the host had its acknowledgement;
fsck.fat -n must find the card's partition clean and tools/tfs every flash
file whole. Right after the cut the card holds no partial copy under the
name, and never the old copy once the update was acknowledged (the next
start would take it back into flash).

usage: card_config_cut_test.py path/to/signfw
"""
import os
import selectors
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
from board_process import WAIT, Board, free_port, seed_data, startup_ended  # noqa: E402
import plr_client as plr  # noqa: E402

SIGNFW = None
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")
FSCK = shutil.which("fsck.fat") or "/usr/sbin/fsck.fat"
CARD_OFFSET = 119296  # the partition's first byte in SDCARD.IMG
BLOCK = 4096          # transfer block size: the update is one block
NAME = "CONFIG.XML"
CUT_WAIT = 10  # board seconds a board is moved on, after what it was started for, for its cut to come
# Board seconds after which the card is quiet again: the files the start-up's
# end and the ports' setting up write take about one. A stop (or a count)
# sooner would land in them, on a slow host the more often.
SETTLE = 5
MAX_CUTS = 64  # cuts of the start-up's copy before it must be whole on the card
RECOVERY = ("--address", "255")  # the sign address that rewrites CONFIG.XML at each start


def copy_folder(src, dst):
    """A data folder copied, the card image kept sparse (it is mostly empty)."""
    shutil.rmtree(dst, ignore_errors=True)
    subprocess.run(["cp", "-a", "--sparse=always", src, dst], check=True)


def advance(clock, seconds, board):
    """Moves the board's clock on; False when the board ended first (its
    card killed it), so a cut never waits out a clock that cannot answer."""
    try:
        os.write(clock, b"advance %g\n" % seconds)
    except OSError:
        return False  # the board's end of the pseudo-terminal is closed
    answer, end = b"", time.monotonic() + WAIT
    with selectors.DefaultSelector() as sel:
        sel.register(clock, selectors.EVENT_READ)
        while not answer.endswith(b"\n"):
            if board.proc.poll() is not None:
                return False
            if time.monotonic() > end:
                raise AssertionError("the clock did not answer: %r" % answer)
            if sel.select(0.05):
                try:
                    answer += os.read(clock, 100)
                except OSError:
                    return False
    return answer.startswith(b"at ")


class Sign:
    """signfw on a data folder with the default card and a clock the test
    moves; the card kills it as the arm file says, when one is given."""

    def __init__(self, data, arm=None, *options):
        self.port = free_port()
        if arm:
            os.environ["SIGNFW_CARD_KILL_FILE"] = arm
        try:
            self.board = Board(SIGNFW, data, "--console", "stdio", "--card", "default", "--clock", "pty",
                               "--port-map", "3001=%d" % self.port, *options)
        finally:
            os.environ.pop("SIGNFW_CARD_KILL_FILE", None)
        self.client = None
        self.ended = False
        b = self.board
        if not b.read_until(lambda t: "Clock: " in t and "\n" in t[t.find("Clock: "):]):
            raise AssertionError("no clock:\n" + b.text)
        self.clock = os.open(b.text.split("Clock: ", 1)[1].split()[0], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.clock)

    def gone(self):
        return self.board.proc.poll() is not None

    def run_start_up(self, boots=1):
        """The start-up's waits passed (advancing the clock the test moves);
        True once it finished `boots` times (a card copy taken into flash
        restarts the board once, and the clock's line then goes on in the
        next run), False when the board went first."""
        for _ in range(20):
            b = self.board
            if not b.read_until(lambda t: t.count("Clock: ") > t.count("reset Display")):
                return False
            if not advance(self.clock, 2, b):
                return False
            # What the board wrote in the advance is there by its answer.
            if self.board.read_until(lambda t: startup_ended(t, boots), timeout=0.05):
                return True
        raise AssertionError("no start-up:\n" + self.board.text)

    def cut(self):
        """Moves the clock on until the card has killed the board, for at
        most CUT_WAIT board seconds: whether it did. What it wrote to its
        console until then is read."""
        for _ in range(int(CUT_WAIT / 0.5)):
            if not advance(self.clock, 0.5, self.board):
                break
        if self.gone():
            self.board.proc.wait()
            self.board.read_until(lambda t: False, timeout=0.1)
            return self.board.proc.returncode == -9
        return False

    def connect(self):
        """A client on TCP 3001 once the board's ports are set up; None when
        the board went first."""
        end = time.monotonic() + WAIT
        while not self.gone():
            try:
                self.client = plr.Client("tcp:127.0.0.1:%d" % self.port)
                return self.client
            except OSError:
                if time.monotonic() > end:
                    raise
                advance(self.clock, 0.2, self.board)
        return None

    def settle(self):
        """Moves the clock SETTLE seconds on, unless the board is gone."""
        if not self.gone():
            advance(self.clock, SETTLE, self.board)

    def end(self, kill=False):
        """SIGKILL (kill) at once, or SIGTERM once the card has settled,
        unless the board is gone; its exit status."""
        if self.client:
            self.client.close()
            self.client = None
        if not kill:
            self.settle()
        if kill and not self.gone():
            self.board.proc.kill()
        if not self.ended:
            self.board.stop()
            self.ended = True
        if self.clock is not None:
            os.close(self.clock)
            self.clock = None
        return self.board.proc.returncode


def card_path(data):
    return "%s@@%d" % (os.path.join(data, "SDCARD.IMG"), CARD_OFFSET)


def card_file(data):
    """The card's CONFIG.XML, None when there is none."""
    p = subprocess.run(["mtype", "-i", card_path(data), "::" + NAME], capture_output=True)
    return p.stdout if p.returncode == 0 else None


def card_names(data):
    p = subprocess.run(["mdir", "-b", "-a", "-i", card_path(data), "::"], capture_output=True, text=True)
    return sorted(os.path.basename(n) for n in p.stdout.split())


def flash_file(data):
    p = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), NAME, "-"],
                       capture_output=True)
    return p.stdout if p.returncode == 0 else None


def flash_whole(data):
    """tools/tfs's listing, with each file's checksum checked: (ok, text)."""
    p = subprocess.run([sys.executable, TFS, "list", os.path.join(data, "tfs.img")], capture_output=True, text=True)
    return p.returncode == 0, p.stdout + p.stderr


def fsck(data, work):
    """fsck.fat -n on the card's partition: (exit status, output). The
    partition is copied out by the image's data extents (it is mostly holes)."""
    part = os.path.join(work, "part.img")
    with open(os.path.join(data, "SDCARD.IMG"), "rb") as src, open(part, "wb") as dst:
        end = os.fstat(src.fileno()).st_size
        at = CARD_OFFSET
        while at < end:
            try:
                at = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:
                break  # only a hole is left
            stop = os.lseek(src.fileno(), at, os.SEEK_HOLE)
            src.seek(at)
            dst.seek(at - CARD_OFFSET)
            dst.write(src.read(stop - at))
            at = stop
        dst.truncate(end - CARD_OFFSET)
    p = subprocess.run([FSCK, "-n", part], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def arm_card(arm, blocks):
    """The card kills the board once `blocks` more are written (counted from
    the first write after this)."""
    with open(arm, "w") as f:
        f.write("%d\n" % blocks)


def send_update(sign, text, arm=None, cut=None, answered=True):
    """Sends CONFIG.XML in one block; with arm, the card is armed just
    before the block goes. The block's status, None when not waited for."""
    c = sign.connect()
    assert c.send_file(NAME, text, block_size=BLOCK, stop_after=0) == [0], "start refused"
    block = bytes([0x80, 5, 0]) + struct.pack("<I", 1) + b"\0\0" + text
    if arm:
        arm_card(arm, cut)
    if not answered:
        # A large frame of whole 255-byte blocks, as the client's ext sends it.
        n = (len(block) + 254) // 255
        c.send_raw(plr.frame(c.address, plr.LARGE, c.next_tag(), block.ljust(n * 255, b"\0"), n))
        return None
    reply = c.ext(block)
    return reply[2] if reply and len(reply) > 2 else None


class ConfigThroughCuts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="signfw-config-cut-")
        cls.before = os.path.join(cls.tmp, "before")  # flash and card hold the old file
        seed_data(cls.before)
        s = Sign(cls.before)
        try:
            assert s.run_start_up(), "no first start:\n" + s.board.text
            c = s.connect()
            st, _, _, served = c.retrieve_file(NAME)
            assert st == 0, "no CONFIG.XML served"
        finally:
            s.end()
        cls.old = flash_file(cls.before)
        assert cls.old and card_file(cls.before) == cls.old, "the first start copied CONFIG.XML to the card"
        # Another length and an address of its own (the monitor script made
        # from it needs one).
        cls.update = served.rstrip(b"\r\n").replace(b'ip="" msk=""', b'ip="127.0.0.1" msk="255.0.0.0"') + \
            b"\r\n" * 40
        assert len(cls.update) <= BLOCK

        # The update once through: the blocks its commit writes, and what
        # flash then holds (the stored passwords put back into it).
        cls.after = os.path.join(cls.tmp, "after")  # the update acknowledged, the board stopped
        copy_folder(cls.before, cls.after)
        arm = os.path.join(cls.tmp, "arm")
        s = Sign(cls.after, arm)
        try:
            assert s.run_start_up(), "no start:\n" + s.board.text
            assert send_update(s, cls.update, arm, 10**9) == 0, "update refused"
            cls.update_blocks = cls._written(arm)
        finally:
            s.end()
        cls.new = flash_file(cls.after)
        assert cls.new and cls.new != cls.old, "the update is in flash"

        # The next start copies it to the card.
        probe = os.path.join(cls.tmp, "probe")
        copy_folder(cls.after, probe)
        s = Sign(probe)
        try:
            assert s.run_start_up(), "no start:\n" + s.board.text
        finally:
            s.end()
        assert card_file(probe) == cls.new == flash_file(probe), "the next start copied the update to the card"

    @classmethod
    def _written(cls, arm):
        """The blocks written since the card was armed (none: no file)."""
        try:
            with open(arm + ".written") as f:
                return int(f.read())
        except FileNotFoundError:
            return 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def version(self, text, new):
        """"old", "new", "none" or what else the file is."""
        if text is None:
            return "none"
        return {self.old: "old", new: "new"}.get(text, "%d bytes of neither" % len(text))

    def check_after_restart(self, data, acknowledged, new=None):
        """The next start on the cut folder, then the card and flash; whether
        the update is what both hold."""
        new = new or self.new
        s = Sign(data)
        try:
            self.assertTrue(s.run_start_up(1), s.board.text)
            # A card copy taken into flash restarts the board once.
            if "SDCard config update reset" in s.board.text:
                self.assertTrue(s.run_start_up(2), s.board.text)
        finally:
            self.assertEqual(s.end(), 0, s.board.text)
        card, flash = self.version(card_file(data), new), self.version(flash_file(data), new)
        self.assertIn(flash, ("old", "new"), "flash holds a version whole")
        self.assertEqual(card, flash, "the card's copy is flash's")
        if acknowledged:
            self.assertEqual(flash, "new", "an acknowledged update is kept")
        rc, out = fsck(data, self.tmp)
        self.assertEqual(rc, 0, out)
        ok, listing = flash_whole(data)
        self.assertTrue(ok, listing)
        return flash == "new"

    def check_right_after_cut(self, data, acknowledged, new=None):
        """The card as the cut left it: "old", "new", "scratch" (none under
        the name, a scratch of the card's replace beside it) or "none"."""
        card = self.version(card_file(data), new or self.new)
        self.assertIn(card, ("none", "old", "new"), "no partial copy under the name")
        if acknowledged:
            self.assertNotEqual(card, "old", "the old copy would win at the next start")
        if card == "none" and any(n.startswith(NAME + "~") for n in card_names(data)):
            return "scratch"
        return card

    def test_start_up_copy_cut_at_every_block_until_it_is_whole(self):
        # Every block from the start's first on, until a cut finds the copy
        # whole on the card: the cuts before it, in it and at its rename.
        # The copy must be whole by the start-up line's end: a cut the line
        # came before finds it so. The cuts are counted, not timed, so they
        # land alike however fast the host runs the board.
        work = os.path.join(self.tmp, "work")
        arm = os.path.join(self.tmp, "arm-cut")
        states = []
        for cut in range(MAX_CUTS):
            with self.subTest(cut_after=cut):
                copy_folder(self.after, work)
                arm_card(arm, cut)
                s = Sign(work, arm)
                try:
                    if s.run_start_up():
                        s.cut()
                finally:
                    self.assertEqual(s.end(kill=True), -9)
                states.append(self.check_right_after_cut(work, True))
                if states[-1] != "new":
                    self.assertFalse(startup_ended(s.board.text), "the start-up ended with the copy not whole")
                self.assertTrue(self.check_after_restart(work, True))
            if states[-1] == "new":
                break
        self.assertEqual(states[-1], "new", "a cut found the copy whole")
        self.assertIn("scratch", states, "a cut found the copy's scratch")

    def test_update_cut_at_every_block_and_after_its_acknowledgement(self):
        work = os.path.join(self.tmp, "work")
        arm = os.path.join(self.tmp, "arm-cut")
        seen = set()
        cases = [("block", cut) for cut in range(self.update_blocks)] + [("acknowledged", 0), ("acknowledged", 1)]
        for kind, n in cases:
            with self.subTest(kind=kind, n=n, of=self.update_blocks):
                copy_folder(self.before, work)
                if os.path.exists(arm):
                    os.remove(arm)
                s = Sign(work, arm)
                try:
                    self.assertTrue(s.run_start_up(), s.board.text)
                    if kind == "block":
                        send_update(s, self.update, arm, n, answered=False)
                        self.assertTrue(s.cut(), "the card cut the update")
                        acknowledged = False
                    else:
                        self.assertEqual(send_update(s, self.update), 0)
                        # At once, or once a second of the board's passed.
                        if n:
                            self.assertTrue(advance(s.clock, n, s.board))
                        acknowledged = True
                finally:
                    self.assertEqual(s.end(kill=True), -9)
                self.check_right_after_cut(work, acknowledged)
                seen.add(self.check_after_restart(work, acknowledged))
        self.assertEqual(seen, {False, True}, "cuts before and after the update's commit")


    def test_rewrite_from_the_live_settings_cut_at_every_block_of_its_copy(self):
        # A sign at address 255 rewrites CONFIG.XML once its ports are set
        # up (authentication off), and copies it to the card. The blocks a
        # plain start writes, then those of the rewrite: every one of these.
        work = os.path.join(self.tmp, "work")
        arm = os.path.join(self.tmp, "arm-cut")
        copy_folder(self.before, work)
        arm_card(arm, 10**9)
        s = Sign(work, arm)
        try:
            self.assertTrue(s.run_start_up(), s.board.text)
            s.connect()
            s.settle()
            plain = self._written(arm)
        finally:
            self.assertEqual(s.end(), 0, s.board.text)
        copy_folder(self.before, work)
        arm_card(arm, 10**9)
        s = Sign(work, arm, *RECOVERY)
        try:
            self.assertTrue(s.run_start_up(), s.board.text)
            s.connect()  # the ports are set up: the rewrite follows
            s.settle()
            rewrite = self._written(arm)
        finally:
            self.assertEqual(s.end(), 0, s.board.text)
        rewritten = flash_file(work)
        self.assertNotEqual(rewritten, self.old)
        self.assertEqual(card_file(work), rewritten)
        self.assertGreater(rewrite, plain)
        states = []
        for cut in range(plain - 1, rewrite + 10):
            with self.subTest(cut_after=cut, plain_start=plain, of=rewrite):
                copy_folder(self.before, work)
                arm_card(arm, cut)
                s = Sign(work, arm, *RECOVERY)
                try:
                    # The ports may take connections before the rewrite is
                    # on the card: the cut, not the end, is what stops it.
                    if s.run_start_up():
                        s.connect()
                        s.cut()
                finally:
                    s.end(kill=True)
                states.append(self.check_right_after_cut(work, False, rewritten))
                self.check_after_restart(work, False, rewritten)
            if states[-1] == "new":
                break
        self.assertEqual(states[-1], "new", "a cut found the rewritten copy whole")
        self.assertIn("old", states, "a cut found the old copy")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
