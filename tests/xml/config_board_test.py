#!/usr/bin/env python3
"""CONFIG.XML from outside, on a sign with a card: the factory file and the
sign's own served file (empty ip, msk and gtw) are taken when a host sends
them, a refused one names its value in the log; port entries the sign
refuses at start-up (no known protocol, past the port table) are in the
LOG.XML a host reads, the card's, though they are logged before the card
is mounted. tools/signctl talks to the sign as an integrator does.
Usage: config_board_test.py PATH/TO/signfw PATH/TO/examples/hello/CONFIG.XML"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import WAIT, Board, DataFolder, free_port, store_config  # noqa: E402

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
SIGNFW = None
FACTORY = None

# Serial 2's entry misspells its protocol; of the three UDP entries the
# third finds the port table full (three default entries and two more).
PORTS = ('<PORT type="DIRECT" num="2" protcol="DEBUG" baud="9600"/>\r\n'
         '<PORT type="UDPIP" num="5001" protocol="RTD"/>\r\n'
         '<PORT type="UDPIP" num="5002" protocol="RTD"/>\r\n'
         '<PORT type="UDPIP" num="5003" protocol="RTD"/>\r\n')


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


class ConfigOnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.dir = tempfile.TemporaryDirectory()
        with open(FACTORY, "rb") as f:
            cls.factory = f.read()
        config = cls.factory.replace(b"</CFG>", PORTS.encode() + b"</CFG>")
        store_config(SIGNFW, cls.data.name, config)
        port = free_port()
        cls.target = f"tcp:127.0.0.1:{port}"
        cls.board = Board(SIGNFW, cls.data.name, "--console", "stdio", "--card", "default",
                          "--port-map", f"3001={port}")
        if not cls.board.started():
            cls.board.stop()
            raise AssertionError("no start-up:\n" + cls.board.text)
        # The command port opens once the network is up, after the start-up.
        deadline = time.monotonic() + WAIT
        while signctl(cls.target, "status")[0] != 0:
            if time.monotonic() > deadline:
                cls.board.stop()
                raise AssertionError("no answer on TCP 3001")
            time.sleep(0.2)

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()
        cls.data.cleanup()
        cls.dir.cleanup()

    def ok(self, *args):
        rc, out, err = signctl(self.target, *args)
        self.assertEqual((rc, err), (0, ""), args)
        return out

    def local(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def log(self):
        return self.ok("file", "get", "LOG.XML", "-")

    def test_port_entries_refused_at_start_up_are_in_the_log_a_host_reads(self):
        log = self.log()
        self.assertTrue(log.startswith("<LOG>\r\n") and log.rstrip().endswith("</LOG>"), log)
        entries = re.findall(r'<ENT sec="\d+" code="(\d+)" ds="([^"]*)"/>\r\n', log)
        self.assertEqual(len(entries), log.count("<ENT "), "every entry a whole line")
        texts = [ds for _, ds in entries]
        refused = [
            ("11", "PORT ENTRY REFUSED: NO PROTOCOL (PORT 2 UNCHANGED)"),
            ("11", "PORT ENTRY REFUSED: TABLE FULL (5 ENTRIES), PORT 5003 DROPPED"),
        ]
        for entry in refused:
            with self.subTest(entry=entry[1]):
                self.assertIn(entry, entries, log)
                # Logged while CONFIG.XML was read: before this start's RESET.
                self.assertLess(texts.index(entry[1]), texts.index("RESET"), log)

    def test_factory_and_served_files_are_taken_and_a_refusal_is_named(self):
        self.assertIn(b'ip="" msk="" gtw=""', self.factory)
        self.assertIn("sent CONFIG.XML", self.ok("file", "send", FACTORY, "CONFIG.XML"))
        served = os.path.join(self.dir.name, "served.xml")
        self.ok("file", "get", "CONFIG.XML", served)
        # Served as stored, without its passwords (which a file sent back keeps).
        without_passwords = self.factory.replace(b' pswrd=""', b"")
        with open(served, "rb") as f:
            self.assertEqual(f.read(), without_passwords, "stored as sent")
        self.assertIn("sent CONFIG.XML", self.ok("file", "send", served, "CONFIG.XML"))

        bad = self.factory.replace(b'ip=""', b'ip="10.1.1.256"')
        rc, out, err = signctl(self.target, "file", "send", self.local("bad.xml", bad), "CONFIG.XML")
        self.assertEqual((rc, out, err.count("\n")), (1, "", 1), err)
        self.assertIn("its LOG.XML names it", err)
        self.assertIn('ds="CONFIG.XML REFUSED: ADDR ip &quot;10.1.1.256&quot; NOT AN ADDRESS"', self.log())
        self.ok("file", "get", "CONFIG.XML", served)
        with open(served, "rb") as f:
            self.assertEqual(f.read(), without_passwords, "the refused file changed nothing")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    FACTORY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
