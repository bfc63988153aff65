#!/usr/bin/env python3
"""The CAN bus from outside: a python peer on the board's CAN endpoint
(--can tcp:PORT, candump-style lines) plays the sensor nodes against the
running signfw and reads what the sign sends back.

usage: can_peer_test.py path/to/signfw
"""
import os
import selectors
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import WAIT, Board, Folder, free_port, run  # noqa: E402

SIGNFW = None
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")


def frame(line):
    """'00042101#C101010000000000' -> (id, bytes)."""
    ident, data = line.strip().split("#")
    return int(ident, 16), bytes.fromhex(data)


class Peer:
    """One connection to the board's CAN endpoint."""

    def __init__(self, port):
        end = time.monotonic() + WAIT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.buf = b""

    def send(self, *lines):
        """All lines in one write: they reach the bus together."""
        self.sock.sendall("".join(l + "\n" for l in lines).encode())

    def acks(self, count, timeout=WAIT):
        """The next `count` acknowledgements the sign sends; the schedule's
        own polls (first byte without 0xC0) go out in between and are skipped."""
        got = []
        end = time.monotonic() + timeout
        while len(got) < count:
            left = end - time.monotonic()
            if left <= 0:
                break
            more = self.frames(1, left)
            if not more:
                break
            if more[0][1][:1] and more[0][1][0] & 0xC0 == 0xC0:
                got += more
        return got

    def frames(self, count, timeout=WAIT):
        """The next `count` frames the sign sends (fewer when time runs out)."""
        got = []
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        end = time.monotonic() + timeout
        while len(got) < count:
            while b"\n" in self.buf and len(got) < count:
                line, self.buf = self.buf.split(b"\n", 1)
                got.append(frame(line.decode()))
            if len(got) >= count:
                break
            left = end - time.monotonic()
            if left <= 0 or not sel.select(left):
                break
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        return got

    def close(self):
        self.sock.close()


class CanPeer(unittest.TestCase):
    def boot(self, folder, *options):
        port = free_port()
        board = Board(SIGNFW, folder, "--card", "none", "--can", "tcp:%d" % port, *options)
        self.addCleanup(lambda: board.proc.stdout.closed or board.stop())
        self.assertTrue(board.read_until(lambda t: "CAN: 127.0.0.1:%d" % port in t), board.text)
        self.assertTrue(board.started(), board.text)
        peer = Peer(port)
        self.addCleanup(peer.close)
        return board, peer

    def test_three_frames_at_once_are_all_acknowledged(self):
        with Folder(seeded=True) as d:
            board, peer = self.boot(d)
            # Commands 1-3 from the temperature node, behind one interrupt.
            peer.send("42181#0101010000000000", "42181#0201010000000000", "42181#0301010000000000")
            self.assertEqual(peer.acks(3), [(0x42101, bytes([0xC0 | n, 1, 1, 0, 0, 0, 0, 0])) for n in (1, 2, 3)])
            # Lines that are no frame, or longer than any, are skipped, and a
            # frame no node takes is dropped; the next one is taken.
            peer.send("not a frame", "42181#0601010000000000" + " " * 80, "4222F#00", "42181#0701010000000000")
            self.assertEqual(peer.acks(1), [(0x42101, bytes([0xC7, 1, 1, 0, 0, 0, 0, 0]))])
            self.assertEqual(board.proc.poll(), None, "the board runs on")

    def test_the_io_board_contact_switches_the_display_once(self):
        with Folder(seeded=True) as d:
            board, peer = self.boot(d)
            # The board repeats its closed contact; then a command proves the
            # frames before it were handled.
            peer.send(*["422AF#4001010100000000"] * 3)
            peer.send("422AF#0401010000000000")
            self.assertEqual(peer.acks(1), [(0x4222F, bytes([0xC4, 1, 1, 0, 0, 0, 0, 0]))])
            rc, _ = board.stop()
            system = subprocess.run([sys.executable, TFS, "extract", os.path.join(d, "tfs.img"), "SYSTEM.XML", "-"],
                                    capture_output=True, timeout=60)
            self.assertEqual(system.returncode, 0, system.stderr)
            self.assertIn(b'<DSP mod="0" tp="0" src="3"/>', system.stdout)

    def test_options_are_checked(self):
        for args, message in ((["--can", "tcp:0"], "--can 'tcp:0'"), (["--can", "udp:5"], "--can 'udp:5'"),
                              (["--light-level", "65536"], "--light-level '65536'"),
                              (["--light-level", "-1"], "--light-level '-1'")):
            with Folder() as d:
                rc, out, err = run(SIGNFW, "--data", d, *args)
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
