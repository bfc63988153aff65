#!/usr/bin/env python3
"""signfw on a TAP device in a private network namespace, sent frames no
good Ethernet peer sends, raw on tap0 (an AF_PACKET socket): runts, frames
over 1,518 bytes, unknown EtherTypes, IP headers cut short or lying about
their lengths, TCP, UDP and ICMP headers cut short; then 100,000 frames as
fast as the board takes them. After each group and after the flood the
board answers a status request; at the end it answers ping, and a file
stored before comes back whole.

Runs itself again inside the namespace like wire_namespace_test.py ("skipped:
..." where none can be made). Waits are on the wall clock, each bounded.

usage: wire_bad_frames_test.py path/to/signfw"""
import os
import random
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire_kit as kit  # noqa: E402
from board_process import Board, DataFolder, store_config  # noqa: E402

SIGNFW = None
CONFIG = ('<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" ip="0.0.0.0" msk="255.255.255.0" ping="ON"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n</CFG>\r\n')
FLOOD = 100_000
FLOOD_WAIT = 90.0  # seconds the board may take to read the flood; a board that stops reading reaches it
MTU = 9000  # tap0's, so that the host lets frames over 1,518 bytes through
# A peer of its own, not the servers': the board learns its address from
# the frames, and must not send the servers' answers there afterwards.
PEER_MAC = bytes.fromhex("02000000bad0")
PEER_IP = socket.inet_aton("10.77.0.200")


def mac(text):
    return bytes(int(x, 16) for x in text.split(":"))


BOARD = mac(kit.BOARD_MAC)
BOARD_IP = socket.inet_aton(kit.BOARD_IP)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def eth(ethertype, payload, dst=BOARD):
    return dst + PEER_MAC + struct.pack("!H", ethertype) + payload


def ip(proto, payload, ihl=5, total=None, version=4, frag=0, options=b"", good_sum=True, cut=None):
    """An IPv4 packet to the board; `cut` keeps only that many bytes of it."""
    total = 20 + len(options) + len(payload) if total is None else total
    head = struct.pack("!BBHHHBBH4s4s", (version << 4) | ihl, 0, total, 0x1234, frag, 64, proto, 0, PEER_IP,
                       BOARD_IP) + options
    s = checksum(head) if good_sum else checksum(head) ^ 0x5555
    head = head[:10] + struct.pack("!H", s) + head[12:]
    packet = head + payload
    return eth(0x0800, packet[:cut] if cut is not None else packet)


def tcp(dport=3001, offset=5, flags=0x02, extra=b"", cut=None):
    head = struct.pack("!HHIIBBHHH", 40000, dport, 1, 0, offset << 4, flags, 8192, 0, 0) + extra
    return head[:cut] if cut is not None else head


def udp(dport=3002, length=None, payload=b"x" * 8, cut=None):
    head = struct.pack("!HHHH", 40000, dport, 8 + len(payload) if length is None else length, 0) + payload
    return head[:cut] if cut is not None else head


def arp(op=1, hlen=6, plen=4, target=BOARD_IP, cut=None):
    body = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, hlen, plen, op, PEER_MAC, PEER_IP, b"\0" * 6, target)
    return eth(0x0806, body[:cut] if cut is not None else body, dst=b"\xff" * 6)


# Each group's frames; the board answers a status after each group.
GROUPS = {
    "runts": [eth(0x0800, b""), eth(0x0800, b"\x45"), eth(0x0806, b"\0" * 10), eth(0x0800, b"\x45" + b"\0" * 44),
              ip(6, tcp())[:59], arp(cut=8)],
    "over 1,518 bytes": [eth(0x0800, b"\0" * 1505), ip(17, udp(payload=b"u" * 1600)), ip(6, tcp() + b"t" * 4000),
                         eth(0x0806, b"\xaa" * 8000), ip(1, b"\x08\0\0\0\0\0\0\0" + b"p" * 8900)],
    "unknown EtherTypes": [eth(t, b"\x45" + bytes(range(60))) for t in (0x0000, 0x05DC, 0x1234, 0x88B5, 0xFFFF)] +
                          [eth(0x8100, b"\x00\x05" + b"\x08\x00" + b"\x45" * 40), eth(0x86DD, b"\x60" + b"\0" * 50)],
    "IP headers": [ip(6, tcp(), cut=10), ip(6, tcp(), ihl=15), ip(6, tcp(), ihl=4), ip(6, tcp(), ihl=0),
                   ip(6, tcp(), total=1400), ip(6, tcp(), total=8), ip(6, tcp(), version=6),
                   ip(6, tcp(), good_sum=False), ip(17, udp(), frag=0x2000 | 0x1FFF), ip(17, udp(), frag=0x00FF),
                   ip(6, tcp(), ihl=15, options=b"\x44\x28" + b"\x01" * 38),
                   ip(6, tcp(), ihl=6, options=b"\x07\xff\x04\x00")],
    "TCP headers": [ip(6, tcp(cut=8)), ip(6, tcp(cut=19)), ip(6, tcp(offset=15)), ip(6, tcp(offset=2)),
                    ip(6, tcp(offset=0)), ip(6, tcp(flags=0xFF)), ip(6, tcp(offset=6, extra=b"\x02\x04")),
                    ip(6, tcp(offset=8, extra=b"\x08\x0a" + b"\x00" * 10)), ip(6, tcp(dport=0))],
    "UDP, ICMP and ARP": [ip(17, udp(cut=4)), ip(17, udp(length=1000)), ip(17, udp(length=2)),
                          ip(17, udp(payload=b"\x16" * 3000)), ip(1, b"\x08"), ip(1, b"\x08\x00"),
                          ip(1, b"\x03\x03\0\0\0\0\0\0" + b"\x45" + b"\0" * 10), arp(hlen=0, plen=255),
                          arp(op=2, cut=20), arp(op=7)],
}


class WireBadFrames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ns = kit.Namespace(ntp=False, mtu=MTU)
        cls.addClassCleanup(cls.ns.stop)
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        store_config(SIGNFW, cls.data.name, CONFIG)
        cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--net", f"tap:{kit.TAP}")
        cls.addClassCleanup(cls.board.stop)
        kit.started(cls.board)
        cls.tcp = f"tcp:{kit.BOARD_IP}:3001"
        kit.wait_for(lambda: kit.signctl(cls.tcp, "status", timeout=10)[0] == 0, "a status at the leased address")
        cls.stored = kit.content(200_000, seed=7)
        local = os.path.join(cls.tmp.name, "KEEP.BIN")
        with open(local, "wb") as f:
            f.write(cls.stored)
        rc, _, err = kit.signctl(cls.tcp, "file", "send", local, "KEEP.BIN")
        assert rc == 0, err
        cls.raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        cls.addClassCleanup(cls.raw.close)
        cls.raw.bind((kit.TAP, 0))

    def status(self, what):
        rc, _, err = kit.signctl(self.tcp, "status", timeout=kit.WAIT)
        self.assertEqual(rc, 0, f"no status after {what}: {err}")

    def test_1_each_group_then_a_status(self):
        for name, frames in GROUPS.items():
            with self.subTest(name):
                for frame in frames:
                    self.raw.send(frame)
                self.status(name)

    def test_2_a_flood_then_status_ping_and_a_stored_file(self):
        rng = random.Random(5)
        pool = [f for frames in GROUPS.values() for f in frames]
        # Frames the board has to answer keep its sending busy meanwhile.
        pool += [arp(), ip(6, tcp(dport=4444)), ip(17, udp(dport=4445)), ip(1, b"\x08\0\xf7\xff\0\0\0\0")]
        pool += [rng.randbytes(rng.randrange(14, 1500)) for _ in range(32)]
        taken, dropped = (lambda: kit.tap_counts()[0]), (lambda: kit.tap_counts()[1])
        start, end = taken(), time.monotonic() + FLOOD_WAIT
        i = 0
        # tap0 drops what the board has not read when its queue is full:
        # send in bursts, and wait a little when it dropped some, until the
        # board has read the whole flood.
        while taken() - start < FLOOD:
            self.assertLess(time.monotonic(), end, f"the board read {taken() - start} of {FLOOD} frames")
            before = dropped()
            for _ in range(200):
                self.raw.send(pool[i % len(pool)])
                i += 1
            if dropped() != before:
                time.sleep(0.002)
        self.status(f"{taken() - start} frames of a flood")
        rc, out = kit.ping(kit.BOARD_IP, 3)
        self.assertEqual(rc, 0, out)
        back = os.path.join(self.tmp.name, "back.bin")
        rc, _, err = kit.signctl(self.tcp, "file", "get", "KEEP.BIN", back)
        self.assertEqual(rc, 0, err)
        with open(back, "rb") as f:
            self.assertTrue(f.read() == self.stored, "the file stored before came back changed")
        self.assertIsNone(self.board.proc.poll(), "signfw ended")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    kit.namespace_or_skip(sys.argv)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
