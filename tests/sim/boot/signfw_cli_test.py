#!/usr/bin/env python3
"""signfw from outside: its options, its claim on the data folder and the
card image it finds there. Usage: signfw_cli_test.py PATH/TO/signfw (the flash tool is tools/tfs)"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_process import (STARTUP, WAIT, Board, Folder, advance_clock, clock_line, make_unwritable, named,  # noqa: E402
                           open_clock, run)

SIGNFW = None
TFS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "tfs")
CARD_BYTES = 513277952  # the default card: 233 + 1002263 sectors


def head(path):
    with open(path, "rb") as f:
        return f.read(1 << 20)


class Options(unittest.TestCase):
    def test_help_prints_every_option_and_exits_0(self):
        with Folder() as d:
            rc, out, err = run(SIGNFW, "--help", "--data", d)
            self.assertEqual(0, rc, err)
            for opt in ("--data", "--card", "--console", "--uart0", "--uart1", "--flash-bytes", "--address",
                        "--board-temp", "--mac", "--time-scale", "--net", "--pcap", "--help"):
                self.assertIn(opt, out)
            self.assertEqual([], os.listdir(d), "the board did not boot")

    def test_malformed_command_line_exits_2_with_one_line(self):
        cases = [
            (["--address", "x"], "--address 'x'"),
            (["--address", "256"], "--address '256'"),
            (["--flash-bytes", "12abc"], "--flash-bytes '12abc'"),
            (["--board-temp=hot"], "--board-temp 'hot'"),
            (["--time-scale", "0"], "--time-scale '0'"),
            (["--console", "bogus"], "--console 'bogus'"),
            (["--uart0", "tcp:99999"], "--uart0 'tcp:99999'"),
            (["--card", "maybe"], "--card 'maybe'"),
            (["--mac", "02:00:00:00:00"], "--mac '02:00:00:00:00'"),
            (["--mac", "01:00:5e:00:00:01"], "a unicast address"),
            (["--bogus"], "unknown option --bogus"),
            (["--address", "2", "--address", "3"], "--address is given twice"),
            (["--address"], "--address needs a value"),
            (["--help=yes"], "--help takes no value"),
            (["stray"], "unexpected argument 'stray'"),
            (["--port-map", "3001"], "--port-map '3001'"),
            (["--port-map", "3001=0"], "--port-map '3001=0'"),
            (["--port-map", "3001=13001,"], "--port-map '3001=13001,'"),
            (["--port-map", "3001=1,3001=2"], "each firmware port once"),
            (["--port-map", "x=13001"], "--port-map 'x=13001'"),
            (["--port-map", "3001=70000"], "--port-map '3001=70000'"),
            (["--net", "frames"], "--net 'frames'"),
            (["--net", "tap:"], "--net 'tap:'"),
            (["--net", "tap:a/b"], "--net 'tap:a/b'"),
            (["--net", "tap:sixteen-chars-xy"], "1-15 characters"),
            (["--pcap", ""], "--pcap ''"),
        ]
        with Folder() as d:
            for args, says in cases:
                with self.subTest(args=args):
                    rc, out, err = run(SIGNFW, "--data", d, *args)
                    self.assertEqual(2, rc)
                    self.assertEqual("", out)
                    self.assertEqual(1, err.count("\n"), err)
                    self.assertTrue(err.startswith("signfw: "), err)
                    self.assertIn(says, err)
            self.assertEqual([], os.listdir(d), "the board did not boot")


class DataFolder(unittest.TestCase):
    def assert_refused(self, data, says):
        rc, out, err = run(SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", timeout=20)
        self.assertEqual(1, rc, out + err)
        self.assertNotIn("Executing", out)
        self.assertEqual(1, err.count("\n"), err)
        self.assertIn(says, err)

    def board_with_newer_card_config(self, d, *options):
        """A board started on `d` (with `options`) whose card holds the flash
        configuration, newer: taken with one restart, which runs signfw again
        in the same process."""
        b = Board(SIGNFW, d)
        self.assertTrue(b.started(), b.text)
        b.stop()
        config = os.path.join(d, "CONFIG.XML")
        subprocess.run([TFS, "extract", os.path.join(d, "tfs.img"), "CONFIG.XML", config], check=True)
        later = time.time() + 120
        os.utime(config, (later, later))
        subprocess.run(["mcopy", "-o", "-m", "-i", os.path.join(d, "SDCARD.IMG") + "@@119296", config, "::"],
                       check=True, env=dict(os.environ, TZ="UTC"))
        return Board(SIGNFW, d, *options)

    def test_a_folder_that_cannot_be_written_is_refused_at_once(self):
        with Folder() as d:
            # Holds for root too: nothing can be made below a regular file.
            open(os.path.join(d, "file"), "w").close()
            self.assert_refused(os.path.join(d, "file", "data"), "cannot write the data folder")
            ro = os.path.join(d, "ro")
            os.mkdir(ro)
            if not make_unwritable(ro):
                self.skipTest("no way to make a folder unwritable here")
            self.assert_refused(ro, "cannot write the data folder " + ro)

    def test_a_second_board_on_the_same_folder_is_refused(self):
        with Folder(seeded=True) as d:
            first = Board(SIGNFW, d)
            try:
                self.assertTrue(first.started(), first.text)
                self.assert_refused(d, f"the data folder {d} is in use by another signfw (process {first.proc.pid})")
            finally:
                first.stop()
            # Once the first has gone the folder is free again.
            second = Board(SIGNFW, d)
            self.assertTrue(second.started(), second.text)
            second.stop()

    def test_a_restart_keeps_the_folder(self):
        if not shutil.which("mcopy"):
            self.skipTest("mtools not installed")
        with Folder(seeded=True) as d:
            b = self.board_with_newer_card_config(d)
            try:
                self.assertTrue(b.started(times=2), b.text)
            finally:
                _, err = b.stop()
            self.assertNotIn("in use", err)


    def test_a_clock_line_asked_across_a_restart_is_answered(self):
        if not shutil.which("mcopy"):
            self.skipTest("mtools not installed")
        with Folder(seeded=True) as d:
            b = self.board_with_newer_card_config(d, "--clock", "pty")
            clock = None
            try:
                self.assertTrue(b.read_until(lambda t: "Clock: " in t and t.endswith("\n")), b.text)
                clock = open_clock(named(b.text.splitlines(), "Clock")["Clock"])
                # Asked before the first run ends for its restart: the rest of
                # it runs in the next run, whose time the answer gives.
                at = advance_clock(clock, 30)
                self.assertTrue(b.started(times=2), b.text)
                self.assertEqual(2, b.text.count("Clock: "), b.text)
                # How much of it the first run used depends on how long its
                # start-up took on this host, so only the bounds are sure.
                self.assertGreater(at, 0)
                self.assertLess(at, 30)
                self.assertGreaterEqual(clock_line(clock, b"time\n"), at)
            finally:
                if clock is not None:
                    os.close(clock)
                b.stop()

    def test_a_stop_signal_during_a_restart_ends_the_board(self):
        if not shutil.which("mcopy"):
            self.skipTest("mtools not installed")
        with Folder(seeded=True) as d:
            b = self.board_with_newer_card_config(d)
            # The signal lands while the first run ends for its restart: the
            # board stops (at the latest just after the next start-up line)
            # instead of running on or dying.
            self.assertTrue(b.read_until(lambda t: "reset Display" in t), b.text)
            b.proc.send_signal(signal.SIGTERM)
            try:
                rc = b.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                rc = None
            _, err = b.stop()
            self.assertEqual(rc, 0, err)
            self.assertNotIn("terminate called", err)
            self.assertLessEqual(b.text.count(STARTUP), 2, b.text)

class CardImage(unittest.TestCase):
    def boot(self, d, *options):
        b = Board(SIGNFW, d, *options)
        try:
            self.assertTrue(b.started(), b.text)
        finally:
            _, err = b.stop()
        return b.text, err

    def test_an_empty_image_is_made_again(self):
        with Folder(seeded=True) as d:
            open(os.path.join(d, "SDCARD.IMG"), "w").close()
            out, err = self.boot(d)
            self.assertIn("SDCARD.IMG was empty; a new card is made", err)
            self.assertEqual(CARD_BYTES, os.path.getsize(os.path.join(d, "SDCARD.IMG")))
            self.assertNotIn("fx_media_open failed", out)

    def test_a_truncated_image_is_a_smaller_card_and_said_so(self):
        with Folder(seeded=True) as d:
            self.boot(d)
            os.truncate(os.path.join(d, "SDCARD.IMG"), 1000 * 512)
            out, err = self.boot(d)
            self.assertIn("SD card: SDCARD.IMG is truncated: it holds 1000 sectors of the 1002496", err)
            self.assertEqual(1000 * 512, os.path.getsize(os.path.join(d, "SDCARD.IMG")), "kept as it is")

    def test_a_read_only_image_is_a_write_protected_card(self):
        with Folder(seeded=True) as d:
            self.boot(d)
            image = os.path.join(d, "SDCARD.IMG")
            if not make_unwritable(image):
                self.skipTest("no way to make a file unwritable here")
            before = head(image)
            out, err = self.boot(d)
            self.assertIn("SDCARD.IMG cannot be written: the card is write-protected", err)
            self.assertNotIn("sd_card_init failed", out)
            self.assertEqual(1, out.count("Executing"), out)
            self.assertEqual(before, head(image))


class Environment(unittest.TestCase):
    def env(self, d):
        with open(os.path.join(d, "monitor.env")) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def test_the_board_has_an_ethernet_address(self):
        with Folder(seeded=True) as d:
            b = Board(SIGNFW, d, "--card", "none")
            self.assertTrue(b.started(), b.text)
            b.stop()
            self.assertEqual("02:53:46:57:00:01", self.env(d)["ETHERADD"])
            b = Board(SIGNFW, d, "--card", "none", "--mac", "02:AA:bb:00:00:07")
            self.assertTrue(b.started(), b.text)
            b.stop()
            self.assertEqual("02:aa:bb:00:00:07", self.env(d)["ETHERADD"])
            # Without the option the environment keeps what it has.
            b = Board(SIGNFW, d, "--card", "none")
            self.assertTrue(b.started(), b.text)
            b.stop()
            self.assertEqual("02:aa:bb:00:00:07", self.env(d)["ETHERADD"])


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
