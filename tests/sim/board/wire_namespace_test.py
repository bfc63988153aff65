#!/usr/bin/env python3
"""signfw on a TAP device (--net tap:tap0) in a private network namespace
with real servers on the other end: dnsmasq gives the board its address,
gateway and DNS server by DHCP, chronyd sets its clock by SNTP from a
subnet the board reaches only through that gateway, the namespace's ping
is answered, and the capture (--pcap) holds those frames, stamped with
the board's time.

The script runs itself again inside the namespace (unshare -n as root,
else unshare -rn); where that cannot be made it says "skipped: ..." and
exits 0. Waits are on the wall clock (real servers answer in host time),
each bounded; the stretch before the board's first time request, in which
no server has anything to answer, is skipped with --clock.

usage: wire_namespace_test.py path/to/signfw"""
import calendar
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire_kit as kit  # noqa: E402
from board_process import Board, DataFolder, advance_clock, clock_line, free_port, store_config  # noqa: E402

SIGNFW = None
CONFIG = ('<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" ip="0.0.0.0" msk="255.255.255.0" ping="ON" dhcp="wireboard"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<TIME dst="0" zn="0" clk="5" std=""/>\r\n'
          f'<NTP pri="{kit.TIME_SERVER}" sec="" freq="1" client="ON"/>\r\n</CFG>\r\n')
WRONG_TIME = "2015-06-01T12:00:00"  # what the board is told before the time server answers
SNTP_WAIT = 75.0  # the first request goes about 20 s after the start, the next a minute later
# The board's clock is moved on to shortly before the first request (no
# host peer has anything to answer meanwhile); the request and its answer
# then go on the host's time, as the answer's delay counts in the time set.
SKIP_TO = 15.0


def board_seconds(out):
    """signctl time get's answer as seconds since 1970 (the board keeps GMT here)."""
    stamp = out.split(" (")[0].strip()
    return calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))


class WireNamespace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ns = kit.Namespace()
        cls.addClassCleanup(cls.ns.stop)
        cls.tap_mac = kit.tap_mac()
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        store_config(SIGNFW, cls.data.name, CONFIG)
        cls.pcap = os.path.join(cls.tmp.name, "tap.pcap")
        clock = free_port()
        cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--net", f"tap:{kit.TAP}",
                          "--pcap", cls.pcap, "--clock", f"tcp:{clock}")
        cls.stopped = None
        cls.addClassCleanup(cls.stop_board)
        kit.started(cls.board)
        cls.tcp = f"tcp:{kit.BOARD_IP}:3001"
        kit.wait_for(lambda: kit.signctl(cls.tcp, "status", timeout=10)[0] == 0,
                     "a status answered at the leased address (dnsmasq: %s)" % cls.ns.log("dnsmasq.log")[-600:])
        # A clock the time server has to put right.
        rc, _, err = kit.signctl(cls.tcp, "time", "set", WRONG_TIME)
        assert rc == 0, err
        cls.clock = socket.create_connection(("127.0.0.1", clock), timeout=kit.WAIT)
        cls.addClassCleanup(cls.clock.close)
        at = clock_line(cls.clock, b"time\n")
        cls.skipped = advance_clock(cls.clock, SKIP_TO - at) - at if at < SKIP_TO else 0.0

    @classmethod
    def stop_board(cls):
        if cls.stopped is None:
            cls.stopped = cls.board.stop()
        return cls.stopped

    def test_1_address_and_dns_server_from_the_lease(self):
        rc, system, err = kit.signctl(self.tcp, "file", "get", "SYSTEM.XML", "-")
        self.assertEqual(rc, 0, err)
        self.assertIn(f'ip="{kit.BOARD_IP}"', system)
        self.assertIn(f'pri="{kit.SERVER}"', system)
        self.assertIn("wireboard", self.ns.log("dnsmasq.log"), "the board's DHCP host name did not reach dnsmasq")

    def test_2_ping_from_the_namespace_is_answered(self):
        rc, out = kit.ping(kit.BOARD_IP, 3)
        self.assertEqual(rc, 0, out)
        self.assertIn("3 received", out)

    def test_3_time_server_sets_the_clock_through_the_gateway(self):
        def close_to_host():
            rc, out, _ = kit.signctl(self.tcp, "time", "get", timeout=10)
            return rc == 0 and abs(board_seconds(out) - time.time()) < 5

        kit.wait_for(close_to_host, "the clock set by chronyd (chronyd: %s)" % self.ns.log("chronyd.log")[-300:],
                     wait=SNTP_WAIT, step=1.0)

    def test_9_capture_holds_the_exchanges(self):
        rc, err = self.stop_board()
        self.assertEqual(rc, 0, err)
        frames, rows = kit.capture(self, self.pcap)
        if rows is None:
            self.skipTest("no tshark: the capture's frames were checked, not their protocols")
        mac = kit.BOARD_MAC
        cases = (
            ("DHCP discover", lambda r: r.int("dhcp.option.dhcp") == 1 and r["eth.src"] == mac),
            ("DHCP offer", lambda r: r.int("dhcp.option.dhcp") == 2 and r["dhcp.ip.your"] == kit.BOARD_IP),
            ("DHCP request", lambda r: r.int("dhcp.option.dhcp") == 3 and r["eth.src"] == mac),
            ("DHCP ack", lambda r: r.int("dhcp.option.dhcp") == 5 and r["dhcp.ip.your"] == kit.BOARD_IP),
            # The board asks for the gateway's address, or learns it from
            # the gateway's request for its own and answers that.
            ("the board's ARP with the gateway", lambda r: r["arp.opcode"] in ("1", "2") and r["eth.src"] == mac and
             r["arp.src.proto_ipv4"] == kit.BOARD_IP and r["arp.dst.proto_ipv4"] == kit.SERVER),
            ("SNTP request through the gateway", lambda r: r.int("ntp.flags.mode") == 3 and r["eth.src"] == mac and
             r["eth.dst"] == self.tap_mac and r["ip.dst"] == kit.TIME_SERVER),
            ("SNTP answer", lambda r: r.int("ntp.flags.mode") == 4 and r["eth.dst"] == mac and
             r["ip.src"] == kit.TIME_SERVER),
        )
        for what, match in cases:
            with self.subTest(what):
                self.assertTrue([r for r in rows if match(r)], f"no {what} in the capture")
        for kind, toward in ((8, True), (0, False)):
            with self.subTest(icmp=kind):
                n = [r for r in rows if r.int("icmp.type") == kind and
                     (r["ip.dst"] if toward else r["ip.src"]) == kit.BOARD_IP]
                self.assertGreaterEqual(len(n), 3, f"ICMP type {kind}: {len(n)} frames")
        kit.check_handshake(self, rows, 3001)
        kit.check_no_gaps(self, rows)
        if self.skipped:
            # The stamps are the board's time: the stretch its clock skipped
            # (a moment of the host's) stands between two frames.
            gap = max(b.seconds - a.seconds for a, b in zip(frames, frames[1:]))
            self.assertGreaterEqual(gap, 0.9 * self.skipped, "the capture's time stamps are not the board's")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    kit.namespace_or_skip(sys.argv)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
