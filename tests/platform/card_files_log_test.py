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
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import card_config_boot_test as board  # noqa: E402

EXAMPLE = None
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")


def log_entries(data):
    """LOG.XML's entries, flash's then the card's (the log is on the card
    once the card is ready)."""
    text = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "LOG.XML", "-"],
                          capture_output=True, check=True).stdout.decode("latin-1")
    text += board.Board(data).mtype("LOG.XML")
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
            board.seed_data(data)
            b = board.Board(data)
            b.run(1)
            b.mcopy("CONFIG.XML", example("CONFIG.XML").replace(b"<TIME", extra + b"<TIME"))
            b.run(2)  # the newer card copy restarts the board once
            self.assertIn(("11", "PORT ENTRY REFUSED: TABLE FULL (5 ENTRIES), PORT 3002 DROPPED"), log_entries(data))

    def test_a_missing_message_and_font_are_logged_once_each(self):
        two = (b'<MS><FR ht="1"><WD><FO fc="NOFONT.FNT"/>One</WD></FR>'
               b'<FR ht="1"><WD><FO fc="NOFONT.FNT"/>Two</WD></FR></MS>')
        playlist = b'<PL>\n<ENT name="MISSING.Z5M" own="0" id="1"/>\n<ENT name="TWO.Z5M" own="0" id="2"/>\n</PL>\n'
        with tempfile.TemporaryDirectory() as tmp:
            data, frames = os.path.join(tmp, "data"), os.path.join(tmp, "frames")
            board.seed_data(data)
            os.makedirs(frames)
            b = board.Board(data)
            b.run(1)
            for name, content in (("CONFIG.XML", example("CONFIG.XML")), ("PLAYLIST.XML", playlist),
                                  ("TWO.Z5M", two)):
                b.mcopy(name, content)
            proc = subprocess.Popen(
                [board.SIGNFW, "--data", data, "--frames", frames, "--console", "none", "--uart0", "none",
                 "--uart1", "none", "--port-map", "3001=%d" % board.free_port()],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Each turn of the playlist looks for the missing message
                # again and draws both frames: six faces are three turns.
                for _ in range(1200):
                    if len([n for n in os.listdir(frames) if n.endswith(".png")]) >= 6:
                        break
                    time.sleep(0.2)
            finally:
                board.Board.stop(proc)
            self.assertGreaterEqual(len(os.listdir(frames)), 6, "the playlist did not turn")
            entries = log_entries(data)
            self.assertEqual(1, entries.count(("6", "MISSING.Z5M")), entries)
            self.assertEqual(1, entries.count(("6", "NOFONT.FNT")), entries)

    def test_the_factory_configuration_opens_no_udp_port(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            board.seed_data(data)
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
