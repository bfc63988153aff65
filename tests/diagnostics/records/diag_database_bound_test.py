#!/usr/bin/env python3
"""A CONFIG.XML whose display layout would make the diagnostics database
2.8 GB (16 faces of 18 DDs of 255 x 257 modules of one pixel, about 2 KB of
text), on a sign with the factory setting (no login) and no card.

Sent with tools/signctl, it is refused when it arrives (status 2, the event
log says why): CONFIG.XML on the sign stays the old one and, started again,
the sign still serves the old layout's DIAGDB.BIN.

Put into the flash store behind the sign's back, it is refused at start-up:
the sign comes up, its peak resident memory stays near that of a start on
the old configuration, the event log says why the database was refused, and
DIAGDB.BIN is served (empty).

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
        self.assertTrue(board.listening(port), board.text)
        return board

    def signctl(self, port, *args):
        r = subprocess.run([sys.executable, SIGNCTL, "tcp:127.0.0.1:%d" % port, *args], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def signctl_get(self, port, name, tmp):
        path = os.path.join(tmp, name)
        rc, _, err = self.signctl(port, "file", "get", name, path)
        self.assertEqual(rc, 0, err)
        with open(path, "rb") as f:
            return f.read()

    @staticmethod
    def flash_file(data, name):
        return subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), name, "-"],
                              capture_output=True, check=True).stdout

    @staticmethod
    def write_config(tmp):
        config = huge_layout_config()
        os.mkdir(os.path.join(tmp, "send"))  # apart from the files fetched
        path = os.path.join(tmp, "send", "CONFIG.XML")
        with open(path, "wb") as f:
            f.write(config)
        return config, path

    def test_a_received_layout_past_the_bound_is_refused_and_the_old_one_kept(self):
        with DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
            config, path = self.write_config(tmp)
            self.assertLess(len(config), 4096)

            port = free_port()
            board = self.start(data, port)
            try:
                old_config = self.signctl_get(port, "CONFIG.XML", tmp)
                old_db = self.signctl_get(port, "DIAGDB.BIN", tmp)
                self.assertGreater(len(old_db), 2)  # the factory layout's records
                rc, _, err = self.signctl(port, "file", "send", path)
                self.assertEqual(rc, 1, err)
                self.assertIn("status 2", err)
                self.assertEqual(self.signctl(port, "status")[0], 0)
                self.assertEqual(self.signctl_get(port, "CONFIG.XML", tmp), old_config)
                self.assertEqual(self.signctl_get(port, "DIAGDB.BIN", tmp), old_db)
            finally:
                board.stop()

            port = free_port()
            board = self.start(data, port)
            try:
                self.assertEqual(self.signctl(port, "status")[0], 0)
                self.assertEqual(self.signctl_get(port, "CONFIG.XML", tmp), old_config)
                self.assertEqual(self.signctl_get(port, "DIAGDB.BIN", tmp), old_db, "the old layout's records")
            finally:
                board.stop()
            self.assertNotIn(b'mod="1X1"', self.flash_file(data, "CONFIG.XML"))
            log = self.flash_file(data, "LOG.XML")
            self.assertRegex(log, rb'code="11" ds="CONFIG.XML REFUSED: diagnostics database needs \d+ bytes '
                                  rb'\(at most 3145728\)"')
            self.assertNotIn(b"Diagnostics database refused", log, "no start met the layout")

    def test_b_stored_layout_past_the_bound_is_refused_at_start_and_the_sign_runs_small(self):
        with DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
            _, path = self.write_config(tmp)

            port = free_port()
            board = self.start(data, port)
            try:
                self.assertGreater(len(self.signctl_get(port, "DIAGDB.BIN", tmp)), 2)
                old_rss = peak_rss_kb(board.proc.pid)
            finally:
                board.stop()
            subprocess.run([sys.executable, TFS, "add", "--name", "CONFIG.XML", os.path.join(data, "tfs.img"), path],
                           check=True, stdout=subprocess.DEVNULL)

            port = free_port()
            board = self.start(data, port)
            try:
                rss = peak_rss_kb(board.proc.pid)
                self.assertEqual(self.signctl(port, "status")[0], 0)
                self.assertEqual(len(self.signctl_get(port, "DIAGDB.BIN", tmp)), 2)  # none built at this start
            finally:
                board.stop()
            print("peak RSS: %d kB on the old configuration, %d kB on the refused one" % (old_rss, rss))
            self.assertLess(rss, old_rss + RSS_ALLOWANCE_KB)
            self.assertIn(b'mod="1X1"', self.flash_file(data, "CONFIG.XML"))
            self.assertRegex(self.flash_file(data, "LOG.XML"),
                             rb'code="11" ds="Diagnostics database refused: layout needs \d+ bytes '
                             rb'\(at most 3145728\)"')


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
