#!/usr/bin/env python3
"""signfw's display-driver diagnostics port from outside: CONFIG.XML puts
the DD protocol on serial port 2, tools/ddsim plays the DD on that port's
pseudo-terminal, and the first data pass over the factory layout (one DD of
176 x 624 pixels in 8 MLCs) comes in as the DD sees it: one deselect, the
select, then the requests, each with its checksum. After a whole pass
DIAGDB.BIN, fetched with the protocol client on serial port 1, holds the
values the DD gave where the file format puts them; a DD that falls silent
after its first pass is graded critical in LOG.XML at the ten-minute health
evaluation (the board's clock moved on by the test)."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
from board_process import DataFolder, advance_clock, free_port, named, open_clock, store_config  # noqa: E402
import diagdb_image as diagdb  # noqa: E402
import plr_client as plr  # noqa: E402

SIGNFW = sys.argv.pop(1)
ROOT = os.path.join(HERE, "..", "..")
DDSIM = os.path.join(ROOT, "tools", "ddsim")
WAIT = 120.0  # seconds; only a hung board reaches it

CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="DD" baud="19200"/>\r\n</CFG>\r\n')


def summed(text):
    return "%s%04X" % (text, sum(text.encode()) & 0xFFFF)


def make_data(data, config=CONFIG):
    """The flash store with CONFIG.XML."""
    store_config(SIGNFW, data, config)


class DDPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        make_data(cls.data.name)
        cls.board = subprocess.Popen(
            [SIGNFW, "--data", cls.data.name, "--uart0", "none", "--uart1", "pty", "--console", "none",
             "--card", "none", "--port-map", f"3001={free_port()}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        path = named(cls.board.stdout, "UART 1")["UART 1"]
        cls.sim = subprocess.Popen([sys.executable, DDSIM, "--port", path], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        assert cls.sim.stdout.readline().strip() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.sim.stdin.close()
        cls.sim.terminate()
        cls.sim.wait(timeout=60)
        cls.board.terminate()
        cls.board.communicate(timeout=60)
        cls.data.cleanup()

    def received(self, n):
        lines, deadline = [], time.monotonic() + WAIT
        while len(lines) < n and time.monotonic() < deadline:
            line = self.sim.stdout.readline()
            if not line:
                break
            if line.startswith("< "):
                lines.append(line[2:].rstrip("\n"))
        return lines

    def test_a_pass_begins_with_the_select_and_the_dd_and_mlc_requests(self):
        # The line's round trips run at the host's pace: the first DD's and
        # MLC's requests are enough to show the dialogue.
        lines = self.received(8)
        self.assertEqual(lines, ["DS X", "ds 0 0 0",
                                 summed("S 0000 0000 0000 0003[0000 0004 000A]0082|"),
                                 summed("S 0001 0000 0000 0003[0000 0004 000A]006C|"),
                                 summed("S 0002 0000 0000 0003[0000 0004 000A]006C|"),
                                 summed("S 0100 0000 0000 0003[0000 0004 000A]001E|"),
                                 summed("S 0101 0000 0000 0003[0000 0004 000A]0021|"),
                                 summed("S 0102 0000 0000 0003[0000 0004 000A]0007|")])
        self.assertEqual(lines[2][-4:], "0869")


FAST_CONFIG = CONFIG.replace('num="2" protocol="DD" baud="19200"', 'num="2" protocol="DD" baud="115200"')


class BoardAndDD:
    """signfw with the protocol client on serial port 1 and ddsim on port 2,
    on a data folder whose CONFIG.XML puts the DD protocol at 115200 baud;
    with clock=True the board's clock is the test's to move on (--clock)."""

    def __init__(self, *options, clock=False):
        self.data = DataFolder()
        make_data(self.data.name, FAST_CONFIG)
        if clock:
            options = (*options, "--clock", "pty")
        self.board = subprocess.Popen(
            [SIGNFW, "--data", self.data.name, "--uart0", "pty", "--uart1", "pty", "--console", "none",
             "--card", "none", "--port-map", f"3001={free_port()}", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        paths = named(self.board.stdout, "UART 0", "UART 1", *(("Clock",) if clock else ()))
        uart = {0: paths["UART 0"], 1: paths["UART 1"]}
        self.clock = open_clock(paths["Clock"]) if clock else None
        self.sim = subprocess.Popen([sys.executable, DDSIM, "--port", uart[1]], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        assert self.sim.stdout.readline().strip() == "ready"
        self.plr = plr.Client(uart[0])

    def close(self):
        self.plr.close()
        if self.clock is not None:
            os.close(self.clock)
        self.sim.stdin.close()
        self.sim.terminate()
        self.sim.wait(timeout=60)
        self.sim.stdout.close()
        self.board.terminate()
        self.board.communicate(timeout=60)
        self.data.cleanup()

    def tell(self, word):
        self.sim.stdin.write(word + "\n")
        self.sim.stdin.flush()
        while not self.sim.stdout.readline().startswith("ok "):
            pass

    def one_pass(self):
        """The commands of the first whole pass: from the first deselect to
        the one after the requests."""
        lines, deadline = [], time.monotonic() + WAIT
        while time.monotonic() < deadline:
            line = self.sim.stdout.readline()
            if not line:
                break
            if line.startswith("< "):
                lines.append(line[2:].rstrip("\n"))
                if lines[-1] == "DS X" and any(x.startswith("S ") for x in lines):
                    return lines
        return lines

    def advance(self, seconds):
        """Moves the board's clock `seconds` on, as fast as the host runs the
        board: the board's time after it."""
        return advance_clock(self.clock, seconds, WAIT)

    def fetch(self, name, tries=3):
        """The whole file. On a scaled clock the sign's 90-second idle limit
        is a few host seconds, which a loaded host can miss between two
        blocks: the sign then closes the transfer (status 4), and a host
        starts it again."""
        for _ in range(tries):
            st, size, _, data = self.plr.retrieve_file(name)
            if st == 0 and size == len(data):
                return data
        raise AssertionError((name, st, size, len(data)))


def stored(image, dd=0):
    """The image with the values ddsim gives stored where a whole pass puts
    them: value i of a request for level L, block B at offset O is
    L * 0x1000 + B * 0x100 + O + i (big-endian words)."""
    out = bytearray(image)
    entry = 2 + 55 * dd
    mlcs, mods, _, _, wide, _ = struct.unpack_from("<6H", out, entry + 7)
    dd0, dd1 = struct.unpack_from("<2I", out, entry + 19)
    mlc0, mlc1, mlc2, mod0, mod1, mod2 = struct.unpack_from("<6I", out, entry + 31)

    def words(at, first, n):
        struct.pack_into(">%dH" % n, out, at, *range(first, first + n))

    words(dd0, 0x0000, 65)  # 130 bytes asked: 65 words
    words(dd1, 0x0100, 54)
    for m in range(mlcs):
        words(mlc0 + 60 * m, 0x1000, 30)
        words(mlc1 + 66 * m, 0x1100, 33)
        words(mlc2 + 14 * m, 0x1200, 7)
    for m in range(mods):
        i = m % wide  # the module's place in its row
        struct.pack_into(">H", out, mod1 + 62 * m + 2 * 3, 0x2103 + i)
        struct.pack_into(">H", out, mod1 + 62 * m + 2 * 4, 0x2104 + i)
        struct.pack_into(">I", out, mod2 + 24 * m + 2 * 10, 0x220A + i)
        struct.pack_into(">I", out, mod2 + 24 * m + 2 * 2, 0x2202 + i)
    struct.pack_into(">I", out, entry, 0xC0000000)  # answered, all read, no failure counted
    return bytes(out)


class DiagnosticsDatabaseAfterAPass(unittest.TestCase):
    def test_every_value_of_a_whole_pass_lands_at_its_place_in_diagdb_bin(self):
        rig = BoardAndDD()
        try:
            lines = rig.one_pass()
            self.assertEqual(lines[:2], ["DS X", "ds 0 0 0"])
            self.assertEqual(sum(x.startswith("S ") for x in lines), 71, lines)
            self.assertEqual(lines[-1], "DS X")
            got = rig.fetch("DIAGDB.BIN")
        finally:
            rig.close()
        want = stored(diagdb.image(*diagdb.FIXTURES["factory"]))
        self.assertEqual(len(got), len(want))
        differ = [i for i in range(len(want)) if got[i] != want[i]]
        self.assertEqual(differ[:8], [], "first differing offsets")


def health_lines(log):
    """The texts of LOG.XML's display-health entries (type 21), read with
    xmllint."""
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        f.write(log)
        f.flush()
        out = subprocess.run(["xmllint", "--xpath", '//ENT[@code="21"]/@ds', f.name], capture_output=True,
                             text=True)
    return out.stdout


class SilentDD(unittest.TestCase):
    # The board's ten-minute evaluation without waiting for it: once the DD
    # is silent nobody on the host has a reply to give, and the board's clock
    # is moved on (--clock) as fast as the host runs the board, every timeout
    # taken at its own board time. Where the host answers (the pass, the
    # fetches) the clock runs five times the host's: a faster one asks the
    # board for more work per host second than a sanitizer build gives, and
    # its protocol's idle limits then pass between two requests.
    SCALE = 5
    EVALUATION = 600  # board seconds from the start
    STEP = 20  # board seconds between two looks at the log
    LAST = 2 * EVALUATION  # no later than the next evaluation

    def test_a_dd_silent_after_its_first_pass_is_graded_critical_in_the_log(self):
        rig = BoardAndDD("--time-scale", str(self.SCALE), clock=True)
        try:
            self.assertIn("ds 0 0 0", rig.one_pass())
            rig.tell("silent")
            # The evaluation runs ten board minutes after the start; the log
            # is read again, a few board seconds on each time, until it has
            # the entry.
            at = rig.advance(self.EVALUATION)
            deadline, text, log = time.monotonic() + WAIT, "", b""
            while True:
                log = rig.fetch("LOG.XML")
                text = health_lines(log)
                if "DDCV" in text or at >= self.LAST or time.monotonic() >= deadline:
                    break
                at = rig.advance(self.STEP)
            image = rig.fetch("DIAGDB.BIN")
        finally:
            rig.close()
        found = re.findall(r"DDCV,n=(\d+),d=(\d+),l=(\d+)", text)
        self.assertEqual(len(found), 1, (text, log[-2000:]))
        dd, failures, grade = (int(x) for x in found[0])
        status = struct.unpack_from(">I", image, 2)[0]
        self.assertEqual((dd, grade), (0, 8))
        # Neither answered nor read, and every failed pass counted.
        self.assertEqual(status & 0xC0000000, 0)
        self.assertGreaterEqual(status & 0x3FFFFFFF, failures)
        self.assertGreater(failures, 1)


if __name__ == "__main__":
    unittest.main()
