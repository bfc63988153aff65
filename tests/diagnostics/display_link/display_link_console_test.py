#!/usr/bin/env python3
"""signfw's display-link diagnostics from the outside: a data folder with a
display-nodes.txt (a silent logic card, a CRC-failing MLC, a line with an
unknown key and one giving the logic card again), the maintenance console
on a TCP port, "z6 -d av4 GS" and a record command typed as a user types
them."""
import os
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
from board_process import DataFolder, free_port, store_config  # noqa: E402
from signfw_links import WAIT, stop  # noqa: E402

SIGNFW = sys.argv.pop(1)
CONSOLE_PORT = 3005
CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          f'<PORT type="TCPIP" num="{CONSOLE_PORT}" protocol="DEBUG"/>\r\n</CFG>\r\n')
NODES = ("# the display of this test\n"
         "0 logic 0 fault=silent\n"
         "0 mlc 1 fault=crc\n"
         "0 pixel 2 colour=red\n"
         "0 logic 0\n")


def make_data(data):
    store_config(SIGNFW, data, CONFIG)
    with open(os.path.join(data, "display-nodes.txt"), "w") as f:
        f.write(NODES)


class Console:
    def __init__(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.sock.settimeout(WAIT)

    def read_until_prompt(self, echo, what):
        # A prompt left from before (the greeting) may come first: the answer
        # starts at the line's echo and ends at the prompt after it.
        got = b""
        deadline = time.monotonic() + WAIT
        while not (echo in got and got.endswith(b"Z6>") and got.rfind(b"Z6>") > got.find(echo)):
            if time.monotonic() > deadline:
                raise AssertionError(f"no prompt after {what!r}: {got!r}")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"console closed after {what!r}: {got!r}")
            got += chunk
        return got

    def run(self, line):
        """What the console answers to one typed line, up to its next prompt."""
        self.sock.sendall(line.encode() + b"\r")
        got = self.read_until_prompt(line.encode(), line)
        return got[got.find(line.encode()):].decode("latin-1")


def written(f, want, seconds=WAIT):
    """The text of `f` once it holds `want` (or the time is up): what the
    board says as it reads its files may come after its console answers."""
    deadline = time.monotonic() + seconds
    while True:
        f.seek(0)
        text = f.read()
        if want in text or time.monotonic() > deadline:
            return text
        time.sleep(0.1)


class DisplayLinkConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each step's undoing is registered as it is taken, so a set-up that
        # fails half-way (a board that never listens) still stops the board.
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        make_data(cls.data.name)
        cls.err = open(os.path.join(cls.data.name, "stderr.txt"), "w+")
        cls.addClassCleanup(cls.err.close)
        port = free_port()
        cls.board = subprocess.Popen(
            [SIGNFW, "--data", cls.data.name, "--uart0", "none", "--uart1", "none", "--console", "none",
             "--card", "none", "--port-map", f"3001={free_port()},{CONSOLE_PORT}={port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=cls.err)
        cls.addClassCleanup(stop, cls.board)
        cls.c = Console(port)
        cls.addClassCleanup(cls.c.sock.close)

    def test_a_refused_line_of_the_nodes_file_is_named(self):
        for want in ('display-nodes.txt:4: unknown key "colour" refused',
                     "display-nodes.txt:5: refused: node given on line 2"):
            self.assertIn(want, written(self.err, want))

    def test_b_the_status_table(self):
        text = self.c.run("z6 -d av4 GS")
        self.assertIn("\rTT Status: Pending\n\r", text)
        self.assertIn("\rMLC Config Status: Success\n\r", text)
        self.assertIn("\rDiagnostic State: Normal State\n\r", text)
        self.assertIn("\rQueue Status - Tx 0  Rx 0\n\r", text)
        self.assertRegex(text, "\rTime Since Reset: [0-9a-f]{8}\n\r")
        self.assertIn("\r     |    Good Reads     |     Timeouts      |     Hard Errors   |    Soft Errors\n\r"
                      "\rPort | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP    \n\r",
                      text)
        for port in (0, 1):
            self.assertIn("%x    | 00000000 00000000 | 00000000 00000000 | 00000000 00000000 | 00000000 00000000\n\r"
                          % port, text)

    def test_c_the_help_and_an_unanswered_request(self):
        help_text = self.c.run("z6 -d av4 what")
        self.assertIn("\rArvane4 Commands\r\n", help_text)
        # No table is loaded in this image yet: the request is queued and the
        # diagnostics stay idle, so the console gives up waiting and prompts.
        before = self.c.run("z6 -d av4 GS")
        self.c.run("z6 -d av4 MLCstatic 0 1 1")
        after = self.c.run("z6 -d av4 GS")
        self.assertIn("\rQueue Status - Tx 0  Rx 0\n\r", before)
        self.assertIn("\rQueue Status - Tx 1  Rx 0\n\r", after)

    def test_d_the_polling_states(self):
        for command, state in (("Stop_Polling", "Override State"), ("confignodes", "MLC Config State"),
                               ("Poll_Nodes", "Normal State")):
            self.c.run("z6 -d av4 " + command)
            text = self.c.run("z6 -d av4 GS")
            self.assertIn(f"\rDiagnostic State: {state}\n\r", text, command)
            self.assertIn("\rQueue Status - Tx 0  Rx 0\n\r", text, "a change of state empties the queues")


if __name__ == "__main__":
    unittest.main()
