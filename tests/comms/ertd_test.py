#!/usr/bin/env python3
"""signfw's real-time-data protocol from a host, on each transport: serial
port 2 at 19200 baud (its pseudo-terminal), a TCP port and the UDP port
(mapped onto free host ports). One board per transport, each fresh: frames
and replies byte for byte, the playlist and RTD.BIN read back over serial
port 1 with the sign command protocol.

A frame that must get no reply is followed by a probe frame: the next bytes
to arrive are then exactly the probe's reply, without any wait for silence."""
import os
import subprocess
import sys
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import DataFolder, free_port, named, store_config, store_file  # noqa: E402

try:
    import serial
except ImportError:  # Debian's python3-serial, under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import serial

SIGNFW = sys.argv.pop(1)
WAIT = 20.0  # seconds a reply may take at most; only a hung board reaches it
TCP_PORT, UDP_PORT = 3003, 3002

CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="RTD" baud="19200"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          f'<PORT type="TCPIP" num="{TCP_PORT}" protocol="RTD"/>\r\n'
          f'<PORT type="UDPIP" num="{UDP_PORT}" protocol="RTD"/>\r\n</CFG>\r\n')
NEWS = b'<MS><FR ht="2"><WD>One</WD></FR><FR ht="2"><WD>Two</WD></FR><FR ht="2"><WD>Three</WD></FR></MS>'


def checksum(body):
    return b"%02X" % (sum(body) & 0xFF)


def frame(payload, address=b"1", trailer=b"\x17"):
    body = address + b"0000000" + payload + b"\x04"
    return b"\x16" + body + checksum(body) + trailer


def reply(code, address=b"1"):
    body = address + b"0000000\x01900" + code + b"\x04"
    return b"\x16" + body + checksum(body) + b"\x17"


def cmd(code, args):
    return b"\x01" + code + args


def start(mode, number, folder, file, field=8):
    return b"01" + mode + number + b" " + folder.ljust(field) + file.ljust(field)


# Writes nothing (no text at the area's last byte) and answers 00.
PROBE = frame(cmd(b"004", b"x0" b"19999" b"\x02"))


class SerialLink:
    def __init__(self, path):
        self.port = serial.Serial(path, baudrate=19200, timeout=0.1)

    def send(self, data):
        self.port.write(data)
        self.port.flush()

    def read(self, n, timeout):
        got, end = b"", time.monotonic() + timeout
        while len(got) < n and time.monotonic() < end:
            got += self.port.read(n - len(got))
        return got

    def close(self):
        self.port.close()


class NetLink:
    def __init__(self, spec):
        self.port = plr.NetPort(spec)

    def send(self, data):
        self.port.write(data)

    def read(self, n, timeout):
        got, end = b"", time.monotonic() + timeout
        while len(got) < n and time.monotonic() < end:
            got += self.port.read(n - len(got), 0.1)
        return got

    def close(self):
        self.port.close()


def make_data(data):
    """The flash store with CONFIG.XML (the three real-time-data ports) and NEWS.Z5M."""
    store_config(SIGNFW, data, CONFIG)
    store_file(data, "NEWS.Z5M", NEWS)


class Board:
    def __init__(self, data):
        self.tcp, self.udp = free_port(), free_port()
        self.proc = subprocess.Popen(
            [SIGNFW, "--data", data, "--uart0", "pty", "--uart1", "pty", "--console", "none", "--card", "none",
             "--port-map", f"3001={free_port()},{TCP_PORT}={self.tcp},{UDP_PORT}={self.udp}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        paths = named(self.proc.stdout, "UART 0", "UART 1")
        self.uart = {0: paths["UART 0"], 1: paths["UART 1"]}
        self.plr = plr.Client(self.uart[0])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.plr.request(plr.STATUS):
            pass

    def stop(self):
        self.plr.close()
        self.proc.terminate()
        self.proc.communicate(timeout=60)

    def rtd(self):
        st, size, _, data = self.plr.retrieve_file("RTD.BIN")
        assert (st, size) == (0, 20000), (st, size)
        return data

    def playlist(self):
        st, _, _, data = self.plr.retrieve_file("PLAYLIST.XML")
        return data if st == 0 else b""


class Protocol:
    """The cases, run on a fresh board over the link a subclass opens."""
    link_kind = None

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        shutil.copy(os.path.join(PREPARED.name, "tfs.img"), cls.data.name)
        cls.board = Board(cls.data.name)
        cls.link = cls.open_link(cls.board)
        deadline = time.monotonic() + 60
        while True:
            cls.link.send(PROBE)
            if cls.link.read(19, 1.0) == reply(b"00"):
                break
            assert time.monotonic() < deadline, "no answer on the real-time-data port"

    @classmethod
    def tearDownClass(cls):
        cls.link.close()
        cls.board.stop()
        cls.data.cleanup()

    def exchange(self, data):
        """The 19-byte reply to data (b"" when none came)."""
        self.link.send(data)
        return self.link.read(19, WAIT)

    def answer(self, payload):
        r = self.exchange(frame(payload))
        return r[13:15] if len(r) == 19 else r

    def assert_silent(self, data):
        """data gets no reply: the next reply is the probe's."""
        self.link.send(data)
        self.assertEqual(self.exchange(PROBE), reply(b"00"))

    def test_1_frame_selection_without_a_message(self):
        self.assertEqual(self.answer(cmd(b"003", b"010001")), b"14")

    def test_2_blank_sign(self):
        self.assertEqual(self.answer(cmd(b"002", start(b"1", b"00000", b"", b"news"))), b"00",
                         "a flash match in other letter case, without a card")
        self.assertIn(b"NEWS.Z5M", self.board.playlist())
        blank = bytes.fromhex("16 31 30 30 30 30 30 30 30 01 30 30 30 30 31 04 37 37 17")
        self.assert_silent(blank[:-1] + b"\x16")
        self.assertIn(b"NEWS.Z5M", self.board.playlist(), "a bad trailer does nothing")
        self.assertEqual(self.exchange(blank), bytes.fromhex("16 31 30 30 30 30 30 30 30 01 39 30 30 30 30 04 37 46 17"))
        self.assertNotIn(b"NEWS.Z5M", self.board.playlist())

    def test_3_start_sequence_refusals(self):
        self.assertEqual(self.answer(cmd(b"002", start(b"1", b"00000", b"", b"MISSING"))), b"15")
        self.assertEqual(self.answer(cmd(b"002", start(b"1", b"00000", b"..", b"NEWS"))), b"15")
        self.assertEqual(self.answer(cmd(b"009", start(b"1", b"00000", b"", b"NEWS", 32))), b"00")
        self.assertEqual(self.answer(cmd(b"000", b"01")), b"00")

    def test_4_select_frames_after_a_mode_two_start(self):
        self.assertEqual(self.answer(cmd(b"002", start(b"2", b"00000", b"", b"NEWS"))), b"00")
        self.assertEqual(self.answer(cmd(b"003", b"010003")), b"00")
        self.assertEqual(self.answer(cmd(b"003", b"010099")), b"10")
        self.assertEqual(self.answer(cmd(b"003", b"010002")), b"00")

    def test_5_real_time_data(self):
        self.assertEqual(self.answer(cmd(b"004", b"x1" b"00100" b"\x02" b"HELLO")), b"00")
        self.assertEqual(self.answer(cmd(b"000", b"02")), b"05")
        bad = bytearray(frame(cmd(b"004", b"x1" b"00100" b"\x02" b"HELLO")))
        bad[-3:-1] = b"00" if bad[-3:-1] != b"00" else b"01"
        self.assertEqual(self.exchange(bytes(bad)), reply(b"03"))
        self.assertEqual(self.answer(cmd(b"256", b"01")), b"04")
        # 2,101 bytes of payload: dropped, nothing written.
        self.assert_silent(frame(cmd(b"004", b"x1" b"00200" b"\x02" + b"L" * 2089)))
        # 2,100: served.
        self.assertEqual(self.answer(cmd(b"004", b"x1" b"00300" b"\x02" + b"M" * 2088)), b"00")
        data = self.board.rtd()
        self.assertEqual(data[100:105], b"HELLO")
        self.assertEqual(data[200:201], b" ")
        self.assertEqual(data[300:2388], b"M" * 2088)

    def test_6_streaming_and_blanking(self):
        # A record: the mode digit, frame 2 (b4 b1 b2 = 0 0 2), two ignored bytes, the text.
        self.assert_silent(b"\r1" b"02x0" b"zz" b"STREAMED")
        self.assertEqual(self.answer(cmd(b"008", b"x1" b"00002" b"00003" b"00100" b"00002")), b"00")
        data = self.board.rtd()
        self.assertEqual(data[0:8], b"ST   MED", "the record's text, blanked at 2-4")
        self.assertEqual(data[100:105], b"  LLO")


class SerialPortTwo(Protocol, unittest.TestCase):
    @classmethod
    def open_link(cls, board):
        return SerialLink(board.uart[1])


class Tcp(Protocol, unittest.TestCase):
    @classmethod
    def open_link(cls, board):
        deadline = time.monotonic() + 60
        while True:
            try:
                return NetLink(f"tcp:127.0.0.1:{board.tcp}")
            except ConnectionRefusedError:
                assert time.monotonic() < deadline, "TCP port not listening"
                time.sleep(0.2)


class Udp(Protocol, unittest.TestCase):
    @classmethod
    def open_link(cls, board):
        return NetLink(f"udp:127.0.0.1:{board.udp}")


if __name__ == "__main__":
    # One flash store for the three boards: each starts on its own copy.
    PREPARED = DataFolder()
    try:
        make_data(PREPARED.name)
        unittest.main()
    finally:
        PREPARED.cleanup()
