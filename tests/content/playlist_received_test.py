#!/usr/bin/env python3
"""A PLAYLIST.XML a host sends to a running signfw (over TCP 3001, with and
without a card) is what the sign plays from then on, and what signctl's
playlist list and playlist current report: the message on display moves to
the new playlist's at once, long before its own end (the board's clock is
the test's, --clock), and entries the file does not name are gone.
Usage: playlist_received_test.py PATH/TO/signfw"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from board_process import ClockedBoard, DataFolder, WAIT, free_port  # noqa: E402
import signlink  # noqa: E402

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
SIGNFW = sys.argv.pop(1)
# Messages of one frame held a minute: only a playlist change moves the
# display on within the few seconds the test advances.
LONG = b'<MS><FR ht="60"><WD>%s</WD></FR></MS>'
PLAYLIST = (b'<PL>\r\n<ENT name="NEW.Z5M" pr="0" nrt="0" own="0" ctr="0" opt="0" id="7" rot="0" exp="0"/>\r\n'
            b'</PL>')


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300, text=True)
    return p.returncode, p.stdout, p.stderr


class PlaylistReceived(unittest.TestCase):
    def session(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                s = signlink.Session(signlink.NetPort("tcp:127.0.0.1:%d" % port))
                if s.request(signlink.STATUS):
                    return s
                s.close()
            except ConnectionRefusedError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError("no answer on TCP 3001")
            time.sleep(0.2)

    def test_a_new_playlist_plays_at_once_and_is_what_is_listed(self):
        for card in ("none", "default"):
            with self.subTest(card=card), DataFolder() as data:
                port = free_port()
                board = ClockedBoard(SIGNFW, data, "--card", card, "--port-map", "3001=%d" % port)
                try:
                    s = self.session(port)
                    target = "tcp:127.0.0.1:%d" % port
                    for name in ("OLD.Z5M", "NEW.Z5M"):
                        self.assertFalse(any(s.send_file(name, LONG % name[:3].encode(), 1700000000)))
                    s.playlist_add("OLD.Z5M", mode=3)
                    board.advance(2)
                    self.assertEqual(s.running_message()[0], "OLD.Z5M")

                    self.assertFalse(any(s.send_file("PLAYLIST.XML", PLAYLIST, 1700000000)))
                    board.advance(2)
                    name, entry, _ = s.running_message()
                    self.assertEqual((name, entry), ("NEW.Z5M", 7), "the new playlist plays at once")
                    s.close()
                    rc, out, err = signctl(target, "playlist", "list")
                    self.assertEqual(rc, 0, err)
                    self.assertIn("NEW.Z5M", out)
                    self.assertNotIn("OLD.Z5M", out)
                    rc, out, err = signctl(target, "playlist", "current")
                    self.assertEqual(rc, 0, err)
                    self.assertIn("NEW.Z5M", out)
                    # Long after: still the new playlist's message, nothing of the old one.
                    board.advance(120)
                    s = self.session(port)
                    self.assertEqual(s.running_message()[0], "NEW.Z5M")
                    s.close()
                finally:
                    board.stop()


if __name__ == "__main__":
    unittest.main()
