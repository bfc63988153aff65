#!/usr/bin/env python3
"""Which light reading the automatic dimming follows, from outside: a python
peer plays the CAN light node (--can tcp:PORT) reporting 200, halfway to the
full-brightness level of 400, which puts STATUS.XML's adim at 50 (read with
the sign command protocol over TCP). With --light-level 0 (no on-board
reading) the node drives the dimming; with the default 400 the on-board
sensor's reading, taken every 10 seconds, puts adim back at 100 while the
node goes on reporting 200.

usage: can_light_test.py path/to/signfw
"""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
import plr_client as plr  # noqa: E402
from board_process import DataFolder, free_port, store_config  # noqa: E402

SIGNFW = None
WAIT = 120.0  # seconds; only a hung board reaches it
CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n</CFG>\r\n')
# The light node's reading (a data frame, command 0): 200 in bytes 5-6.
READING = "42082#400101000000C800"


class CanLightNode(unittest.TestCase):
    def boot(self, *options):
        data = DataFolder()
        self.addCleanup(data.cleanup)
        store_config(SIGNFW, data.name, CONFIG)
        plr_port, can_port = free_port(), free_port()
        board = subprocess.Popen(
            [SIGNFW, "--data", data.name, "--uart0", "none", "--uart1", "none", "--console", "none",
             "--card", "none", "--can", "tcp:%d" % can_port, "--port-map", "3001=%d" % plr_port, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (board.terminate(), board.wait(timeout=60)))
        client, deadline = None, time.monotonic() + WAIT
        while client is None:
            try:
                with socket.create_connection(("127.0.0.1", plr_port), timeout=1):
                    pass
                c = plr.Client("tcp:127.0.0.1:%d" % plr_port)
                if c.request(plr.STATUS):
                    client = c
                else:
                    c.close()
            except OSError:
                pass
            if client is None:
                self.assertLess(time.monotonic(), deadline, "the sign command protocol never answered")
                time.sleep(0.2)
        self.addCleanup(client.close)
        peer = socket.create_connection(("127.0.0.1", can_port), timeout=WAIT)
        self.addCleanup(peer.close)
        return client, peer

    def dimming(self, client, peer, want):
        """adim as the node keeps reporting, until it is want (or the limit)."""
        seen, deadline = [], time.monotonic() + WAIT
        while time.monotonic() < deadline:
            # Three frames a round: the node counts as connected.
            peer.sendall(((READING + "\n") * 3).encode())
            st, _, _, status = client.retrieve_file("STATUS.XML")
            self.assertEqual(st, 0)
            seen.append(int(re.search(rb' adim="(\d+)"', status).group(1)))
            if seen[-1] == want:
                return seen
            time.sleep(0.2)
        return seen

    def test_without_an_onboard_reading_the_node_drives_the_dimming(self):
        client, peer = self.boot("--light-level", "0")
        self.assertEqual(self.dimming(client, peer, 50)[-1], 50)

    def test_an_onboard_reading_replaces_the_nodes(self):
        client, peer = self.boot()
        seen = self.dimming(client, peer, 50)
        self.assertEqual(seen[-1], 50, "the node's reading is taken first")
        self.assertEqual(self.dimming(client, peer, 100)[-1], 100, "then the on-board 400 replaces it")


if __name__ == "__main__":
    SIGNFW = sys.argv.pop(1)
    unittest.main()
