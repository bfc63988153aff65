#!/usr/bin/env python3
"""signfw's serial port 1 from a host: the sign command protocol's frames,
byte for byte, sent by the python client over the pseudo-terminal."""
import os
import plr_client as plr  # noqa: E402
import subprocess
import sys
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import DataFolder, free_port, seed_data  # noqa: E402,F401


SIGNFW = sys.argv.pop(1)
TFS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "tfs")


def start_board(data, card="none"):
    """signfw on `data` with the given card (none: without one); its UART 0's
    client once the ports are up (and the card is in use)."""
    board = subprocess.Popen([SIGNFW, "--data", data, "--uart1", "none", "--console", "none", "--card", card,
                              "--port-map", "3001=%d" % free_port()],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    path = None
    for line in board.stdout:
        if line.startswith("UART 0: "):
            path = line.split(": ", 1)[1].strip()
            break
    assert path, "no pseudo-terminal for UART 0"
    c = plr.Client(path)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not c.request(plr.STATUS):
        pass
    return board, c


def start_tcp_board(data, card="none"):
    """signfw on `data` with the given card (none: without one); a client on its
    TCP port 3001 (mapped onto a free host port) once it answers."""
    port = free_port()
    proc = subprocess.Popen([SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                             "--card", card, "--port-map", "3001=%d" % port],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            c = plr.Client("tcp:127.0.0.1:%d" % port)
        except ConnectionRefusedError:
            time.sleep(0.2)
            continue
        if c.request(plr.STATUS):
            return proc, c
        c.close()
    proc.kill()
    raise AssertionError("no answer on TCP 3001")


def restarted(board):
    """Whether the run of a board from start_board ended and the monitor
    started the firmware again: the new run names its connectors again."""
    for line in board.stdout:
        if line.startswith("UART 0: "):
            return True
    return False


def run_ended(c, timeout=60):
    """Whether the run serving the TCP client `c` ended (the restart closes
    its connection) within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not c.port.closed_by_peer and time.monotonic() < deadline:
        c.port.read(65536, timeout=0.2)
    return c.port.closed_by_peer


def stop_board(board, c):
    c.close()
    board.terminate()
    board.communicate(timeout=60)


class BoardCase(unittest.TestCase):
    """One signfw for the whole class, in a data folder of its own; `launch`
    starts it (serial port 1 by default) and gives the board and client."""

    launch = staticmethod(start_board)

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.board, cls.c = cls.launch(cls.data.name)

    @classmethod
    def tearDownClass(cls):
        stop_board(cls.board, cls.c)
        cls.data.cleanup()


class SerialPortOne(BoardCase):

    def test_01_status_and_block_size(self):
        c = self.c
        c.send_raw(bytes.fromhex("55 AA 01 00 13 ED"))
        c.raw = b""
        r = c.read_reply()
        self.assertEqual(c.raw, bytes.fromhex("55 AA 01 02 13 EB 02 FF FF"))
        c.raw = b""
        c.send_raw(b"\x55" + plr.frame(1, plr.BLOCK_SIZE, 2))  # an extra start byte
        r = c.read_reply()
        self.assertEqual((r.type, r.tag, r.data), (plr.STATUS, 2, bytes([2, 1, 255])))

    def test_02_same_tag_twice_gets_the_same_reply(self):
        c = self.c
        add = bytes([0x80, 21]) + b"MSG1.Z5M\0" + bytes(8)
        tag = c.next_tag()
        c.raw = b""
        first = c.command(add, tag)
        second = c.command(add, tag)
        self.assertEqual((first.type, first.tag), (plr.ACK, tag))
        self.assertEqual((second.type, second.data), (first.type, first.data))
        third = c.command(add)
        self.assertEqual(third.tag, c.tag)
        self.assertEqual(third.data[:3], bytes([0x80, 0, 21]), "no such sub-command")

    def test_03_empty_data_frame_and_unsupported_type(self):
        c = self.c
        r = c.request(plr.DATA, b"")
        self.assertEqual((r.type, r.tag, r.data), (plr.ACK, c.tag, bytes(8)), "command 0: unsupported")
        r = c.request(13)
        self.assertEqual((r.type, r.tag), (plr.UNSUPPORTED, c.tag))

    def test_04_bad_checksums(self):
        c = self.c
        f = bytearray(plr.frame(1, plr.STATUS, c.next_tag()))
        f[5] ^= 1
        c.send_raw(f)
        self.assertTrue(c.silent())
        tag = c.next_tag()
        f = bytearray(plr.frame(1, plr.DATA, tag, bytes([0x80, 7])))
        f[-1] ^= 1
        c.send_raw(f)
        r = c.read_reply()
        self.assertEqual((r.type, r.tag, r.data), (plr.NAK, tag, b""))

    def test_05_inner_header_for_this_unit(self):
        c = self.c
        inner = plr.frame(1, plr.DATA, c.next_tag(), bytes([0x80, 21]))
        c.send_raw(plr.frame(2, plr.DATA, c.next_tag(), inner))
        r = c.read_reply()
        self.assertEqual(r.data[:3], bytes([0x80, 0, 21]))

    def test_06_groups(self):
        c = self.c
        self.assertEqual(c.request(plr.GROUP_ON, bytes([241])).type, plr.ACK)
        r = c.request(plr.GROUPS)
        self.assertEqual((r.type, r.data), (plr.GROUPS, bytes([1, 0])))
        c.send_raw(plr.frame(241, plr.DATA, c.next_tag(), bytes([0x80, 10])))
        self.assertTrue(c.silent(), "a group frame runs without an answer")
        self.assertEqual(c.request(plr.GROUP_GOOD).type, plr.ACK)
        self.assertEqual(c.request(plr.GROUP_OFF, bytes([241])).type, plr.ACK)

    def test_07_large_frame(self):
        c = self.c
        # A send file without a name: refused with status 1.
        r = c.request(plr.LARGE, bytes([0x80, 1]) + bytes(253), length=1)
        self.assertEqual((r.type, r.length, r.data), (plr.LARGE_REPLY, 1, bytes([0x80, 1, 1, 0, 0, 0, 0, 0])))

    def test_08_baud_rate(self):
        c = self.c
        r = c.request(plr.BAUD, (9600).to_bytes(4, "little"))
        self.assertEqual(r.type, plr.NAK)
        r = c.request(plr.BAUD, (19200).to_bytes(4, "little"))
        self.assertEqual(r.type, plr.ACK)
        c.set_baud(19200)
        r = c.request(plr.STATUS)
        self.assertEqual(r.type, plr.STATUS)


class Login(unittest.TestCase):
    """Authentication on, password "secret", from CONFIG.XML in flash."""

    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        board, c = start_board(cls.data.name)  # makes the flash store
        stop_board(board, c)
        cfg = os.path.join(cls.data.name, "login.xml")
        with open(cfg, "w") as f:
            f.write('<CFG><SCRTY user="Admin" pswrd="secret" auth="ON"/></CFG>')
        subprocess.run([sys.executable, TFS, "add", "--name", "CONFIG.XML", os.path.join(cls.data.name, "tfs.img"), cfg],
                       check=True, stdout=subprocess.DEVNULL)
        cls.board, cls.c = start_board(cls.data.name)

    @classmethod
    def tearDownClass(cls):
        stop_board(cls.board, cls.c)
        cls.data.cleanup()

    def ext(self, a, b, c=0):
        return bytes([0x80, a, b, c, 0, 0, 0, 0])

    def test_login_modes(self):
        c = self.c
        c.send_raw(plr.frame(1, plr.DATA, c.next_tag(), bytes([2])))  # a legacy command
        self.assertTrue(c.silent(), "legacy commands are dropped before a login")
        self.assertEqual(c.command(bytes([0x80, 21])).data, self.ext(25, 21))
        self.assertEqual(c.login("secret", 0).data, self.ext(24, 14), "time-out 0")
        self.assertEqual(c.login("wrong", 60).data, self.ext(24, 12))
        self.assertEqual(c.login("secret", 60).data, self.ext(24, 0), "the digest of UTF-16LE padded to 40 bytes")
        self.assertEqual(c.command(bytes([0x80, 21])).data, self.ext(0, 21))
        self.assertEqual(c.login("secret", 60, mode=2).data, self.ext(24, 12), "mode 2 closes the login")
        self.assertEqual(c.command(bytes([0x80, 21])).data, self.ext(25, 21))
        self.assertEqual(c.login("secret", 60, mode=0).data, self.ext(24, 0), "plain")
        self.assertEqual(c.command(bytes([0x80, 24, 0, 60, 0])).data, self.ext(24, 12), "a 5-byte authenticate")
        self.assertEqual(c.command(bytes([0x80, 26])).data, self.ext(26, 0))
        self.assertEqual(c.command(bytes([0x80, 21])).data, self.ext(25, 21))


if __name__ == "__main__":
    unittest.main()
