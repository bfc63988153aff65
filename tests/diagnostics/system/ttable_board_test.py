#!/usr/bin/env python3
"""The display link's translation table and a node boot load on a running
signfw, as an integrator does it: tables made by ttable.py and a boot image
sent with the sign command protocol (plr_client.py over TCP port 3001), then
loaded with the maintenance console's "z6 -d av4" commands on its TCP port;
the table read back; the start-up's event-log entry for a table that is not
there."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import plr_client as plr  # noqa: E402
import ttable  # noqa: E402
from board_process import DataFolder, store_config  # noqa: E402
from signfw_links import TABLE_CONFIG, boot_linked  # noqa: E402

SIGNFW = sys.argv.pop(1)
TABLE = {"rows": 32, "columns": 128, "title": "Dock sign",
         "ports": [{"port": 0, "start": 0, "end": 4095, "logic_cards": 1, "mlcs": 1, "modules": 2,
                    "mlc": [{"address": 0, "outputs": [{"dat0": 16, "dat1": 16, "modules": 2}]}]}],
         "data": list(range(1, 41))}
NODE_IMAGE = (":10000000000102030405060708090A0B0C0D0E0F78\r\n"
              ":04000005DEADBEEFBF\r\n"
              ":00000001FF\r\n").encode()


def make_data(data):
    """A flash store holding CONFIG.XML with the two TCP ports and the table's name."""
    store_config(SIGNFW, data, TABLE_CONFIG)


class TranslationTableOnTheBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each undoing is registered as its step is taken, so a set-up that
        # fails half-way still stops the board.
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        make_data(cls.data.name)
        cls.board, cls.c, cls.console = boot_linked(cls, SIGNFW, cls.data.name)

    def send(self, name, content):
        self.assertEqual(set(self.c.send_file(name, content)), {0}, name)

    def test_1_start_up_logs_the_missing_table(self):
        st, _, _, log = self.c.retrieve_file("LOG.XML")
        self.assertEqual(st, 0)
        self.assertEqual(log.count(b"TRANSLATIONTABLE.HEX File Not Found"), 1, log)

    def test_2_a_faulty_table_is_refused_with_its_lines(self):
        self.send("TRANSLATIONTABLE.HEX", ttable.make(TABLE, ["--change-header"]).encode())
        out = self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 2")
        self.assertTrue(out.startswith(b"Header Checksum Error\n\rExpected: "), out)
        self.assertIn(b"Difference: ", out)
        self.send("TRANSLATIONTABLE.HEX", ttable.make(TABLE, ["--no-eof"]).encode())
        self.assertEqual(self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 2"), b"No EOF Found\n\r")
        self.assertEqual(self.console.run("z6 -d av4 ttable NOPE.HEX 2"), b"Unable To Find File\n\r")

    def test_3_a_good_table_loads_and_reads_back(self):
        table = ttable.make(TABLE).encode()
        self.send("TRANSLATIONTABLE.HEX", table)
        self.assertEqual(self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 2"), b"")
        self.assertEqual(self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 3"), b"Data Record\n\r" * 3)
        gc = self.console.run("z6 -d av4 GC")
        self.assertTrue(gc.startswith(b"\rGeneral Config\r\nRevision: 1 \n\rRows: 00001f \n\rCols: 00007f \n\r"), gc)
        self.assertIn(b"\n\rSign Config Port 0\n\rStart Addr: 000000\n\rEnd Addr: 000fff\n\r", gc)
        st, size, _, got = self.c.retrieve_file("TRANSLATIONTABLE.HEX")
        self.assertEqual((st, size, got), (0, len(table), table))
        self.assertEqual(ttable.check(got.decode()), (True, True, 40))

    def test_4_a_node_boot_load(self):
        self.send("NODE.HEX", NODE_IMAGE)
        self.assertEqual(self.console.run("z6 -d av4 BLset_Diag_Node_Type 2"), b"")
        out = self.console.run("z6 -d av4 BLsend NODE.HEX 2")
        self.assertTrue(out.startswith(b"\rBL File Opened:NODE.HEX\t\tFile Size:79\n\rBootload Send Complete..\n\r"), out)
        # The nodes are being asked: a second load would lose the dimming.
        again = self.console.run("z6 -d av4 BLsend NODE.HEX 2")
        self.assertTrue(again.startswith(b"Bootload In Progress.. Refused\n\r"), again)
        # The table's MLCs (node type 2) are asked for their boot-load status
        # on the display task, and the board's nodes answer; the line comes
        # whenever the answer does, between or after the commands' own.
        later = self.console.run("z6 -d av4 GS")
        self.assertIn(b"Port 0 Node 0 BL Micro Type: ", out + again + later)

if __name__ == "__main__":
    unittest.main(verbosity=2)
