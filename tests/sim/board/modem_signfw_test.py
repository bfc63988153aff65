#!/usr/bin/env python3
"""signfw --uart0 modem: the modem model on serial port 1, its exchange with
the firmware printed for the user to watch: the probe, the command string
answered with carrier detect on, and the firmware's own report."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
from board_process import DataFolder  # noqa: E402

SIGNFW = sys.argv.pop(1)


class ModemOnUart0(unittest.TestCase):
    def test_the_exchange_is_printed_as_it_happens(self):
        with DataFolder() as data:
            board = subprocess.Popen(
                [SIGNFW, "--data", data, "--uart0", "modem", "--uart1", "none", "--console", "stdio", "--card", "none"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = b""
            try:
                deadline = time.monotonic() + 120
                while b"Modem Initialized" not in out and time.monotonic() < deadline:
                    chunk = board.stdout.read1(4096)
                    if not chunk:
                        break
                    out += chunk
            finally:
                board.terminate()
                out += board.communicate(timeout=60)[0]
            text = out.decode(errors="replace")
            self.assertIn("UART 0: modem\n", text)
            self.assertIn("modem: AT -> OK\n", text)
            self.assertIn("modem: AT&F&D0&C0&K0V0S0=1&W0 -> OK, carrier detect on\n", text)
            self.assertIn("Modem Initialized", text)
            self.assertLess(text.index("modem: AT -> OK"), text.index("Modem Initialized"))


if __name__ == "__main__":
    unittest.main()
