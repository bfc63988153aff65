#!/usr/bin/env python3
"""tools/signctl diag and calibrate against signfw with tools/ddsim as its
display driver (DD) on serial port 2, signctl on serial port 1: after a whole
data pass diag prints, in words, the values that DD gave for itself, its MLCs
and its modules, and DIAGNOSTICS.XML's communication state; a calibration
file the sign cannot load exits 1 with its reason, one it loads exits 0.
Usage: signctl_diag_test.py PATH/TO/signfw"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "diagnostics", "dd"))
import dd_serial_test as dd  # noqa: E402  (takes signfw from argv)
import diagdb_image  # noqa: E402  (dd_serial_test put tests/diagnostics on the path)

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
DIAGDB = os.path.join(HERE, "..", "..", "tools", "diagdb.py")
WAIT = 60


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def long(level, block, word):
    """The 32-bit value ddsim gives at a block's word (two words, high first)."""
    first = level * 0x1000 + block * 0x100 + word
    return first << 16 | (first + 1)


class DiagAndCalibrationOnABoardWithADD(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = dd.BoardAndDD()
        cls.rig.one_pass()
        # signctl shares serial port 1 with the rig's idle client.
        cls.port = os.ttyname(cls.rig.plr.port.fd)
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()
        cls.dir.cleanup()

    def test_diag_prints_the_values_the_dd_gave(self):
        rc, out, err = signctl(self.port, "diag", "--modules")
        self.assertEqual((rc, err), (0, ""))
        wide = 624 // 16  # the factory layout: 176 x 624 pixels, modules of 16 x 16
        temperatures = [0x2104 + i % wide for i in range(11 * wide)]
        hot = sum(1 for i in range(11 * wide) if (0x2103 + i % wide) & 0x08)
        mean = sum(temperatures) // len(temperatures)
        want = [
            "display drivers that did not answer the last pass: 0",
            "DD face 0, position 0: answered the last pass, every request read",
            "DD 0: face 0, position 0; 8 MLCs (2 wide, 4 high), 429 modules (39 wide, 11 high)",
            "communication: answered the last pass, every request read; 0 failed passes",
            f"time since reset {long(0, 1, 4):,}; display-data counters "
            f"{long(0, 1, 26):,}, {long(0, 1, 30):,}, {long(0, 1, 32):,}",
            f"temperatures: word 8: 8 C, word 9: 9 C; word 3: {0x0103} C",
            f"MLC 7: time since reset {long(1, 1, 4):,}; display-data counters {long(1, 1, 26):,}, "
            f"{long(1, 1, 28):,}, {long(1, 1, 30):,}; temperatures: word 21: {0x1015} C, word 22: {0x1016} C; "
            f"word 3: {0x1103} C",
            f"modules: 429 of 429 report a temperature: {0x2104} to {0x2104 + wide - 1} C, mean {mean} C "
            f"({mean * 9 // 5 + 32} F); {hot} over temperature",
            # Module 44 is row 1's sixth: its status word has the over-temperature bit.
            f"module 44 (row 1, column 5): temperature {0x2109} C, status 0x2108 (over temperature), "
            f"display data {0x220F:,}, diagnostic data {0x2207:,}",
        ]
        for line in want:
            self.assertIn(line + "\n", out)
        self.assertEqual(out.count("\n    module "), 429, "a line per module")

    def test_diagdb_tool_decodes_the_fetched_file_as_diag_does(self):
        image = self.rig.fetch("DIAGDB.BIN")
        path = os.path.join(self.dir.name, "DIAGDB.BIN")
        with open(path, "wb") as f:
            f.write(image)
        local = subprocess.run([sys.executable, DIAGDB, path], capture_output=True, text=True, timeout=60)
        self.assertEqual(local.returncode, 0, local.stderr)
        rc, out, _ = signctl(self.port, "diag")
        self.assertEqual(rc, 0)
        self.assertIn("".join("  " + line + "\n" for line in local.stdout.splitlines()), out)
        with open(path, "wb") as f:
            f.write(image[:len(image) // 2])
        cut = subprocess.run([sys.executable, DIAGDB, path], capture_output=True, text=True, timeout=60)
        self.assertEqual((cut.returncode, cut.stdout), (1, ""))
        self.assertIn("pass the end of the file", cut.stderr)

    def test_diagdb_tool_on_databases_no_dd_filled(self):
        cases = [  # fixture, lines printed
            ("empty", ["no display drivers in the database"]),
            ("one", ["DD 0: face 0, position 0; 1 MLCs (1 wide, 1 high), 2 modules (2 wide, 1 high)",
                     "  communication: did not answer the last pass, not every request read; 0 failed passes",
                     "  time since reset 0; display-data counters no data, no data, no data",
                     "  modules: none of 2 reports a temperature; 0 over temperature",
                     "  module 1 (row 0, column 1): temperature no sensor, status 0x0000, display data no data, "
                     "diagnostic data no data"]),
        ]
        for fixture, lines in cases:
            with self.subTest(fixture=fixture):
                path = os.path.join(self.dir.name, fixture + ".bin")
                with open(path, "wb") as f:
                    f.write(diagdb_image.image(*diagdb_image.FIXTURES[fixture]))
                out = subprocess.run([sys.executable, DIAGDB, "--modules", path], capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual((out.returncode, out.stderr), (0, ""))
                for line in lines:
                    self.assertIn(line + "\n", out.stdout)

    def test_calibrate_fails_for_a_file_the_sign_cannot_load(self):
        rc, out, err = signctl(self.port, "calibrate", "NONE.RAW", "--channel", "red", "--save")
        self.assertEqual((rc, out, err.count("\n")), (1, "", 1), err)
        self.assertIn("signctl: calibrate NONE.RAW: not loaded", err)
        self.assertIn("(status 1)", err)
        self.assertEqual(signctl(self.port, "calibrate", "X.RAW")[0], 2, "the channel is required")
        with open(os.path.join(self.dir.name, "GOOD.RAW"), "wb") as f:
            f.write(bytes(range(45)))
        self.assertEqual(signctl(self.port, "file", "send", os.path.join(self.dir.name, "GOOD.RAW"))[0], 0)
        rc, out, err = signctl(self.port, "calibrate", "GOOD.RAW", "--channel", "red", "--save")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, "GOOD.RAW loaded as the red calibration of face 1; saved\n")


if __name__ == "__main__":
    # dd_serial_test took the signfw path from the command line.
    unittest.main()
