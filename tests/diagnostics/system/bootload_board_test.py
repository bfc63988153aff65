#!/usr/bin/env python3
"""A node boot load on a running signfw, typed on the maintenance console
("z6 -d av4 BLsend") with the board's clock moved on by the test: the
board's own nodes take the image and the load ends at once; a node that
stays in its application (display-nodes.txt micro=21) makes the load give up
after its time limit, saying so once, and the next load is taken. The
display task's lines come on the boot monitor's console (standard output)."""
import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ttable  # noqa: E402
from board_process import Board, DataFolder, advance_clock, free_port, store_config, store_file  # noqa: E402
from signfw_links import CONSOLE, NODE_IMAGE, TABLE_CONFIG, WAIT, Console  # noqa: E402

SIGNFW = sys.argv.pop(1)
# One logic card and one MLC on port 0; the MLC stays in its application.
TABLE = {"rows": 32, "columns": 128,
         "ports": [{"port": 0, "start": 0, "end": 4095, "logic_cards": 1, "mlcs": 1,
                    "mlc": [{"address": 0, "outputs": [{"dat0": 16, "dat1": 16, "modules": 1}]}]}],
         "data": [1, 2, 3]}
NODES = "0 mlc 0 micro=21\n"
SENT = b"\rBL File Opened:NODE.HEX\t\tFile Size:58\n\rBootload Send Complete..\n\r"
LIMIT = 120  # board seconds a boot-load test runs at most


class BootLoadOnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        store_config(SIGNFW, cls.data.name, TABLE_CONFIG)
        for name, text in (("TRANSLATIONTABLE.HEX", ttable.make(TABLE)), ("NODE.HEX", NODE_IMAGE)):
            store_file(cls.data.name, name, text)
        with open(os.path.join(cls.data.name, "display-nodes.txt"), "w") as f:
            f.write(NODES)
        clock, console = free_port(), free_port()
        cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--clock", f"tcp:{clock}",
                          "--port-map", f"3001={free_port()},{CONSOLE}={console}")
        cls.addClassCleanup(cls.board.stop)
        assert cls.board.started(), cls.board.text
        cls.clock = socket.create_connection(("127.0.0.1", clock), timeout=WAIT)
        cls.addClassCleanup(cls.clock.close)
        cls.console = Console(console)
        cls.addClassCleanup(cls.console.close)

    def advance(self, seconds):
        advance_clock(self.clock, seconds)

    def monitor_lines(self):
        """What the board printed on its own console since the last call."""
        self.board.read_until(lambda t: False, timeout=0.5)
        text, self.board.text = self.board.text, ""
        return text

    def test_1_the_boards_nodes_take_the_image(self):
        # Node type 0, the logic cards: the default, as after start-up. The
        # start-up's configuration of the MLCs runs on board time: over once
        # the clock has moved on a little (a load sent before it ends goes
        # back to it, not to the normal state).
        self.advance(2)
        self.assertIn(b"Diagnostic State: Normal State", self.console.run("z6 -d av4 GS"))
        self.monitor_lines()
        self.assertTrue(self.console.run("z6 -d av4 BLsend NODE.HEX 2").startswith(SENT))
        self.advance(5)
        out = self.monitor_lines()
        self.assertEqual(out.count("Bootload Complete 3\n\r"), 1, out)
        self.assertNotIn("Retries Expired", out)
        self.assertIn(b"Diagnostic State: Normal State", self.console.run("z6 -d av4 GS"))

    def test_2_a_node_that_stays_in_its_application_fails_the_load_once(self):
        self.assertEqual(self.console.run("z6 -d av4 BLset_Diag_Node_Type 2"), b"")
        self.monitor_lines()
        self.assertTrue(self.console.run("z6 -d av4 BLsend NODE.HEX 2").startswith(SENT))
        self.advance(LIMIT // 2)
        self.assertTrue(self.console.run("z6 -d av4 BLsend NODE.HEX 2").startswith(b"Bootload In Progress"))
        self.advance(LIMIT // 2 + 5)
        out = self.monitor_lines()
        self.assertEqual(out.count("Retries Expired.. Quit Bootloading\n\r"), 1, out[-500:])
        self.assertEqual(out.count("Bootload Complete 3\n\r"), 1, out[-500:])
        self.assertLess(out.index("Retries Expired"), out.index("Bootload Complete"))
        self.assertIn(b"Diagnostic State: Normal State", self.console.run("z6 -d av4 GS"))
        # Over: the next load is taken.
        self.assertTrue(self.console.run("z6 -d av4 BLsend NODE.HEX 2").startswith(SENT))


if __name__ == "__main__":
    unittest.main(verbosity=2)
