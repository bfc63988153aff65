#!/usr/bin/env python3
"""A translation table and a node image stored compressed in flash
(`tools/tfs add --flags c`), the table named in CONFIG.XML: the board starts
and answers on its ports, the start-up logs the refused table, and the
console's loads of either file give their prompt back with the line that
says why."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ttable  # noqa: E402
from board_process import DataFolder, store_config, store_file  # noqa: E402
from signfw_links import NODE_IMAGE, TABLE_CONFIG, boot_linked  # noqa: E402

SIGNFW = sys.argv.pop(1)
TABLE = {"rows": 32, "columns": 128,
         "ports": [{"port": 0, "start": 0, "end": 4095, "logic_cards": 1}],
         "data": list(range(1, 41))}


class CompressedFilesOnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        store_config(SIGNFW, cls.data.name, TABLE_CONFIG)
        store_file(cls.data.name, "TRANSLATIONTABLE.HEX", ttable.make(TABLE), packed=True)
        store_file(cls.data.name, "NODE.HEX", NODE_IMAGE, packed=True)
        # The start-up used to stop in the table's checksum with the watchdog
        # off: no port ever opened.
        cls.board, cls.c, cls.console = boot_linked(cls, SIGNFW, cls.data.name)

    def test_the_start_up_logs_the_refused_table(self):
        st, _, _, log = self.c.retrieve_file("LOG.XML")
        self.assertEqual(st, 0)
        self.assertEqual(log.count(b'code="3" ds="TRANSLATIONTABLE.HEX Compressed File Refused"'), 1, log)
        self.assertIn(b"TT Status: Checksum Error", self.console.run("z6 -d av4 GS"))

    def test_console_loads_give_the_prompt_back_with_why(self):
        self.assertEqual(self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 1"), b"Compressed File Refused\n\r")
        self.assertEqual(self.console.run("z6 -d av4 BLsend NODE.HEX 1"), b"Compressed File Refused\n\r")
        # Refused, not begun: the next load is not held off.
        self.assertEqual(self.console.run("z6 -d av4 BLsend NODE.HEX 1"), b"Compressed File Refused\n\r")


if __name__ == "__main__":
    unittest.main(verbosity=2)
