#!/usr/bin/env python3
"""What the board says about the files an integrator puts on the card: a
port entry beyond the table's five, a font or a playlist's message that is
missing. signfw runs on a data folder of its own; the card is written with
mtools, LOG.XML read back from flash with tools/tfs.

usage: card_files_log_test.py path/to/signfw path/to/examples/hello
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402

EXAMPLE = None
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")


def log_entries(data):
    text = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "LOG.XML", "-"],
                          capture_output=True, check=True).stdout.decode("latin-1")
    return re.findall(r'<ENT sec="\d+" code="(\d+)" ds="([^"]*)"/>', text)


def example(name):
    with open(os.path.join(EXAMPLE, name), "rb") as f:
        return f.read()


class CardFiles(unittest.TestCase):
    def test_a_port_entry_past_the_table_is_logged(self):
        extra = b"".join(b'<PORT type="TCPIP" num="%d" protocol="RTD"/>\r\n' % p for p in (3005, 3006))
        extra += b'<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n'
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            os.makedirs(data)
            b = board.Board(data)
            b.run(1)
            b.mcopy("CONFIG.XML", example("CONFIG.XML").replace(b"<TIME", extra + b"<TIME"))
            b.run(2)  # the newer card copy restarts the board once
            self.assertIn(("11", "PORT ENTRY REFUSED: TABLE FULL (5 ENTRIES), PORT 3002 DROPPED"), log_entries(data))

    def test_the_factory_configuration_opens_no_udp_port(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            os.makedirs(data)
            board.Board(data).run(1)
            config = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "CONFIG.XML",
                                     "-"], capture_output=True, check=True).stdout
            ports = re.findall(rb'<PORT type="(\w+)" num="(\d+)" protocol="(\w+)"', config)
            self.assertEqual([(b"DIRECT", b"1", b"Plr"), (b"DIRECT", b"2", b"RTD"), (b"TCPIP", b"3001", b"Plr")], ports)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
