#!/usr/bin/env python3
"""signfw's display-link diagnostics over a loaded translation table, seen
from outside: a display-nodes.txt naming each node's record words (and a
silent and a CRC-failing node), a table made by ttable.py sent with the sign
command protocol and loaded on the TCP console; then the MLC configuration
the load starts, checked against the table in the nodes' log
(display-nodes.log in the data folder), and the console's record dumps
checked against the words display-nodes.txt gave the nodes."""
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ttable  # noqa: E402
from board_process import DataFolder, store_config  # noqa: E402
from signfw_links import WAIT, boot_linked  # noqa: E402

SIGNFW = sys.argv.pop(1)
CONSOLE = 3004
CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          f'<PORT type="TCPIP" num="{CONSOLE}" protocol="DEBUG"/>\r\n</CFG>\r\n')

# Port 0: two logic cards, three MLCs with two modules, one pixel driver.
# MLC 0 already holds the table's configuration, MLC 1 holds none, MLC 2
# never answers.
OUTPUTS = [[{"dat0": 16, "dat1": 12, "modules": 2}, {"dat0": 8, "dat1": 4, "modules": 1}],
           [{"dat0": 32, "dat1": 30, "modules": 3}],
           [{"dat0": 2, "dat1": 2, "modules": 1}]]
TABLE = {"rows": 32, "columns": 128, "title": "Yard sign",
         "ports": [{"port": 0, "start": 0, "end": 4095, "logic_cards": 2, "mlcs": 3, "modules": 2,
                    "pixel_drivers": 1,
                    "mlc": [{"address": i, "outputs": OUTPUTS[i]} for i in range(3)]}],
         "data": list(range(1, 17))}
UNLOCK, LOCK = 0x5AA5, 0xA55A  # the board's factory codes


def stored(n):
    """A count as the table stores it (count - 1, none is all ones), as the
    16-bit word an MLC is sent."""
    return ttable.count(n) & 0xFFFF


def mlc_config(outputs):
    """(node values of outputs 0-7, pixel values 0-15) the table gives an MLC."""
    outs = outputs + [{}] * (8 - len(outputs))
    nodes = [stored(o.get("modules", 0)) for o in outs]
    pixels = [v for o in outs for v in (stored(o.get("dat0", 0)), stored(o.get("dat1", 0)))]
    return nodes, pixels


def pattern(first, last):
    """Distinct words for record words first..last: high byte 0x30 + word,
    low byte 0x80 + word, so a field read from the wrong word or byte shows."""
    return {i: ((0x30 + i) << 8) | ((0x80 + i) & 0xFF) for i in range(first, last + 1)}


def words_key(record):
    """A record's words from word 6 on, as display-nodes.txt writes them."""
    return ",".join("%x" % record[i] for i in range(6, max(record) + 1))


LOGIC_STATIC = pattern(6, 61)
PIXEL_STATIC = pattern(6, 55)
MODULE_DYNAMIC = pattern(6, 23)
# MLC 0's various record: the configuration read-back holds the outputs'
# node values at words 13-20 and the pixel values at 21-36.
_nodes, _pixels = mlc_config(OUTPUTS[0])
MLC0_VARIOUS = {**pattern(6, 45), **{13 + i: v for i, v in enumerate(_nodes)},
                **{21 + i: v for i, v in enumerate(_pixels)}}
NODES = ("# the display of this test\n"
         f"0 logic 0 static={words_key(LOGIC_STATIC)}\n"
         "0 logic 1 fault=silent\n"
         "0 pixel 0 fault=crc\n"
         f"0 pixel 1 static={words_key(PIXEL_STATIC)}\n"
         f"0 mlc 0 various={words_key(MLC0_VARIOUS)}\n"
         "0 mlc 2 fault=silent\n"
         f"0 module 1 dynamic={words_key(MODULE_DYNAMIC)}\n")

# Record layouts as the console prints them: (reply word, label, how), how
# one of "h16" (4 hex digits), "h32" (words w, w + 1 as 8 digits), "dec",
# "lo8", "hi8", "serial" (low byte of w, w + 1, w + 2, high byte of w + 3).
LOGIC_STATIC_FIELDS = [
    (14, "Cal Type"), (47, "CC BB"), (46, "CC BG"), (45, "CC BR"), (44, "CC GB"), (43, "CC GG"), (42, "CC GR"),
    (41, "CC RB"), (40, "CC RG"), (39, "CC RR"), (50, "DC Blu"), (49, "DC Grn"), (48, "DC Red"), (36, "Flags"),
    (9, "HW ID"), (16, "Lifetime", "h32"), (24, "Over Blank", "h32"), (22, "Over Warn", "h32"),
    (20, "Max Panel Temp"), (60, "Max Temp"), (21, "Min Panel Temp"), (61, "Min Temp"), (30, "BL EPLD Rev"),
    (31, "BL EPLD Type"), (28, "BL Micro Rev"), (29, "BL Micro Type"), (11, "Micro Rev"), (10, "Micro Type"),
    (13, "EPLD Rev"), (12, "EPLD Type"), (53, "Mods/Panel"), (26, "Open0"), (27, "Open1"), (18, "Open2"),
    (19, "Open3"), (38, "Panel Col"), (37, "Panel Row"), (52, "Pix Col"), (51, "Pix Row"), (15, "A4 Addr"),
    (55, "Size BTWN col"), (54, "Size BTWN row"), (8, "Stop Index")]
PIXEL_STATIC_FIELDS = [
    (8, "Stop Index"), (9, "Hardware ID"), (10, "Micro Type"), (11, "Micro Rev"), (12, "EPLD Type"),
    (13, "EPLD Rev"), (14, "BL Micro Type"), (15, "BL Micro Rev"), (16, "BL EPLD Type"), (17, "BL EPLD Rev"),
    (18, "Cal Type"), (19, "Arvn4 Addr"), (20, "Lifetime Cntr", "h32"), (22, "Max Lifetime Driver Temp"),
    (23, "Min Lifetime Driver Temp"), (24, "Max Lifetime Logic Card Temp"), (25, "Min Lifetime Logic Card Temp"),
    (26, "Lifetime Over Warning Temp", "h32"), (28, "Lifetime Over Blank Temp", "h32"),
    (30, "Logic Card ID", "serial"), (33, "Logic Card FC", "lo8"), (30, "Logic Card CRC", "hi8"),
    (34, "Driver ID", "serial"), (37, "Driver FC", "lo8"), (34, "Driver CRC", "hi8"), (38, "Size Btwn Rows"),
    (39, "Size Btwn Columns"), (40, "Pixel Row"), (41, "Pixel Column"), (42, "CC RR"), (43, "CC RG"),
    (44, "CC RB"), (45, "CC GR"), (46, "CC GG"), (47, "CC GB"), (48, "CC BR"), (49, "CC BG"), (50, "CC BB"),
    (51, "Dot Cal Red"), (52, "Dot Cal Green"), (53, "Dot Cal Blue"), (54, "Space Holder"), (55, "Flags")]
MODULE_DYNAMIC_FIELDS = [
    (8, "Stop Index"), (9, "Error Flags"), (10, "PCB Temp"), (11, "Temp"), (12, "Current0"), (13, "Current1"),
    (14, "Time Since Reset", "h32"), (16, "Lifetime Reset Cntr", "h32"), (18, "Bus Voltage", "dec"),
    (19, "Red Voltage", "dec"), (20, "Green Voltage", "dec"), (21, "Blue Voltage", "dec"), (22, "Voltage 4", "dec")]


def value(w, word, how):
    if how == "h32":
        return "%08x" % (w[word] << 16 | w[word + 1])
    if how == "dec":
        return "%d" % w[word]
    if how == "lo8":
        return "%02x" % (w[word] & 0xFF)
    if how == "hi8":
        return "%02x" % (w[word] >> 8)
    if how == "serial":
        return "%02x%04x%04x%02x" % (w[word] & 0xFF, w[word + 1], w[word + 2], w[word + 3] >> 8)
    return "%04x" % w[word]


def dump(heading, size_label, header, record, fields, end):
    """The console's print of one reply: header = (type, address, size)."""
    kind, address, size = header
    text = heading + "ID: %04x\nAddr: %04x\nFlags: 0000\n%s: %04x\n" % (kind, address, size_label, size)
    for f in fields:
        text += "%s: %s%s" % (f[1], value(record, f[0], f[2] if len(f) > 2 else "h16"), end)
    return text


def make_data(data):
    store_config(SIGNFW, data, CONFIG)
    with open(os.path.join(data, "display-nodes.txt"), "w") as f:
        f.write(NODES)


class DisplayLinkOverALoadedTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        make_data(cls.data.name)
        cls.err = open(os.path.join(cls.data.name, "stderr.txt"), "w+")
        cls.addClassCleanup(cls.err.close)
        cls.board, cls.plr, cls.console = boot_linked(cls, SIGNFW, cls.data.name, stderr=cls.err)
        cls.load_table()

    @classmethod
    def load_table(cls):
        """The table sent and loaded, and the status table once the
        configuration it starts has ended."""
        table = ttable.make(TABLE).encode()
        assert set(cls.plr.send_file("TRANSLATIONTABLE.HEX", table)) == {0}
        cls.load_answer = cls.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 2")
        deadline = time.monotonic() + WAIT
        while True:
            status = cls.console.run("z6 -d av4 GS").decode("latin-1")
            if "Diagnostic State: Normal State" in status:
                break
            if time.monotonic() > deadline:
                raise AssertionError(f"the configuration never ended: {status!r}")
        cls.status_after_load = status

    def node_log(self):
        with open(os.path.join(self.data.name, "display-nodes.log")) as f:
            return f.read().splitlines()

    def test_1_the_table_loads_and_its_configuration_reaches_each_mlc(self):
        self.assertEqual(self.load_answer, b"")
        self.assertIn("\rTT Status: Success\n\r", self.status_after_load)
        # MLC 2 never answered: the configuration as a whole failed.
        self.assertIn("\rMLC Config Status: MLC Config Error\n\r", self.status_after_load)
        log = self.node_log()
        # Every read goes out twice: the first reply is taken as stale.
        verify = ["read 0003,001b,0000,0008 flags 0000"] * 2
        # MLC 0 held the table's words already: one read-back, nothing written.
        self.assertEqual([l[len("0 mlc 0 "):] for l in log if l.startswith("0 mlc 0 ")], verify)
        # MLC 1 held nothing: the read-back, the unlock, the eight outputs,
        # the sixteen pixel values, the read-back and the lock, in order.
        nodes, pixels = mlc_config(OUTPUTS[1])
        expected = (verify + ["write %04x flags 0000" % UNLOCK] +
                    ["write 009e,%04x,%04x flags 0000" % (i, v) for i, v in enumerate(nodes)] +
                    ["write 009f,%04x,%04x flags 0000" % (i, v) for i, v in enumerate(pixels)] +
                    verify + ["write %04x flags 0000" % LOCK])
        self.assertEqual([l[len("0 mlc 1 "):] for l in log if l.startswith("0 mlc 1 ")], expected)
        # MLC 2 was asked for its configuration, again and again, and given up.
        mlc2 = [l for l in log if l.startswith("0 mlc 2 ")]
        self.assertGreaterEqual(len(mlc2), 2, log)
        self.assertEqual(set(mlc2), {"0 mlc 2 read 0003,001b,0000,0008 silent"})
        self.assertEqual([l for l in log if not l.startswith("0 mlc ")], [], "the polling wrote nothing")
        # The failure is in the event log, with the MLC's status.
        st, _, _, events = self.plr.retrieve_file("LOG.XML")
        self.assertEqual(st, 0)
        self.assertIn(b"AV4 Config Failed Port 0 MLC 2 - Status: 40", events)

    def test_2_record_dumps_show_the_nodes_words(self):
        cases = [
            ("logicstatic 0 0 2", dump("\n\rLogic Card Static\n\r", "CMD Size", (0, 0, 3), LOGIC_STATIC,
                                       LOGIC_STATIC_FIELDS, "\n")),
            ("lumpixstatic 0 1 2", dump("\n\rLumarel Static\n\r", "Data Size", (3, 1, 3), PIXEL_STATIC,
                                        PIXEL_STATIC_FIELDS, "\n\r")),
            ("MLCmoddynamic 0 1 2", dump("\n\rMLC Module Dynamic\n\r", "Data Size", (5, 1, 3), MODULE_DYNAMIC,
                                         MODULE_DYNAMIC_FIELDS, "\n")),
            # The various record prints its size's worth of words from word 5
            # (the command echo, then the record's own).
            ("MLCvarious 0 0 2", "\n\rMLC Various \n\r" "ID: 0002\nAddr: 0000\nFlags: 0000\nData Size: 0004\n" +
             "".join("Data: %04x Cntr: %04x\n\r" % (w, i) for i, w in
                     enumerate([3, MLC0_VARIOUS[6], MLC0_VARIOUS[7], MLC0_VARIOUS[8]]))),
            # A silent node and one whose replies fail the link's CRC check.
            ("logicstatic 0 1 2", "Port 0 Addr 1 ID 00 CMD 01 Timeout..\n\r"),
            ("lumpixstatic 0 0 2", "Port 0 Addr 0 ID 03 CMD 01 Timeout..\n\r"),
        ]
        for command, expected in cases:
            with self.subTest(command):
                got = self.console.run("z6 -d av4 " + command).decode("latin-1")
                self.assertIn(expected, got)

    def test_3_the_status_table_counts_the_faulty_nodes(self):
        status = self.console.run("z6 -d av4 GS").decode("latin-1")
        self.assertIn("\rDiagnostic State: Normal State\n\r", status)
        row = re.search(r"\n\r0    \| (\w+) \w+ \| (\w+) \w+ \| (\w+) \w+ \| (\w+) \w+\n\r", status)
        self.assertIsNotNone(row, status)
        good, timeouts, hard, soft = (int(x, 16) for x in row.groups())
        self.assertGreater(good, 0)
        self.assertGreater(timeouts, 0, "the silent nodes time out")
        self.assertGreater(hard + soft, 0, "the CRC failures are counted")
        self.assertRegex(status, r"\n\r1    \| 00000000 00000000 \| 00000000 00000000 \| 00000000 00000000 \| "
                                 r"00000000 00000000\n\r", "nothing on port 1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
