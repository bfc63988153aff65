#!/usr/bin/env python3
"""tools/signctl against a running signfw, as an integrator runs it: over
TCP 3001 (port-mapped) and serial port 1's pseudo-terminal. A sign with a
card and no login takes files (kept on the card with the local file's
time), playlist entries, the time and real-time data, and refuses what it
cannot do with exit status 1 and one line; a sign with a login needs
--password, which holds on the connection for the command that follows.
Usage: signctl_test.py PATH/TO/signfw"""
import calendar
import os
import pty
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from board_process import DataFolder, free_port, store_config  # noqa: E402
import signlink  # noqa: E402

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
SIGNFW = sys.argv.pop(1)
CARD_OFFSET = 119296  # the partition's first byte in SDCARD.IMG
WAIT = 60
# A message the firmware plays: one word in its internal font.
MESSAGE = b'<MS><FR ht="2"><WD>Hello</WD></FR><FR ht="2"><WD>Again</WD></FR></MS>'


def signctl(*args, env=None, stderr=subprocess.PIPE):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=stderr, timeout=300, env=env)
    return p.returncode, p.stdout.decode("latin-1"), (p.stderr or b"").decode("latin-1")


def on_terminal(*args):
    """signctl with standard output on a raw pseudo-terminal: (status, the
    bytes the terminal got, standard error)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        p = subprocess.Popen([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, stdout=slave,
                             stderr=subprocess.PIPE)
        os.close(slave)
        slave = None
        seen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every writer has closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        err = p.stderr.read().decode("latin-1")
        p.stderr.close()
        return p.wait(timeout=300), seen, err
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


def start(data, card, more_ports=""):
    """signfw on `data`; (process, UART 0's path, the TCP target) once TCP
    3001 answers a status request. more_ports: further --port-map entries."""
    port = free_port()
    board = subprocess.Popen([SIGNFW, "--data", data, "--uart1", "none", "--console", "none", "--card", card,
                              "--port-map", f"3001={port}{more_ports}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    uart = None
    for line in board.stdout:
        if line.startswith("UART 0: "):
            uart = line.split(": ", 1)[1].strip()
            break
    board.drain = threading.Thread(target=board.stdout.read, daemon=True)
    board.drain.start()
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            s = signlink.Session(signlink.NetPort(f"tcp:127.0.0.1:{port}"))
        except ConnectionRefusedError:
            time.sleep(0.2)
            continue
        try:
            s.ping()
            return board, uart, f"tcp:127.0.0.1:{port}"
        except signlink.LinkError:
            pass
        finally:
            s.close()
    board.kill()
    raise AssertionError("no answer on TCP 3001")


def stop(board):
    board.terminate()
    board.wait(timeout=WAIT)
    board.drain.join(WAIT)
    board.stdout.close()


class Failing:
    """What every refused command shares: status 1, nothing on standard
    output, one line on standard error that names the command."""

    def assertRefused(self, result, words, status=1):
        rc, out, err = result
        self.assertEqual(rc, status, err)
        self.assertEqual(out, "")
        self.assertNotIn("Traceback", err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("signctl: "), err)
        self.assertIn(words, err)


class OpenSign(Failing, unittest.TestCase):
    """Authentication off (the factory setting), a card in."""

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.board, cls.uart, cls.tcp = start(cls.data.name, "default")
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        stop(cls.board)
        cls.data.cleanup()
        cls.dir.cleanup()

    def ok(self, *args, target=None):
        rc, out, err = signctl(target or self.tcp, *args)
        self.assertEqual((rc, err), (0, ""), args)
        return out

    def local(self, name, content, mtime=None):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(content)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def test_a_sent_file_keeps_its_own_time_on_the_card(self):
        mtime = calendar.timegm((2021, 3, 4, 12, 0, 0))
        path = self.local("NOTES.TXT", os.urandom(700), mtime)
        self.assertIn("2021-03-04 12:00:00 UTC", self.ok("file", "send", path))
        listing = subprocess.run(["mdir", "-i", "%s@@%d" % (os.path.join(self.data.name, "SDCARD.IMG"), CARD_OFFSET),
                                  "::NOTES.TXT"], capture_output=True, text=True, check=True).stdout
        self.assertIn("2021-03-04", listing)
        self.assertIn("NOTES.TXT", self.ok("file", "list"))
        back = os.path.join(self.dir.name, "back.txt")
        self.ok("file", "get", "NOTES.TXT", back)
        with open(path, "rb") as a, open(back, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_display_modes_and_dimming_seen_in_the_signs_state(self):
        cases = [
            (("display", "standby"), ("playlist", "current"), "the display is in standby"),
            (("display", "test-pattern", "3"), ("playlist", "current"), "a test pattern is shown"),
            (("display", "unblank"), ("playlist", "current"), "no message on display\n"),
            (("dimming", "50"), ("status",), "brightness manual"),
            (("dimming", "auto"), ("status",), "brightness automatic"),
        ]
        try:
            for command, look, words in cases:
                with self.subTest(command=command):
                    self.ok(*command)
                    self.assertIn(words, self.ok(*look))
        finally:
            self.ok("display", "unblank")

    def test_playlist_add_list_current_and_remove(self):
        self.ok("file", "send", self.local("GREET.Z5M", MESSAGE))
        out = self.ok("playlist", "add", "GREET.Z5M")
        entry = int(out.split("entry id ")[1])
        self.assertIn(f"entry id {entry}", self.ok("playlist", "add", "GREET.Z5M", "--unless-present"),
                      "the entry already there, none added")
        listing = self.ok("playlist", "list")
        self.assertEqual(listing.count("GREET.Z5M"), 1, listing)
        self.assertIn(f"id {entry}", listing)
        deadline = time.monotonic() + WAIT
        while "GREET.Z5M on display" not in (shown := self.ok("playlist", "current")):
            self.assertLess(time.monotonic(), deadline, shown)
        self.assertIn(f"entry id {entry}", shown)
        self.ok("playlist", "remove", "GREET.Z5M")
        self.assertEqual(self.ok("playlist", "list"), "the playlist is empty\n")

    def test_time_set_then_get_on_both_transports(self):
        for target in (self.tcp, self.uart):
            with self.subTest(target=target):
                self.assertIn("2030-01-06 07:08:09 UTC", self.ok("time", "set", "2030-01-06T07:08:09Z", target=target))
                # No time zone is configured: in winter the sign's local time is the UTC set, a few seconds on.
                got = self.ok("time", "get", target=target)
                self.assertTrue(got.startswith("2030-01-06 07:0"), got)

    def test_real_time_data_written_and_read_back(self):
        self.assertIn("5 bytes written at 1200", self.ok("rtd", "write", "1200", "12:34"))
        self.assertEqual(self.ok("rtd", "read", "1200", "5"), "12:34\n")
        self.ok("rtd", "write", "1195", "at\t\xe9")
        self.assertEqual(self.ok("rtd", "read", "1195"), "at\\t\\xe9 12:34\n", "bytes outside ASCII shown escaped")

    def test_refusals_exit_1_with_one_line(self):
        cases = [
            (("playlist", "add", "NOPE.Z5M"), "no such message file"),
            (("file", "get", "NOPE.TXT"), "no such file"),
            (("file", "delete", "NOPE.TXT"), "no such file"),
            (("schedule", "run", "NOPE.Z5S"), "schedule was refused"),
            (("playlist", "remove", "NOPE.Z5M"), "not in the playlist"),
            (("rtd", "write", "19995", "0123456789"), "pass the end of the real-time data"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.assertRefused(signctl(self.tcp, *args), words)

    def test_a_file_over_the_signs_limit_is_refused_naming_the_limit(self):
        path = self.local("HUGE.Z5M", MESSAGE.ljust(3_145_728 + 1, b" "))
        for how in ((), ("--zlib",)):
            with self.subTest(how=how):
                self.assertRefused(signctl(self.tcp, "file", "send", *how, path),
                                   "3,145,729 bytes is over the sign's limit of 3,145,728 bytes for one file")
        self.assertNotIn("HUGE.Z5M", self.ok("file", "list"))

    def test_a_binary_file_goes_onto_a_terminal_only_when_asked(self):
        binary = bytes(range(256)) * 4
        self.ok("file", "send", self.local("RAW.BIN", binary))
        self.ok("file", "send", self.local("TEXT.TXT", b"plain\ttext\r\n\xe9t\xe9\n"))
        cases = [  # arguments, exit status, what reaches the terminal
            (("file", "get", "RAW.BIN", "-"), 2, b""),
            (("file", "get", "RAW.BIN", "--output", "-"), 0, binary),
            (("file", "get", "TEXT.TXT", "-"), 0, b"plain\ttext\r\n\xe9t\xe9\n"),
        ]
        for args, status, seen in cases:
            with self.subTest(args=args):
                rc, got, err = on_terminal(self.tcp, *args)
                self.assertEqual((rc, got), (status, seen), err)
        rc, _, err = on_terminal(self.tcp, "file", "get", "RAW.BIN", "-")
        self.assertRefused((rc, "", err), "file get: RAW.BIN is binary and standard output is a terminal", 2)
        self.assertIn("--output -", err)
        # Into a pipe it is written as it is.
        p = subprocess.run([sys.executable, SIGNCTL, self.tcp, "file", "get", "RAW.BIN", "-"], capture_output=True,
                           timeout=300)
        self.assertEqual((p.returncode, p.stdout), (0, binary), p.stderr)

    def test_bad_command_lines_and_dead_ports(self):
        cases = [
            ((f"udp:127.0.0.1:{free_port()}", "status"), "UDP carries only the real-time-data protocol", 2),
            ((self.tcp, "dimming", "150"), "0 to 100", 2),
            ((self.tcp, "time", "set", "yesterday"), "not 'now'", 2),
            ((f"tcp:127.0.0.1:{free_port()}", "status"), "refused", 1),
            ((os.path.join(self.dir.name, "no-such-tty"), "status"), "No such file", 1),
            ((os.path.abspath(__file__), "status"), "not a serial port", 1),
        ]
        for args, words, status in cases:
            with self.subTest(args=args):
                self.assertRefused(signctl(*args), words, status)

    def test_progress_only_on_a_terminal(self):
        path = self.local("BIG.BIN", os.urandom(5000))
        rc, _, err = signctl(self.tcp, "file", "send", path)
        self.assertEqual((rc, err), (0, ""), "no progress into a pipe or file")
        master, slave = pty.openpty()
        try:
            rc, _, _ = signctl(self.tcp, "file", "send", path, stderr=slave)
            os.close(slave)
            slave = None
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other side closed
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(rc, 0)
        self.assertIn(b"\rsending BIG.BIN: 5,000 of 5,000 bytes (100%)", seen)
        self.assertIn(b"sending BIG.BIN: 246 of 5,000 bytes (4%)", seen)


LOCKED = ('<CFG>\r\n<SCRTY user="Admin" pswrd="secret" auth="ON"/>\r\n<ADDR sw="" ertd="1"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="RTD" baud="19200"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n</CFG>\r\n')


class LockedSign(Failing, unittest.TestCase):
    """Authentication on, password "secret"; no card (flash only); the
    real-time-data protocol on UDP 3002."""

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        store_config(SIGNFW, cls.data.name, LOCKED)
        udp = free_port()
        cls.udp = f"udp:127.0.0.1:{udp}"
        cls.board, cls.uart, cls.tcp = start(cls.data.name, "none", f",3002={udp}")
        cls.dir = tempfile.TemporaryDirectory()
        cls.file = os.path.join(cls.dir.name, "NOTE.TXT")
        with open(cls.file, "wb") as f:
            f.write(b"kept for the login")

    @classmethod
    def tearDownClass(cls):
        stop(cls.board)
        cls.data.cleanup()
        cls.dir.cleanup()

    def test_login_then_send_over_tcp(self):
        env = dict(os.environ, SIGNCTL_PASSWORD="secret")
        for how, args, environment in (("option", ("--password", "secret"), None), ("environment", (), env)):
            with self.subTest(how=how):
                rc, out, err = signctl(self.tcp, *args, "file", "send", self.file, env=environment)
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("sent NOTE.TXT", out)
                rc, out, err = signctl(self.tcp, *args, "file", "get", "NOTE.TXT", "-", env=environment)
                self.assertEqual((rc, out), (0, "kept for the login"), err)

    def test_without_the_right_password_nothing_is_done(self):
        env = {k: v for k, v in os.environ.items() if k != "SIGNCTL_PASSWORD"}
        cases = [
            ((self.tcp, "file", "send", self.file, "OTHER.TXT"), "not logged in"),
            ((self.tcp, "--password", "wrong", "file", "send", self.file, "OTHER.TXT"), "wrong password"),
            ((self.uart, "--password", "wrong", "time", "set", "now"), "wrong password"),
            ((self.tcp, "status"), "not logged in"),
            # Each refusal names the command given, not the requests it is made of.
            ((self.tcp, "file", "list"), "signctl: file list: refused: not logged in"),
            ((self.tcp, "diag"), "signctl: diag: refused: not logged in"),
            ((self.tcp, "file", "get", "NOTE.TXT", "-"), "signctl: file get: refused: not logged in"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.assertRefused(signctl(*args, env=env), words)
        rc, _, err = signctl(self.tcp, "--password", "secret", "file", "get", "OTHER.TXT", "-")
        self.assertRefused((rc, "", err), "no such file")


    def test_real_time_data_over_udp(self):
        rc, out, err = signctl(self.udp, "rtd", "write", "300", "over udp")
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = signctl(self.tcp, "--password", "secret", "rtd", "read", "300", "8")
        self.assertEqual((rc, out), (0, "over udp\n"), err)
        cases = [
            (("rtd", "write", "19998", "abcdef"), "outside the real-time data", 1),
            (("display", "frame", "2"), "no message on display", 1),
            (("file", "list"), "UDP carries only the real-time-data protocol", 2),
            (("--password", "secret", "rtd", "write", "0", "x"), "has no login", 2),
        ]
        for args, words, status in cases:
            with self.subTest(args=args):
                self.assertRefused(signctl(self.udp, *args), words, status)


if __name__ == "__main__":
    unittest.main()
