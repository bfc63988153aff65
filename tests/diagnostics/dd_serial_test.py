#!/usr/bin/env python3
"""signfw's display-driver diagnostics port from outside: CONFIG.XML puts
the DD protocol on serial port 2, tools/ddsim plays the DD on that port's
pseudo-terminal, and the first data pass over the factory layout (one DD of
176 x 624 pixels in 8 MLCs) comes in as the DD sees it: one deselect, the
select, then the requests, each with its checksum."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import free_port  # noqa: E402

SIGNFW = sys.argv.pop(1)
ROOT = os.path.join(HERE, "..", "..")
TFS = os.path.join(ROOT, "tools", "tfs")
DDSIM = os.path.join(ROOT, "tools", "ddsim")
WAIT = 120.0  # seconds; only a hung board reaches it

CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="DD" baud="19200"/>\r\n</CFG>\r\n')


def summed(text):
    return "%s%04X" % (text, sum(text.encode()) & 0xFFFF)


def make_data(data):
    """The flash store with CONFIG.XML."""
    board = subprocess.Popen([SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                              "--card", "none", "--port-map", f"3001={free_port()}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not os.path.exists(os.path.join(data, "tfs.img")) and time.monotonic() < deadline:
        time.sleep(0.1)
    board.terminate()
    board.wait(timeout=60)
    path = os.path.join(data, "CONFIG.XML.in")
    with open(path, "wb") as f:
        f.write(CONFIG.encode())
    subprocess.run([sys.executable, TFS, "add", "--name", "CONFIG.XML", os.path.join(data, "tfs.img"), path],
                   check=True, stdout=subprocess.DEVNULL)


class DDPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.TemporaryDirectory()
        make_data(cls.data.name)
        cls.board = subprocess.Popen(
            [SIGNFW, "--data", cls.data.name, "--uart0", "none", "--uart1", "pty", "--console", "none",
             "--card", "none", "--port-map", f"3001={free_port()}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        path = None
        for line in cls.board.stdout:
            if line.startswith("UART 1: "):
                path = line[8:].strip()
                break
        assert path, "no pseudo-terminal for serial port 2"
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

if __name__ == "__main__":
    unittest.main()
