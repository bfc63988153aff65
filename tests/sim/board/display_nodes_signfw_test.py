#!/usr/bin/env python3
"""display-nodes.txt read by signfw at start, from outside: a line with a
refused key does not hold its node, so the corrected line after it is taken
(no "node given on line 1"); a line given after a clean one is refused,
naming the clean one. The board's standard error names each refusal.

usage: display_nodes_signfw_test.py path/to/signfw
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
from board_process import Board, Folder  # noqa: E402

SIGNFW = None
NODES = ("0 module 4 id=999\n"   # a bad value: the line gives way
         "0 module 4 id=7\n"     # the correction, taken
         "0 module 4 id=8\n")    # a second line for a node a clean line gave


class DisplayNodesFileOnTheBoard(unittest.TestCase):
    def test_a_refused_line_does_not_refuse_the_corrected_one(self):
        with Folder(seeded=True) as d:
            with open(os.path.join(d, "display-nodes.txt"), "w") as f:
                f.write(NODES)
            board = Board(SIGNFW, d, "--card", "none")
            started = board.started()
            _, err = board.stop()
            self.assertTrue(started, board.text)
        self.assertIn('display-nodes.txt:1: bad value for "id" refused', err)
        self.assertIn("display-nodes.txt:3: refused: node given on line 2", err)
        self.assertNotIn("display-nodes.txt:2:", err)
        self.assertNotIn("given on line 1", err)


if __name__ == "__main__":
    SIGNFW = sys.argv.pop(1)
    unittest.main()
