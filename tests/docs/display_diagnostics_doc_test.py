#!/usr/bin/env python3
"""docs/display-diagnostics.md run as written, on one board: its files are
written where the page names them, its set-up commands run with the board
stopped, the board started with the page's command line, and then every
"$ " line run in a shell and every "Z6> " line typed on the maintenance
console, each answer compared with the lines the page shows under it ("..."
standing for any lines). The page's prose claims that no block shows (the
start-up's log entry, the boot load's end on the board's own console, the
refused calibration file) are checked beside them.

usage: display_diagnostics_doc_test.py path/to/signfw path/to/the/doc.md
"""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "diagnostics"))
from board_process import Board, DataFolder, WAIT, advance_clock, free_port  # noqa: E402
from signfw_links import Console, connect_plr  # noqa: E402

SIGNFW, DOC = None, None
BLOCK = re.compile(r"^```(\S*)(?: (\S+))?\n(.*?)^```$", re.M | re.S)
# The page's host ports; the test's own stand in for them.
PLR_PORT, CONSOLE_PORT = "13001", "13004"


def blocks(text):
    """(kind, name, body) of each fenced block, in the page's order."""
    return [(m.group(1), m.group(2), m.group(3)) for m in BLOCK.finditer(text)]


def steps(body):
    """A transcript's commands, each with the lines the page shows under it."""
    out = []
    for line in body.split("\n")[:-1]:
        if line.startswith(("$ ", "Z6> ")):
            out.append([line, []])
        else:
            assert out, f"output before any command: {line!r}"
            out[-1][1].append(line)
    return out


def lines_of(raw):
    """Console or shell output as the page shows it: the console's LF CR and
    CR LF as line ends, trailing blanks dropped (the page's editors may)."""
    text = raw.replace("\n\r", "\n").replace("\r\n", "\n").replace("\r", "")
    got = [x.rstrip() for x in text.split("\n")]
    return got[:-1] if got and got[-1] == "" else got


def matches(want, got):
    """want's lines, "..." any run of lines, against got."""
    if not want:
        return not got
    if want[0] == "...":
        return any(matches(want[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and want[0].rstrip() == got[0] and matches(want[1:], got[1:])


def first_start(data):
    """The data folder's tfs.img, as a first start makes it."""
    board = subprocess.Popen([SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                              "--card", "none", "--port-map", f"3001={free_port()}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT
    while not os.path.exists(os.path.join(data, "tfs.img")) and time.monotonic() < deadline:
        time.sleep(0.1)
    board.terminate()
    board.wait(timeout=WAIT)


class DisplayDiagnosticsPage(unittest.TestCase):
    def setUp(self):
        with open(DOC) as f:
            self.page = blocks(f.read())
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name
        os.symlink(os.path.abspath(os.path.join(ROOT, "tools")), os.path.join(self.work, "tools"))
        os.symlink(os.path.dirname(os.path.abspath(SIGNFW)), os.path.join(self.work, "build"))
        self.data = DataFolder(dir=self.work)
        self.addCleanup(self.data.cleanup)
        os.rename(self.data.name, os.path.join(self.work, "data"))
        self.data.name = os.path.join(self.work, "data")
        first_start(self.data.name)
        self.plr, self.console_port, self.clock_port = free_port(), free_port(), free_port()

    def write_files(self):
        for kind, name, body in self.page:
            if name:
                # Hex files keep their CR LF, as the readers require.
                text = body.replace("\n", "\r\n") if name.endswith(".HEX") else body
                with open(os.path.join(self.work, name), "w", newline="") as f:
                    f.write(text)

    def start(self, line):
        args = shlex.split(line)
        self.assertEqual(args[:3], ["build/signfw", "--data", "data"], line)
        args = args[3:]
        i = args.index("--port-map")
        self.assertEqual(args[i + 1], f"3001={PLR_PORT},3004={CONSOLE_PORT}")
        args[i + 1] = f"3001={self.plr},3004={self.console_port}"
        self.board = Board(SIGNFW, self.data.name, *args, "--clock", f"tcp:{self.clock_port}")
        self.addCleanup(self.board.stop)
        self.assertTrue(self.board.started(), self.board.text)
        self.clock = socket.create_connection(("127.0.0.1", self.clock_port), timeout=WAIT)
        self.addCleanup(self.clock.close)
        self.console = Console(self.console_port)
        self.addCleanup(self.console.close)

    def advance(self, seconds):
        advance_clock(self.clock, seconds)

    def monitor_lines(self):
        self.board.read_until(lambda t: False, timeout=0.5)
        text, self.board.text = self.board.text, ""
        return text

    def shell(self, command):
        words = shlex.split(command)
        # Only an outside tool (no folder in its name) may be missing here.
        if "/" not in words[0] and not shutil.which(words[0]):
            print(f"{words[0]} not installed: {command!r} not run")
            return None
        command = command.replace(f"127.0.0.1:{PLR_PORT}", f"127.0.0.1:{self.plr}")
        r = subprocess.run(command, shell=True, cwd=self.work, capture_output=True, timeout=WAIT)
        self.assertEqual(r.returncode, 0, (command, r.stdout, r.stderr))
        return r.stdout.decode("latin-1")

    def run_step(self, command, want):
        if command.startswith("$ "):
            out = self.shell(command[2:])
            if out is None:
                return
        else:
            out = self.console.run(command[4:]).decode("latin-1")
        got = lines_of(out)
        self.assertTrue(matches(want, got), f"{command}\nthe page shows:\n" + "\n".join(want) +
                        "\nthe sign answers:\n" + "\n".join(got))

    def test_every_block_as_the_page_shows_it(self):
        self.write_files()
        started, typed = False, []
        for kind, name, body in self.page:
            if kind == "sh":
                self.start(body.strip())
                started = True
                self.check_start_up()
                continue
            if kind != "console":
                continue
            for command, want in steps(body):
                self.assertTrue(started or command.startswith("$ "), f"console before the start: {command}")
                load = "BLsend NODE.HEX" in command
                if load:
                    self.monitor_lines()
                self.run_step(command, want)
                typed.append(command)
                if load:
                    self.check_boot_load_ends()
        self.assertTrue(started, "the page starts no board")
        # What each part of the page is about was typed.
        for part in ("ttable.py make", "av4 ttable", "av4 GC", "logicstatic 0 0 1", "BLsend", "gammav",
                     "gammaf", "pix_test", "val_test", "edid-decode", "DIAGDB.BIN", "DIAGNOSTICS.XML"):
            self.assertTrue(any(part in c for c in typed), part)
        self.check_calibration_refused()

    def check_start_up(self):
        log = self.shell("tools/signctl tcp:127.0.0.1:13001 file get LOG.XML -")
        self.assertEqual(log.count('code="3" ds="TRANSLATIONTABLE.HEX File Not Found"'), 1, log)

    def check_boot_load_ends(self):
        # The end comes on the board's own console, a few board seconds on.
        self.advance(5)
        self.assertEqual(self.monitor_lines().count("Bootload Complete 3\n\r"), 1)

    def check_calibration_refused(self):
        # Sub-command 29 for a file that is not there: status 1 and the log's line.
        c = connect_plr(self.plr)
        try:
            reply = c.ext(bytes([0x80, 29, 0x01, 0]) + b"NOPE.BIN".ljust(110, b"\0"))
        finally:
            c.close()
        self.assertEqual(reply[:3], bytes([0x80, 29, 1]))
        log = self.shell("tools/signctl tcp:127.0.0.1:13001 file get LOG.XML -")
        self.assertIn('code="3" ds="NOPE.BIN Calibration Not Loaded"', log)


if __name__ == "__main__":
    SIGNFW, DOC = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
