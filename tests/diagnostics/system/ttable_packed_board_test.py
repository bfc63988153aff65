#!/usr/bin/env python3
"""A translation table and a node image stored compressed in flash
(`tools/tfs add --flags c`), the table named in CONFIG.XML: the board starts
and answers on its ports, the start-up logs the refused table, and the
console's loads of either file give their prompt back with the line that
says why."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ttable  # noqa: E402
from board_process import DataFolder, store_config  # noqa: E402
from signfw_links import boot_linked  # noqa: E402

SIGNFW = sys.argv.pop(1)
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")
CONSOLE = 3004
CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          f'<PORT type="TCPIP" num="{CONSOLE}" protocol="DEBUG"/>\r\n'
          '<AV4 ttable="TRANSLATIONTABLE.HEX"/>\r\n</CFG>\r\n')
TABLE = {"rows": 32, "columns": 128,
         "ports": [{"port": 0, "start": 0, "end": 4095, "logic_cards": 1}],
         "data": list(range(1, 41))}
NODE_IMAGE = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"


def add_packed(data, name, text):
    path = os.path.join(data, name + ".in")
    with open(path, "w", newline="") as f:
        f.write(text)
    subprocess.run(["python3", TFS, "add", "--flags", "c", "--name", name, os.path.join(data, "tfs.img"), path],
                   check=True, stdout=subprocess.DEVNULL)


class CompressedFilesOnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        store_config(SIGNFW, cls.data.name, CONFIG)
        add_packed(cls.data.name, "TRANSLATIONTABLE.HEX", ttable.make(TABLE))
        add_packed(cls.data.name, "NODE.HEX", NODE_IMAGE)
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
