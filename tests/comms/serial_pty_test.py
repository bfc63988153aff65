#!/usr/bin/env python3
"""The UART driver end to end: a board program serves UART 0 on a
pseudo-terminal, python3-serial is the peer. Bytes go both ways at the rate
the driver was given (the UART's divisor says which)."""
import subprocess
import sys
import unittest

try:
    import serial
except ImportError:  # Debian's python3-serial, under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import serial

BOARD = sys.argv.pop(1)
CLOCK = 115200  # the UART's rate at divisor 1


class SerialPty(unittest.TestCase):
    def exchange(self, baud):
        board = subprocess.Popen([BOARD, str(baud)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            path, divisor = board.stdout.readline().split()
            self.assertEqual(CLOCK // int(divisor), baud)
            with serial.Serial(path, baudrate=baud, timeout=10) as port:
                sent = bytes(range(0, 255, 3))
                port.write(sent)
                got = port.read(len(sent))
                self.assertEqual(got, bytes((b + 1) & 0xFF for b in sent))
        finally:
            board.stdin.close()
            self.assertEqual(board.wait(timeout=30), 0)
            board.stdout.close()

    def test_bytes_both_ways_at_the_configured_rates(self):
        for baud in (115200, 19200):
            with self.subTest(baud=baud):
                self.exchange(baud)


if __name__ == "__main__":
    unittest.main()
