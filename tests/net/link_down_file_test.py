#!/usr/bin/env python3
"""The board's Ethernet link from outside: signfw on a TAP device of a
private network namespace (--net tap:NAME), its clock moved on by the test.
While SIGNFW_LINK_DOWN_FILE exists the PHY poll of the schedule sees the
link go ("link down" on the monitor's console) and come back ("link
enabled") once the file is gone; --pcap leaves a pcap file a reader can
open. Skipped where no private namespace can be made.

Usage: link_down_file_test.py SIGNFW"""
import os
import selectors
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import STARTUP, WAIT, advance_clock, open_clock, seed_data  # noqa: E402

SIGNFW = None
DEVICE = "sfwlink0"
POLL = 3.0  # board seconds between the schedule's PHY polls


def namespace_prefix():
    """The command that runs a program in a network namespace of its own, or None."""
    if not shutil.which("unshare"):
        return None
    for prefix in (["unshare", "-n"], ["unshare", "-r", "-n"]):
        if subprocess.run([*prefix, "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return prefix
    return None


class LinkDownFile(unittest.TestCase):
    def setUp(self):
        self.prefix = namespace_prefix()
        if not self.prefix:
            self.skipTest("no private network namespace here")
        self.tmp = tempfile.mkdtemp(prefix="signfw-link-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.text = ""

    def read_until(self, proc, wanted, what):
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        end = time.monotonic() + WAIT
        while wanted not in self.text:
            left = end - time.monotonic()
            if left <= 0 or not sel.select(left):
                self.fail("no %s: %r" % (what, self.text[-400:]))
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                self.fail("signfw ended before %s: %r" % (what, self.text[-400:]))
            self.text += chunk.decode("latin-1")

    def test_the_link_follows_the_file_and_the_pcap_file_is_readable(self):
        data = seed_data(os.path.join(self.tmp, "data"))
        down = os.path.join(self.tmp, "down")
        pcap = os.path.join(self.tmp, "wire.pcap")
        env = dict(os.environ, SIGNFW_LINK_DOWN_FILE=down)
        proc = subprocess.Popen(
            [*self.prefix, SIGNFW, "--data", data, "--card", "none", "--uart0", "none", "--uart1", "none",
             "--net", "tap:" + DEVICE, "--pcap", pcap, "--clock", "pty"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.addCleanup(self.stop, proc)
        self.read_until(proc, "Clock: ", "clock line")
        self.read_until(proc, "\n", "clock path")
        path = self.text.split("Clock: ", 1)[1].split("\n", 1)[0].strip()
        clock = open_clock(path)
        self.addCleanup(os.close, clock)
        self.read_until(proc, STARTUP, "start-up line")
        advance_clock(clock, 2 * POLL)
        self.assertNotIn("link down", self.text, "the wire is up")

        open(down, "w").close()
        advance_clock(clock, 2 * POLL)
        self.read_until(proc, "link down", "link loss on the console")
        os.remove(down)
        advance_clock(clock, 2 * POLL)
        self.read_until(proc, "link enabled", "link return on the console")

        with open(pcap, "rb") as f:
            header = f.read(24)
        magic, major, minor, _, _, snap, link = struct.unpack("<IHHiIII", header)
        self.assertEqual((magic, major, minor, link), (0xA1B2C3D4, 2, 4, 1))

    def stop(self, proc):
        if proc.poll() is None:
            proc.terminate()
        try:
            proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
