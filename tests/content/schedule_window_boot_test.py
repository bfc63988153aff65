#!/usr/bin/env python3
"""A schedule named in SYSTEM.XML from outside: signfw on a card holding a
message, an empty playlist and a schedule that shows the message 08:00-17:59.
A board started inside the window shows it from the end of its start-up
screens on; one started before it stays dark until 08:00 and lights then.

The board's clock starts at the host's time in the host's zone, so the test
picks the zone that puts the start where it wants it; from there the clock
is the test's (--clock pty).
Usage: schedule_window_boot_test.py PATH/TO/signfw"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "display"))
from board_process import CARD_OFFSET, ClockedBoard, DataFolder, startup_ended  # noqa: E402
from message_boot_test import face_rows  # noqa: E402

SIGNFW = sys.argv.pop(1)
SCHEDULE = ("<SCH>\r\n<ENT own=\"0\">\r\n"
            "<TIME srtt=\"08:00\" stpt=\"17:59\" srtd=\"01/01/20\" stpd=\"12/31/99\" dow=\"0x7f\" dom=\"0xffffffff\""
            " moy=\"0xfff\"/>\r\n"
            "<MS ms=\"WIN.Z5M\" apr=\"APP\" mpr=\"NORMAL\" nrt=\"0\" opt=\"0\" exp=\"0\" rot=\"0\"/>\r\n"
            "</ENT>\r\n</SCH>")
CARD_FILES = {
    "WIN.Z5M": '<MS><FR ht="36000"><WD>Window</WD></FR></MS>',
    "PLAYLIST.XML": "<PL>\r\n</PL>",
    "WIN.Z5S": SCHEDULE,
    "SYSTEM.XML": '<SYS>\r\n<SCH name="WIN.Z5S"/>\r\n</SYS>',
}
SHOWN_WITHIN = 10.0  # board seconds from the start of the window to a lit face
# The start-up screens light the face for the first half minute or so.
BOOT_SCREENS = 45.0


def card(data, tool, *args):
    return subprocess.run([tool, "-i", "%s@@%d" % (os.path.join(data, "SDCARD.IMG"), CARD_OFFSET), *args],
                          capture_output=True, text=True, timeout=30, check=True).stdout


def zone_for(seconds_of_day):
    """A TZ value whose local time is now `seconds_of_day` (standard time)."""
    offset = (seconds_of_day - int(time.time()) % 86400) % 86400
    if offset > 43200:
        offset -= 86400
    a = abs(offset)
    # POSIX zones count west of Greenwich as positive.
    return "WIN%s%02d:%02d:%02d" % ("-" if offset >= 0 else "+", a // 3600, a // 60 % 60, a % 60)


def lit(data):
    """Lit pixels of the face, the heartbeat's last two columns left out."""
    rows = face_rows(os.path.join(data, "face.png"))
    return bool(rows) and any(any(r[x * 3:x * 3 + 3]) for r in rows for x in range(len(r) // 3 - 2))


class ScheduleWindowBoot(unittest.TestCase):
    def card_folder(self, data):
        """A first start makes the card; it runs until the card holds only
        finished files (a start cut short leaves a replacement half done,
        which the next start would finish over what the test copied)."""
        board = ClockedBoard(SIGNFW, data, "--console", "stdio")
        try:
            self.assertTrue(board.advance_until(lambda: board.read_until(lambda t: startup_ended(t), 0.01), 60))
            board.advance(10)
        finally:
            board.stop()
        self.assertNotIn("~", card(data, "mdir", "-a", "::"))
        with tempfile.TemporaryDirectory() as upload:
            for name, content in CARD_FILES.items():
                with open(os.path.join(upload, name), "wb") as f:
                    f.write(content.encode())
                card(data, "mcopy", "-o", os.path.join(upload, name), "::" + name)

    def faces(self, start, until):
        """Starts the board at `start` (seconds of the local day) and moves
        its clock on a second at a time past the boot screens to `until`
        board seconds: [(board seconds, face lit)]."""
        with DataFolder() as data:
            self.card_folder(data)
            zone = os.environ.get("TZ")
            os.environ["TZ"] = zone_for(start)
            try:
                board = ClockedBoard(SIGNFW, data, "--console", "stdio", "--face", "frame")
            finally:
                if zone is None:
                    del os.environ["TZ"]
                else:
                    os.environ["TZ"] = zone
            try:
                self.assertTrue(board.advance_until(lambda: board.read_until(lambda t: startup_ended(t), 0.01), 60))
                seen, now = [], board.advance(0)
                while now < until:
                    now = board.advance(1.0)
                    if now >= BOOT_SCREENS:
                        seen.append((now, lit(data)))
                return seen
            finally:
                board.stop()

    def test_started_inside_the_window_the_message_shows_at_once(self):
        seen = self.faces(9 * 3600, BOOT_SCREENS + 20)
        self.assertEqual([at for at, shown in seen if not shown], [], "dark after a start at 09:00")

    def test_started_before_the_window_the_message_waits_for_its_start(self):
        # 07:58:00: the window opens 120 board seconds in (the start is known
        # to a second or so).
        opens = 120
        seen = self.faces(8 * 3600 - opens, opens + SHOWN_WITHIN + 5)
        self.assertEqual([at for at, shown in seen if shown and at < opens - 2], [], "lit before 08:00")
        self.assertTrue([at for at, shown in seen if shown and at < opens + SHOWN_WITHIN], "dark past 08:00")
        self.assertEqual([at for at, shown in seen if not shown and at >= opens + SHOWN_WITHIN], [])


if __name__ == "__main__":
    unittest.main()
