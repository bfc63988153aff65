#!/usr/bin/env python3
"""The temperature a sign reports, from outside: signctl status and the
STATUS.XML signctl reads from a running signfw. Without a reading from the
temperature node (none on the bus) the status says N/A and STATUS.XML's temp
holds the sensor's no-reading value -127; once a python peer on the board's
CAN endpoint plays the node reporting 25 C, both give the temperature.
Usage: temperature_status_test.py PATH/TO/signfw"""
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "peripherals"))
from board_process import Board, DataFolder, free_port  # noqa: E402
from can_peer_test import Peer  # noqa: E402

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
SIGNFW = sys.argv.pop(1)


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300, text=True)
    return p.returncode, p.stdout, p.stderr


class TemperatureInTheStatus(unittest.TestCase):
    def status(self, target):
        rc, out, err = signctl(target, "status")
        self.assertEqual(rc, 0, err)
        rc, xml, err = signctl(target, "file", "get", "STATUS.XML", "-")
        self.assertEqual(rc, 0, err)
        temp = re.search(r' temp="(-?\d+)"', xml)
        self.assertIsNotNone(temp, xml)
        return out, temp.group(1)

    def test_no_reading_is_reported_as_none_and_a_reading_as_itself(self):
        with DataFolder() as data:
            can, tcp = free_port(), free_port()
            board = Board(SIGNFW, data, "--card", "none", "--can", "tcp:%d" % can,
                          "--port-map", "3001=%d" % tcp)
            self.addCleanup(lambda: board.proc.stdout.closed or board.stop())
            self.assertTrue(board.read_until(lambda t: "CAN: 127.0.0.1:%d" % can in t), board.text)
            self.assertTrue(board.started(), board.text)
            self.assertTrue(board.listening(tcp), board.text)
            target = "tcp:127.0.0.1:%d" % tcp

            out, temp = self.status(target)
            self.assertIn("temperature N/A (no reading)", out)
            self.assertNotIn("-196", out)
            self.assertEqual(temp, "-127")

            peer = Peer(can)
            self.addCleanup(peer.close)
            # The reading (25 C) as often as a poll period wants it, then a
            # command whose acknowledgement says the frames before it are in.
            peer.send(*["42181#4001011900000000"] * 3)
            peer.send("42181#0101010000000000")
            self.assertEqual(len(peer.acks(1)), 1)
            out, temp = self.status(target)
            self.assertIn("temperature 77 F", out)
            self.assertEqual(temp, "25")


if __name__ == "__main__":
    unittest.main()
