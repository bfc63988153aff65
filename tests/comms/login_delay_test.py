#!/usr/bin/env python3
"""Wrong logins on serial port 1 of a booted signfw (authentication on, the
sign command protocol there, the real-time-data protocol on serial port 2,
both pseudo-terminals): while port 1's slowed answer waits, port 2 answers at
once, in the board's time (its clock is the test's, --clock); port 1's answer
still comes only after its whole wait.

usage: login_delay_test.py path/to/signfw
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import plr_client as plr  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from signlink import SerialPort  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import (  # noqa: E402
    DataFolder, advance_clock, clock_line, free_port, named, open_clock, store_config)

SIGNFW = None
WAIT = 20.0  # host seconds a reply may take at most; only a hung board reaches it
LOGIN_FAILED, WAITS = 12, (0, 0, 0, 1, 2, 4, 8)  # board seconds before each wrong login's answer


def rtd_frame(payload):
    body = b"10000000" + payload + b"\x04"
    return b"\x16" + body + b"%02X" % (sum(body) & 0xFF) + b"\x17"


# Writes nothing (no text at the area's last byte) and answers 00.
PROBE = rtd_frame(b"\x01004x019999\x02")
PROBE_REPLY = rtd_frame(b"\x01900" + b"00")


class Board:
    def __init__(self, data):
        self.proc = subprocess.Popen(
            [SIGNFW, "--data", data, "--uart0", "pty", "--uart1", "pty", "--console", "none", "--card", "none",
             "--clock", "pty", "--port-map", "3001=%d" % free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        paths = named(self.proc.stdout, "UART 0", "UART 1", "Clock")
        self.clock = open_clock(paths["Clock"])
        self.plr = plr.Client(paths["UART 0"])
        self.rtd = SerialPort(paths["UART 1"], 19200)

    def close(self):
        self.plr.close()
        self.rtd.close()
        os.close(self.clock)
        self.proc.terminate()
        self.proc.communicate(timeout=60)

    def now(self):
        return clock_line(self.clock, b"time\n")

    def advance(self, seconds):
        return advance_clock(self.clock, seconds)

    def rtd_exchange(self):
        self.rtd.write(PROBE)
        got, deadline = b"", time.monotonic() + WAIT
        while len(got) < len(PROBE_REPLY) and time.monotonic() < deadline:
            got += self.rtd.read(len(PROBE_REPLY) - len(got), 0.1)
        return got


def make_data(data):
    """The flash store with CONFIG.XML: authentication on, the ports as they come."""
    store_config(SIGNFW, data, '<CFG><SCRTY user="Admin" pswrd="secret" auth="ON"/></CFG>')


class SlowedLogin(unittest.TestCase):
    def test_wrong_logins_on_port_one_slow_port_one_only(self):
        with DataFolder() as data:
            make_data(data)
            b = Board(data)
            try:
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not b.plr.request(plr.STATUS):
                    pass
                self.assertEqual(b.rtd_exchange(), PROBE_REPLY)
                ext = bytes([0x80, 24, LOGIN_FAILED, 0, 0, 0, 0, 0])
                # The answers that wait less: moved past on the board's clock.
                for wait in WAITS[:-1]:
                    tag = b.plr.next_tag()
                    b.plr.send_raw(plr.frame(1, plr.DATA, tag, bytes([0x80, 24, 1, 60, 0]) + plr.digest("guess")))
                    if wait:
                        b.advance(wait + 0.5)
                    r = b.plr.read_reply_to(tag, WAIT)
                    self.assertIsNotNone(r, "wait %d" % wait)
                    self.assertEqual(r.data, ext)

                wait = WAITS[-1]
                sent = b.now()
                tag = b.plr.next_tag()
                b.plr.send_raw(plr.frame(1, plr.DATA, tag, bytes([0x80, 24, 1, 60, 0]) + plr.digest("guess")))
                self.assertEqual(b.rtd_exchange(), PROBE_REPLY)
                answered = b.now() - sent
                print("serial port 2 answered %.3f board seconds into port 1's %d-second wait" % (answered, wait))
                self.assertLess(answered, wait / 2, "serial port 2 waited for port 1's login")

                # Port 1's answer: not before its time, and then at once.
                b.advance(sent + wait - 0.5 - b.now())
                self.assertIsNone(b.plr.read_reply_to(tag, 0.1), "the slowed answer came early")
                b.advance(1.0)
                r = b.plr.read_reply_to(tag, WAIT)
                self.assertIsNotNone(r)
                self.assertEqual(r.data, ext)
            finally:
                b.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
