#!/usr/bin/env python3
"""signfw on the user-mode network with its link cut from outside
(SIGNFW_LINK_DOWN_FILE: while that file exists the wire is down): a board
started with the link down answers nobody and takes its address once the
link comes up; a file sent over TCP, the link cut once part of it has gone
and back after a while, either arrives whole (its rest only after the link
came back) or fails with a link error, never stored half (the board keeps
the copy before or the new one, whole), and the next transfer works. The
capture (--pcap, stamped in board time, read off --clock at each cut) holds
no frame while the link was down.

Waits are on the wall clock (the host's peers answer in host time; the cut
lasts its seconds of it), each bounded.

usage: wire_link_flap_test.py path/to/signfw"""
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import signlink as sl  # noqa: E402
import wire_kit as kit  # noqa: E402
from board_process import Board, DataFolder, clock_line, free_port, store_config  # noqa: E402

SIGNFW = None
CONFIG = ('<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" ip="0.0.0.0" msk="255.255.255.0" ping="ON"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n</CFG>\r\n')
FILE_SIZE = 1 << 20
SILENT = 3.0  # seconds a board with its link down is given to answer (it must not)
TRANSFER_WAIT = 200.0  # a transfer's bound: signctl gives each block 120 s of the sign's silence
# (what, the share of the file sent when the link goes down, seconds it stays down)
FLAPS = (("a short cut", 0.25, 0.5), ("a cut of seconds", 0.5, 4.0))
SETTLE = 0.2  # board seconds after a cut in which frames already under way may still be recorded


def answers(target, wait):
    """Whether a status request on a new connection is answered in `wait` s."""
    try:
        s = sl.Session(sl.open_port(target))
    except OSError:
        return False
    s.reply_timeout = wait
    try:
        s.ping()
        return True
    except (sl.LinkError, OSError):
        return False
    finally:
        s.close()


class WireLinkFlap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.addClassCleanup(cls.data.cleanup)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        store_config(SIGNFW, cls.data.name, CONFIG)
        cls.down = os.path.join(cls.tmp.name, "link-down")
        open(cls.down, "w").close()  # down from the start
        cls.plr, clock = free_port(), free_port()
        cls.pcap = os.path.join(cls.tmp.name, "flap.pcap")
        os.environ["SIGNFW_LINK_DOWN_FILE"] = cls.down
        try:
            cls.board = Board(SIGNFW, cls.data.name, "--card", "none", "--console", "stdio", "--net", "slirp",
                              "--pcap", cls.pcap, "--clock", f"tcp:{clock}", "--port-map", f"3001={cls.plr}")
        finally:
            del os.environ["SIGNFW_LINK_DOWN_FILE"]
        cls.stopped = None
        cls.addClassCleanup(cls.stop_board)
        kit.started(cls.board)
        cls.tcp = f"tcp:127.0.0.1:{cls.plr}"
        # The board's clock, only read: when the link was down in board
        # time, which the capture's stamps are.
        cls.clock = socket.create_connection(("127.0.0.1", clock), timeout=kit.WAIT)
        cls.addClassCleanup(cls.clock.close)
        cls.clock_lock = threading.Lock()
        cls.downs = [[0.0, None]]  # board seconds the link was down: from the start

    @classmethod
    def stop_board(cls):
        if cls.stopped is None:
            cls.stopped = cls.board.stop()
        return cls.stopped

    def board_time(self):
        with self.clock_lock:
            return clock_line(self.clock, b"time\n")

    def link(self, up):
        if up:
            self.downs[-1][1] = self.board_time()
            os.remove(self.down)
        else:
            open(self.down, "w").close()
            self.downs.append([self.board_time(), None])

    def put(self, name, data):
        """signctl file send of `data` as `name`: (exit status, standard error)."""
        local = os.path.join(self.tmp.name, name + ".out")
        with open(local, "wb") as f:
            f.write(data)
        rc, _, err = kit.signctl(self.tcp, "file", "send", local, name, timeout=TRANSFER_WAIT)
        return rc, err

    def stored(self, name):
        back = os.path.join(self.tmp.name, name + ".back")
        rc, _, err = kit.signctl(self.tcp, "file", "get", name, back)
        self.assertEqual(rc, 0, err)
        with open(back, "rb") as f:
            return f.read()

    def test_1_down_at_start_then_up(self):
        self.assertFalse(answers(self.tcp, SILENT), "answered with the link down")
        self.link(True)
        kit.wait_for(lambda: answers(self.tcp, 2.0), "a status once the link is up")

    def send_across_cut(self, name, data, at, length):
        """Sends `data` with the link cut once `at` of it has gone, for
        `length` seconds: (statuses or the link error, seconds from the cut
        to the transfer's end)."""
        cut, outcome = threading.Event(), {}

        def progress(done, total):
            if done >= at * total and not cut.is_set():
                self.link(False)
                outcome["cut"] = time.monotonic()
                cut.set()

        def send():
            s = sl.Session(sl.open_port(self.tcp))
            s.reply_timeout = TRANSFER_WAIT / 2
            try:
                outcome["result"] = s.send_file(name, data, int(time.time()), progress=progress, stop_on_error=True)
            except sl.LinkError as e:
                outcome["result"] = e
            finally:
                outcome["end"] = time.monotonic()
                s.close()

        worker = threading.Thread(target=send)
        worker.start()
        try:
            self.assertTrue(cut.wait(TRANSFER_WAIT), "the transfer never reached the cut")
            time.sleep(length)
        finally:
            if os.path.exists(self.down):
                self.link(True)
            worker.join(TRANSFER_WAIT)
        self.assertFalse(worker.is_alive(), f"the transfer neither ended nor failed in {TRANSFER_WAIT:.0f} s")
        return outcome["result"], outcome["end"] - outcome["cut"]

    def test_2_transfer_across_a_cut(self):
        if os.path.exists(self.down):
            self.link(True)
        kit.wait_for(lambda: answers(self.tcp, 2.0), "a status before the transfers")
        for n, (what, at, length) in enumerate(FLAPS):
            with self.subTest(what):
                name = "FLAP%d.BIN" % n
                before, new = kit.content(FILE_SIZE, seed=n), kit.content(FILE_SIZE, seed=n + 100)
                self.assertEqual(self.put(name, before), (0, ""))
                result, took = self.send_across_cut(name, new, at, length)
                done = not isinstance(result, Exception) and not any(result)
                print(f"{what}: the transfer {'completed' if done else 'failed: %s' % result}, "
                      f"{took:.1f} s after the cut", file=sys.stderr)
                if done:
                    # Nothing passes while the link is down: the rest of the
                    # file went after it came back.
                    self.assertGreaterEqual(took, length, f"the transfer across {what} ignored the cut")
                kit.wait_for(lambda: answers(self.tcp, 2.0), f"a status after {what}")
                got = self.stored(name)
                if done:
                    self.assertTrue(got == new, f"the transfer across {what} succeeded, the file differs")
                else:
                    self.assertTrue(got in (before, new), f"after {what} the file is neither copy whole "
                                    f"({len(got)} bytes)")
                # The next transfer over the same wire works.
                self.assertEqual(self.put(name, before), (0, ""))
                self.assertTrue(self.stored(name) == before, f"the transfer after {what} came back changed")
    def test_9_capture_silent_while_down(self):
        rc, err = self.stop_board()
        self.assertEqual(rc, 0, err)
        frames = kit.read_pcap(self.pcap)
        kit.check_capture(self, frames)
        self.assertEqual(len(self.downs), 1 + len(FLAPS), "not every cut was made")
        for start, end in self.downs:
            self.assertIsNotNone(end)
            during = [f.seconds for f in frames if start + SETTLE < f.seconds < end]
            self.assertFalse(during, f"frames at board seconds {during[:5]} while the link was down "
                             f"({start:.2f}-{end:.2f})")
        self.assertTrue([f for f in frames if f.seconds > self.downs[-1][1]], "no frame after the last cut")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
