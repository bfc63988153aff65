#!/usr/bin/env python3
"""A host's CONFIG.XML whose display layout would make the diagnostics
database 2.8 GB (16 faces of 18 DDs of 255 x 257 modules of one pixel, about
2 KB of text), sent with tools/signctl to a sign with the factory setting (no
login) and no card: the sign takes the file and runs on with the database it
had; started again on it, it comes up, its peak resident memory stays near
that of a start on the old configuration, the event log says why the
database was refused, and DIAGDB.BIN is served (empty).

usage: diag_database_bound_test.py path/to/signfw path/to/examples/hello
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "sim", "boot"))
from board_process import Board, DataFolder, free_port  # noqa: E402

TFS = os.path.join(TESTS, "..", "tools", "tfs")
SIGNCTL = os.path.join(TESTS, "..", "tools", "signctl")
SIGNFW = None
EXAMPLE = None
# Far below the 2.8 GB the layout asks for, far above a start's own needs.
RSS_ALLOWANCE_KB = 64 * 1024


def huge_layout_config():
    with open(os.path.join(EXAMPLE, "CONFIG.XML"), "rb") as f:
        config = f.read()
    config = re.sub(rb'mod="[^"]*"', b'mod="1X1"', config, count=1)
    # Empty addresses make no start-up script: the sign would refuse the file.
    config = re.sub(rb' (ip|msk|gtw)=""', b"", config)
    faces = b"".join(b'<FACE id="%d"/>' % i for i in range(16))
    dds = b"".join(b'<DD id="%d" h="257" w="255"/><ROW id="0" h="16"/><COL id="0" w="16"/>' % i for i in range(18))
    layout = b"<KVOR><SIGN/>" + faces + dds + b"</KVOR>\r\n"
    return config.replace(b"</CFG>", layout + b"</CFG>")


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class DatabaseBound(unittest.TestCase):
    def start(self, data, port):
        board = Board(SIGNFW, data, "--card", "none", "--port-map", "3001=%d" % port)
        self.assertTrue(board.started(), board.text)
        return board

    def signctl(self, port, *args):
        r = subprocess.run([sys.executable, SIGNCTL, "tcp:127.0.0.1:%d" % port, *args], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def diagdb_size(self, port, tmp):
        path = os.path.join(tmp, "DIAGDB.BIN")
        rc, _, err = self.signctl(port, "file", "get", "DIAGDB.BIN", path)
        self.assertEqual(rc, 0, err)
        return os.path.getsize(path)

    def test_a_layout_past_the_bound_is_refused_and_the_sign_runs_small(self):
        with DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
            config = huge_layout_config()
            self.assertLess(len(config), 4096)
            path = os.path.join(tmp, "CONFIG.XML")
            with open(path, "wb") as f:
                f.write(config)

            port = free_port()
            board = self.start(data, port)
            try:
                before = self.diagdb_size(port, tmp)
                self.assertGreater(before, 2)  # the factory layout's records
                rc, _, err = self.signctl(port, "file", "send", path)
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.signctl(port, "status")[0], 0)
                self.assertEqual(self.diagdb_size(port, tmp), before)
                old_rss = peak_rss_kb(board.proc.pid)
            finally:
                board.stop()

            port = free_port()
            board = self.start(data, port)
            try:
                rss = peak_rss_kb(board.proc.pid)
                self.assertEqual(self.signctl(port, "status")[0], 0)
                self.assertEqual(self.diagdb_size(port, tmp), 2)  # no records: none were built at this start
            finally:
                board.stop()
            print("peak RSS: %d kB on the old configuration, %d kB on the refused one" % (old_rss, rss))
            self.assertLess(rss, old_rss + RSS_ALLOWANCE_KB)
            stored = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "CONFIG.XML",
                                     "-"], capture_output=True, check=True).stdout
            self.assertIn(b'mod="1X1"', stored)
            log = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "LOG.XML", "-"],
                                 capture_output=True, check=True).stdout
            self.assertRegex(log, rb'code="11" ds="Diagnostics database refused: layout needs \d+ bytes '
                                  rb'\(at most 3145728\)"')


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
