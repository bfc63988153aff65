#!/usr/bin/env python3
"""signfw on the user-mode network (--net slirp), every frame captured
(--pcap): the board takes its address from the user-mode network's DHCP
server, a status request and a 1 MB file go over TCP 3001 and come back
whole, real-time data sent over UDP 3002 shows on face.png (and goes again
when blanked), and the capture holds what went: the board's DHCP exchange
and ARP, the TCP handshake to 3001 and the file's bytes both ways with no
segment missing, the UDP datagrams, and only frames from or to the board.
A board with a fixed address (the factory's, or one its CONFIG.XML gives on
the first start) is reached the same way and its capture shows its ARP
and its answers from that address.

The host reaches the board through the forwards of --port-map on
127.0.0.1 only. Waits are on the wall clock (the host's peers answer in
host time), each bounded.

usage: wire_slirp_test.py path/to/signfw"""
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire_kit as kit  # noqa: E402
from board_process import Board, DataFolder, free_port, store_config  # noqa: E402
from message_boot_test import png_rows  # noqa: E402

SIGNFW = None
CONFIG = ('<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" ip="0.0.0.0" msk="255.255.255.0" ping="ON"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n</CFG>\r\n')
# A message that is only the real-time data from 0 on: the face is dark
# until a host writes there.
RTD_MESSAGE = b'<MS><FR ht="1"><WD><RTD item="0" len="8" js="L"/></WD></FR></MS>'
FILE_SIZE = 1 << 20


def lit(path):
    """Whether face.png shows any light outside the heartbeat's last two
    columns; None while there is no face yet (or it is being replaced)."""
    try:
        rows = png_rows(path)
    except (OSError, ValueError, IndexError, struct.error, zlib.error):  # being replaced: read again
        return None
    return any(any(r[:len(r) - 6]) for r in rows)


class WireSlirp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        store_config(SIGNFW, cls.data.name, CONFIG)
        cls.pcap = os.path.join(cls.tmp.name, "wire.pcap")
        cls.plr, cls.udp = free_port(), free_port()
        cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--net", "slirp",
                          "--pcap", cls.pcap, "--port-map", f"3001={cls.plr},3002={cls.udp}")
        cls.stopped = None
        cls.addClassCleanup(cls.stop_board)
        kit.started(cls.board)
        cls.tcp = f"tcp:127.0.0.1:{cls.plr}"
        # The forward takes connections before the board has an address:
        # a status answered means DHCP is done and TCP 3001 listens.
        kit.wait_for(lambda: kit.signctl(cls.tcp, "status", timeout=20)[0] == 0,
                     "a status answered over the user-mode network")

    @classmethod
    def stop_board(cls):
        if cls.stopped is None:
            cls.stopped = cls.board.stop()
        return cls.stopped

    def test_1_status_over_tcp(self):
        rc, out, err = kit.signctl(self.tcp, "status")
        self.assertEqual(rc, 0, err)
        self.assertIn("pixels", out)

    def test_2_file_sent_and_read_back_whole(self):
        local = os.path.join(self.tmp.name, "WIRE.BIN")
        with open(local, "wb") as f:
            f.write(kit.content(FILE_SIZE))
        rc, _, err = kit.signctl(self.tcp, "file", "send", local, "WIRE.BIN")
        self.assertEqual(rc, 0, err)
        back = os.path.join(self.tmp.name, "back.bin")
        rc, _, err = kit.signctl(self.tcp, "file", "get", "WIRE.BIN", back)
        self.assertEqual(rc, 0, err)
        with open(back, "rb") as f:
            got = f.read()
        self.assertEqual(len(got), FILE_SIZE)
        self.assertTrue(got == kit.content(FILE_SIZE), "the file came back changed")

    def test_3_real_time_data_over_udp_on_the_face(self):
        local = os.path.join(self.tmp.name, "RTDWIRE.Z5M")
        with open(local, "wb") as f:
            f.write(RTD_MESSAGE)
        for args in (("file", "send", local, "RTDWIRE.Z5M"), ("playlist", "add", "RTDWIRE.Z5M")):
            rc, _, err = kit.signctl(self.tcp, *args)
            self.assertEqual(rc, 0, f"{args}: {err}")
        face = os.path.join(self.data.name, "face.png")
        udp = f"udp:127.0.0.1:{self.udp}"
        for text, shows in (("WIRE", True), ("    ", False), ("8888", True)):
            with self.subTest(text=text):
                rc, _, err = kit.signctl(udp, "rtd", "write", "0", text)
                self.assertEqual(rc, 0, err)
                kit.wait_for(lambda: lit(face) is shows, f"face.png {'lit' if shows else 'dark'} after {text!r}")

    def test_9_capture_holds_every_frame(self):
        rc, err = self.stop_board()
        self.assertEqual(rc, 0, err)
        frames, rows = kit.capture(self, self.pcap)
        if rows is None:
            self.skipTest("no tshark: the capture's frames were checked, not their protocols")
        self.assertEqual(len(rows), len(frames), "tshark and the pcap reader count different frames")
        mac = kit.BOARD_MAC
        # DHCP: discover and request from the board, offer and ack to it.
        for kind, sender in ((1, True), (2, False), (3, True), (5, False)):
            with self.subTest(dhcp=kind):
                self.assertTrue([r for r in rows if r.int("dhcp.option.dhcp") == kind and
                                 (r["eth.src"] == mac) == sender], f"no DHCP message {kind} in the capture")
        ack = [r for r in rows if r.int("dhcp.option.dhcp") == 5][0]
        leased = ack["dhcp.ip.your"]
        self.assertTrue(leased and leased != "0.0.0.0", ack)
        self.assertTrue([r for r in rows if r["arp.opcode"] and r["eth.src"] == mac], "the board sent no ARP")
        kit.check_handshake(self, rows, 3001)
        kit.check_no_gaps(self, rows)
        # The file's blocks both ways: each carries 246 bytes of it and more.
        self.assertGreater(kit.tcp_bytes(rows, **{"tcp.dstport": 3001, "eth.dst": mac}), FILE_SIZE)
        self.assertGreater(kit.tcp_bytes(rows, **{"tcp.srcport": 3001, "eth.src": mac}), FILE_SIZE)
        to_udp = [r for r in rows if r["udp.dstport"] == "3002" and r["eth.dst"] == mac]
        from_udp = [r for r in rows if r["udp.srcport"] == "3002" and r["eth.src"] == mac]
        self.assertGreaterEqual(len(to_udp), 3, "the real-time-data datagrams are not in the capture")
        self.assertGreaterEqual(len(from_udp), 3, "the board's answers on UDP 3002 are not in the capture")
        for r in from_udp + [r for r in rows if r["tcp.srcport"] == "3001" and r["eth.src"] == mac]:
            self.assertEqual(r["ip.src"], leased, f"frame {r['frame.number']} is not from the leased address")



# (what, CONFIG.XML put in flash before the first start or None for the
# factory's, the address the board answers from)
FIXED = (("the factory address", None, "172.16.192.25"),
         ("an address of the configuration", '<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" ip="192.168.7.20" '
          'msk="255.255.255.0" gtw="192.168.7.1" ping="ON"/>\r\n</CFG>\r\n', "192.168.7.20"))


class WireSlirpFixedAddress(unittest.TestCase):
    def test_status_and_capture_on_a_fixed_address(self):
        for what, config, address in FIXED:
            with self.subTest(what), DataFolder() as data, tempfile.TemporaryDirectory() as tmp:
                if config:
                    store_config(SIGNFW, data, config)
                pcap, plr = os.path.join(tmp, "fixed.pcap"), free_port()
                board = Board(SIGNFW, data, "--card", "none", "--console", "stdio", "--net", "slirp", "--pcap", pcap,
                              "--port-map", f"3001={plr}")
                try:
                    kit.started(board)
                    kit.wait_for(lambda: kit.signctl(f"tcp:127.0.0.1:{plr}", "status", timeout=20)[0] == 0,
                                 f"a status from {what} over the user-mode network", wait=20)
                finally:
                    rc, err = board.stop()
                self.assertEqual(rc, 0, err)
                _, rows = kit.capture(self, pcap)
                if rows is None:
                    continue
                mac = kit.BOARD_MAC
                self.assertFalse([r for r in rows if r.int("dhcp.option.dhcp") and r["eth.src"] == mac],
                                 "a board with a fixed address asked for one by DHCP")
                self.assertTrue([r for r in rows if r["arp.opcode"] and r["eth.src"] == mac and
                                 r["arp.src.proto_ipv4"] == address], f"no ARP from the board at {address}")
                kit.check_handshake(self, rows, 3001)
                answers = [r for r in rows if r["tcp.srcport"] == "3001" and r["eth.src"] == mac]
                self.assertEqual({r["ip.src"] for r in answers}, {address})

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
