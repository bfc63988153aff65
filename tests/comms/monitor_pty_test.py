#!/usr/bin/env python3
"""signfw's maintenance console on serial port 1 (sign address 0), byte for
byte over the pseudo-terminal: the prompt, echo, the monitor's answers,
backspace, recall and the firmware's own commands."""
import calendar
import os
import re
import select
import socket
import subprocess
import sys
import termios
import time
import tty
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import DataFolder, free_port  # noqa: E402


SIGNFW = sys.argv.pop(1)


class Console:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def read_until(self, want, timeout=30):
        """Bytes up to and including `want`; fails on the timeout."""
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(want):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"waited for {want!r}, got {got!r}")
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                got += os.read(self.fd, 1)
        return got

    def type(self, data, until):
        os.write(self.fd, data)
        return self.read_until(until)

    def close(self):
        os.close(self.fd)


class SerialConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.board = subprocess.Popen(
            [SIGNFW, "--data", cls.data.name, "--uart1", "none", "--console", "none", "--card", "none",
             "--address", "0", "--port-map", "3001=%d" % free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        path = None
        for line in cls.board.stdout:
            line = line.decode(errors="replace")
            if line.startswith("UART 0: "):
                path = line.split(": ", 1)[1].strip()
                break
        assert path, "no pseudo-terminal for UART 0"
        cls.c = Console(path)
        cls.c.read_until(b"Z6>", timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.c.close()
        cls.board.terminate()
        cls.board.communicate(timeout=60)
        cls.data.cleanup()

    def test_01_echo_enter_and_unknown_command(self):
        c = self.c
        self.assertEqual(c.type(b"a", b"a"), b"a")
        self.assertEqual(c.type(b"\r", b"Z6>"), b"\n\rCommand not found: a\r\nZ6>")

    def test_02_backspace(self):
        c = self.c
        self.assertEqual(c.type(b"xy\x08", b"\x08 \x08"), b"xy\x08 \x08")
        self.assertEqual(c.type(b"\r", b"Z6>"), b"\n\rCommand not found: x\r\nZ6>")

    def test_03_z6_banner_menu_and_recall(self):
        c = self.c
        self.assertEqual(c.type(b"z6\r", b"Z6>"), b"z6\n\rQuennix Z6\r\nZ6>")
        self.assertEqual(c.type(b"z6 -x\r", b"Z6>"), b"z6 -x\n\rZ6>")
        menu = c.type(b"z6 -d\r", b"Z6>")
        self.assertEqual(menu, b"z6 -d\n\r\r------ Z6 DEBUG MENU ------\r\nDebug Menu Commands\r\n"
                         b"z6 -d sd      (issue debug command to the sd card)\r\n"
                         # The board's display link answers once the display is configured.
                         b"z6 -d av4     (issue debug command for Arvane4)\r\n"
                         b"z6 -d 2x14    (issue debug command for 2x14)\r\nZ6>")
        clear = b"\r\n" + b" " * 44 + b"\rZ6>"
        self.assertEqual(c.type(b"\x1b[A", b"z6 -d"), b"\x1b[A" + clear + b"z6 -d")
        self.assertEqual(c.type(b"\x1b[A", b"z6 -x"), b"\x1b[A" + clear + b"z6 -x")
        self.assertEqual(c.type(b"\r", b"Z6>"), b"\n\rZ6>")

    def test_04_long_line_is_cut_and_the_console_lives_on(self):
        c = self.c
        os.write(c.fd, b"w" * 300)
        self.assertEqual(c.read_until(b"w" * 127), b"w" * 127)
        self.assertEqual(c.type(b"\r", b"Z6>"), b"\n\rCommand not found: " + b"w" * 127 + b"\r\nZ6>")
        self.assertEqual(c.type(b"z6\r", b"Z6>"), b"z6\n\rQuennix Z6\r\nZ6>")

    def test_05_sd_group_reaches_the_card_commands(self):
        c = self.c
        out = c.type(b"z6 -d sd nope\r", b"Z6>")
        self.assertTrue(out.startswith(b"z6 -d sd nope\n\r\rSD card commands..\r\n"
                                       b"\rz6 -d sd init         \t(initialize the sd card)\r\n"), out)
        self.assertTrue(out.endswith(b"z6 -d sd rename X Y     (X=old filename, Y=new filename)\r\nZ6>"), out)
        self.assertEqual(out.count(b"\r\n"), 16)
        self.assertEqual(c.type(b"z6 -d sd delete 1\r", b"Z6>"), b"z6 -d sd delete 1\n\rDelete File Enabled\r\nZ6>")
        self.assertEqual(c.type(b"z6 -d sd fill\r", b"Z6>"),
                         b"z6 -d sd fill\n\rz6 -d sd fill X Y     \t(X=physical sector,Y=fill value)\r\nZ6>")
        out = c.type(b"z6 -d sd card\r", b"Z6>")
        self.assertRegex(out, rb"^z6 -d sd card\n\rcard status:0x[0-9A-F]{8}\r\nZ6>$")

    def test_06_playlist_and_arp(self):
        c = self.c
        out = c.type(b"playlist\r", b"Z6>")
        self.assertRegex(out, rb"^playlist\n\r\r\nDisplay:\t\d+X\d+\r\nModule:\t\t-?\d+\r\nMode:\t\t[A-Z_]+\r\n"
                              rb"Schedule:\t.*\r\nMessage:\t.* Frame:\t\d+\r\nDimming:\t(MANUAL|AUTO)\t\d+\r\n"
                              rb" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n")
        self.assertEqual(c.type(b"playlist add VOLATILE\\M1.Z5M\r", b"Z6>"),
                         b"playlist add VOLATILE\\M1.Z5M\n\radd VOLATILE\\M1.Z5M\r\nZ6>")
        out = c.type(b"playlist\r", b"Z6>")
        self.assertRegex(out, rb"\r\n VOLATILE\\M1\.Z5M {10} *[1-9]\d*    0    0    0    0    0    0\r\nZ6>$")
        self.assertEqual(c.type(b"playlist rm VOLATILE\\M1.Z5M\r", b"Z6>"),
                         b"playlist rm VOLATILE\\M1.Z5M\n\rremove VOLATILE\\M1.Z5M\r\nZ6>")
        self.assertTrue(c.type(b"playlist\r", b"Z6>").endswith(b"CNT\r\nZ6>"))
        self.assertTrue(c.type(b"playlist bogus\r", b"Z6>").startswith(b"playlist bogus\n\r"))
        self.assertEqual(c.type(b"nx_arp\r", b"Z6>"), b"nx_arp\n\rInternet Address\t\tPhysical Address\r\nZ6>")

    def test_07_help_lists_the_monitors_and_the_firmwares_commands(self):
        out = self.c.type(b"help\r", b"Z6>")
        self.assertTrue(out.startswith(b"help\n\rThe boot monitor's commands:\r\n"), out)
        for line in (b"  idev -d0|-d1 console     the console to UART 0, or back to its own place\r\n",
                     b"The firmware's commands:\r\n",
                     b"  playlist                 View / Modify Playlist\r\n",
                     b"  nx_arp                   Prints the arp cache\r\n",
                     b"  z6                       Firmware Specific Debug Cmds\r\n"):
            self.assertIn(line, out)

    def test_08_arrow_keys_stay_out_of_the_command(self):
        c = self.c
        # Left, right, ctrl-left and the delete key: nothing echoed, nothing run.
        self.assertEqual(c.type(b"z\x1b[D\x1b[C\x1b[1;5D\x1b[3~6\r", b"Z6>"), b"z6\n\rQuennix Z6\r\nZ6>")
        clear = b"\r\n" + b" " * 44 + b"\rZ6>"
        self.assertEqual(c.type(b"\x1b[A", b"z6"), b"\x1b[A" + clear + b"z6")
        self.assertEqual(c.type(b"\r", b"Z6>"), b"\n\rQuennix Z6\r\nZ6>")


class SdListing(unittest.TestCase):
    def test_the_card_listing_gives_each_files_date_and_time(self):
        with DataFolder() as data:
            board = subprocess.Popen(
                [SIGNFW, "--data", data, "--uart1", "none", "--console", "none", "--address", "0",
                 "--port-map", "3001=%d" % free_port()],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                env=dict(os.environ, TZ="UTC"))  # the board's clock starts at the host's standard time
            try:
                path = None
                for line in board.stdout:
                    line = line.decode(errors="replace")
                    if line.startswith("UART 0: "):
                        path = line.split(": ", 1)[1].strip()
                        break
                assert path, "no pseudo-terminal for UART 0"
                c = Console(path)
                c.read_until(b"Z6>", timeout=60)
                before = time.gmtime(time.time() - 120)
                out = c.type(b"z6 -d sd ls\r", b"Z6>")
                c.close()
            finally:
                board.terminate()
                board.communicate(timeout=60)
        head = b"z6 -d sd ls\n\r\r      Size  Date        Time      Attr   Name\r\n"
        self.assertTrue(out.startswith(head), out)
        rows = out[len(head):-3].split(b"\r\n")
        self.assertEqual(rows[-1], b"")
        # Size, month/day/year, hour/minute/second, "<dir>" or five blanks,
        # the name.
        row = re.compile(rb"^ {0,9}(\d{1,10})  (\d\d)/(\d\d)/(\d{4})  (\d\d)/(\d\d)/(\d\d)  (<dir>| {5})  (\S.*)$")
        names = {}
        for r in rows[:-1]:
            m = row.match(r)
            self.assertIsNotNone(m, r)
            self.assertEqual(m.end(1), 10, r)
            names[m.group(9)] = m
        self.assertIn(b"CONFIG.XML", names, rows)
        # The README's example is of this form.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"), "rb") as f:
            readme = f.read().split(b"\n    Z6>z6 -d sd ls\n", 1)[1].split(b"\n\n", 1)[0].split(b"\n")
        self.assertEqual(b"\r" + readme[0][4:], head[len(b"z6 -d sd ls\n\r"):-2])
        for r in readme[1:]:
            self.assertRegex(r[4:], row)
        m = names[b"CONFIG.XML"]
        month, day, year, hour, minute, second = (int(m.group(i)) for i in range(2, 8))
        written = calendar.timegm((year, month, day, hour, minute, second))
        self.assertLessEqual(calendar.timegm(before), written, rows)
        self.assertLessEqual(written, time.time() + 120, rows)


class HostConsole(unittest.TestCase):
    def test_the_first_line_typed_on_the_host_console_is_told_where_the_maintenance_console_is(self):
        port = free_port()
        with DataFolder() as data:
            board = subprocess.Popen(
                [SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "tcp:%d" % port,
                 "--card", "none", "--port-map", "3001=%d" % free_port()],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                sock = None
                for _ in range(200):  # the console's socket comes up with the board
                    try:
                        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                        break
                    except ConnectionRefusedError:
                        time.sleep(0.05)
                self.assertIsNotNone(sock, "no console on port %d" % port)
                got = b""

                def read_until(want):
                    nonlocal got
                    deadline = time.monotonic() + 60
                    while want not in got and time.monotonic() < deadline:
                        r, _, _ = select.select([sock], [], [], max(0, deadline - time.monotonic()))
                        if r:
                            chunk = sock.recv(4096)
                            if not chunk:
                                break
                            got += chunk
                    return want in got

                self.assertTrue(read_until(b"Executing QB20139"), got)
                sock.sendall(b"help\r\n")
                self.assertTrue(read_until(b"reached with --port-map N=HOSTPORT.\r\n"), got)
                self.assertIn(b"the firmware does not read what is typed here", got)
                self.assertIn(b'<PORT type="DIRECT" num="1" protocol="DEBUG"/>', got)
                sock.close()
            finally:
                board.terminate()
                board.communicate(timeout=60)

    def test_every_line_typed_on_stdio_is_told_where_the_maintenance_console_is(self):
        hint = b"the firmware does not read what is typed here."
        with DataFolder() as data:
            board = subprocess.Popen(
                [SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "stdio",
                 "--card", "none", "--port-map", "3001=%d" % free_port()],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            got = b""

            def read_until(count):
                nonlocal got
                deadline = time.monotonic() + 60
                while got.count(hint) < count and time.monotonic() < deadline:
                    r, _, _ = select.select([board.stdout], [], [], max(0, deadline - time.monotonic()))
                    if r:
                        chunk = os.read(board.stdout.fileno(), 4096)
                        if not chunk:
                            break
                        got += chunk
                return got.count(hint)

            try:
                # One line, then three more in one write (CR LF, LF, CR each
                # end one), then the LF of that CR and one more line.
                for lines, count in ((b"help\n", 1), (b"a\r\nb\nc\r", 4), (b"\nd\n", 5)):
                    board.stdin.write(lines)
                    board.stdin.flush()
                    self.assertEqual(read_until(count), count, got)
                self.assertIn(b"reached with --port-map N=HOSTPORT.\r\n", got)
            finally:
                board.terminate()
                got += board.communicate(timeout=60)[0]
        self.assertEqual(got.count(hint), 5, got)


if __name__ == "__main__":
    unittest.main(verbosity=2)
