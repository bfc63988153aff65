#!/usr/bin/env python3
"""Serial port 2 given protocol="Plr" in CONFIG.XML: the port has no command
stack, so it serves the real-time-data protocol, and LOG.XML says so at start
(code 11, "SERIAL PORT 2 ENTRY Plr: SERVES RTD"). Seen from outside: an RTD
probe on port 2's pseudo-terminal is answered, and LOG.XML, read over serial
port 1 with the sign command protocol, holds the entry.

usage: serial_two_plr_test.py path/to/signfw"""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ertd_test as rtd  # noqa: E402  (takes signfw from the command line)
from board_process import DataFolder  # noqa: E402

rtd.CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
              '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
              '<PORT type="DIRECT" num="2" protocol="Plr" baud="19200"/>\r\n'
              '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n</CFG>\r\n')


class SerialPortTwoGivenPlr(unittest.TestCase):
    def test_serves_the_real_time_data_protocol_and_logs_it(self):
        data = DataFolder()
        self.addCleanup(data.cleanup)
        rtd.make_data(data.name)
        board = rtd.Board(data.name)
        self.addCleanup(board.stop)
        link = rtd.SerialLink(board.uart[1])
        self.addCleanup(link.close)
        for _ in range(3):  # the port may still be set up when the first comes
            link.send(rtd.PROBE)
            got = link.read(19, rtd.WAIT)
            if got:
                break
        self.assertEqual(got, rtd.reply(b"00"), "port 2 answers the real-time-data probe")
        st, _, _, log = board.plr.retrieve_file("LOG.XML")
        self.assertEqual(st, 0)
        entries = re.findall(rb'code="(\d+)" ds="([^"]*)"', log)
        self.assertIn((b"11", b"SERIAL PORT 2 ENTRY Plr: SERVES RTD"), entries)


if __name__ == "__main__":
    unittest.main()
