#!/usr/bin/env python3
"""signfw under a flood of large datagrams on its real-time-data UDP port:
write frames of two packets each, every one answered (sent again when the
flood took it), alternating with
65,000 random bytes (more than the network's packet pool holds). Every
packet of a datagram goes back to the pool once it is served and a datagram
with no room is dropped, so afterwards the command protocol on TCP 3001,
the real-time-data protocol on TCP 3003 and UDP 3002 all still answer, and
a text written after it reaches RTD.BIN."""
import os
import random
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import Board, DataFolder, free_port, store_config  # noqa: E402

SIGNFW = sys.argv.pop(1)
WAIT = 20.0  # seconds an answer may take at most; only a stopped network reaches it
ROUNDS = 40  # each write leaves a packet behind where chains leak: the pool is dry long before
CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<PORT type="TCPIP" num="3003" protocol="RTD"/>\r\n'
          '<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n</CFG>\r\n')


def frame(payload):
    body = b"1" + b"0000000" + payload + b"\x04"
    return b"\x16" + body + (b"%02X" % (sum(body) & 0xFF)) + b"\x17"


def write(offset, text, save=b"0"):
    """Command 004: text into the real-time data at offset (save 1: RTD.BIN too)."""
    return frame(b"\x01004" + b"x" + save + b"%05d" % offset + b"\x02" + text)


OK = frame(b"\x01900" + b"00")  # the answer to a write
PROBE = write(19999, b"")        # writes nothing, answered like any write


class UdpFlood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        store_config(SIGNFW, cls.data.name, CONFIG)
        cls.plr, cls.rtd, cls.udp = free_port(), free_port(), free_port()
        cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--port-map",
                          "3001=%d,3002=%d,3003=%d" % (cls.plr, cls.udp, cls.rtd))
        assert cls.board.started(), "signfw did not start"

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()
        cls.data.cleanup()

    def udp_answer(self, sock, datagram, wait=WAIT):
        sock.sendto(datagram, ("127.0.0.1", self.udp))
        sock.settimeout(wait)
        try:
            return sock.recv(100)
        except socket.timeout:
            return None

    def udp_answer_again(self, sock, datagram):
        """On the wire a datagram that meets a full receive ring is lost, as a
        board's is: the host sends it again (a write is the same each time)."""
        for _ in range(3):
            answer = self.udp_answer(sock, datagram, 3.0)
            if answer is not None:
                return answer
        return None

    def tcp_rtd_answer(self):
        with socket.create_connection(("127.0.0.1", self.rtd), timeout=WAIT) as s:
            s.sendall(PROBE)
            got = b""
            while len(got) < len(OK):
                part = s.recv(100)
                if not part:
                    break
                got += part
            return got

    def test_every_port_answers_after_the_flood(self):
        rng = random.Random(62)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            end = time.monotonic() + WAIT
            while self.udp_answer(s, PROBE, 1.0) != OK:
                self.assertLess(time.monotonic(), end, "UDP 3002 never answered")
            sent = 0
            for n in range(ROUNDS):
                text = b"%05d" % n + b"F" * 1995  # 2,000 bytes: a frame of two packets
                self.assertEqual(self.udp_answer_again(s, write(0, text)), OK, "write %d, %d bytes in" % (n, sent))
                noise = rng.randbytes(65000)
                s.sendto(noise, ("127.0.0.1", self.udp))
                sent += len(write(0, text)) + len(noise)
            self.assertEqual(self.udp_answer_again(s, write(100, b"AFTER THE FLOOD", b"1")), OK,
                             "UDP 3002 after %d bytes" % sent)
        self.assertEqual(self.tcp_rtd_answer(), OK, "TCP 3003")
        c = plr.Client("tcp:127.0.0.1:%d" % self.plr)
        try:
            st, size, _, data = c.retrieve_file("RTD.BIN")
        finally:
            c.close()
        self.assertEqual((st, size), (0, 20000), "TCP 3001")
        self.assertEqual(data[100:115], b"AFTER THE FLOOD")


if __name__ == "__main__":
    unittest.main()
