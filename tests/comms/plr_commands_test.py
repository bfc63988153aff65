#!/usr/bin/env python3
"""The sign command protocol's playlist, display, schedule and data commands
against signfw (no card) over its serial port and its TCP port: what each does to the
playlist, the real-time data, the clock, the display and the flash store, as
a host sees it in PLAYLIST.XML, RTD.BIN, STATUS.XML and SYSTEM.XML."""
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
import plr_serial_test as board  # noqa: E402

# Frames held a minute each: nothing moves on by itself while a test looks.
THREE = (b'<MS><FR ht="60"><WD>One</WD></FR><FR ht="60"><WD>Two</WD></FR>'
         b'<FR ht="60"><WD>Three</WD></FR></MS>')
ONE = b'<MS><FR ht="60"><WD>One</WD></FR></MS>'
WAIT = 60  # seconds a change on the display may take at most (a loaded host is slow)


def name110(name):
    return name.encode("latin-1").ljust(110, b"\0")


def add_req(name, flags=0, duration=0, position=1, plays=0):
    return (bytes([0x80, 7, flags]) + name110(name) + bytes([plays]) + struct.pack(">I", duration)
            + bytes([0, 0, position, 0, 0]))


def rtd_req(flags, offset, length, text):
    return bytes([0x80, 17, flags]) + bytes(8) + struct.pack("<HH", offset, length) + bytes(10) + text


def select_req(frame, name="", mode=0):
    return bytes([0x80, 22, mode, 0]) + struct.pack("<H", frame) + name.encode("latin-1")


def entries(c):
    """PLAYLIST.XML's entries as (name, id, exp)."""
    st, _, _, text = c.retrieve_file("PLAYLIST.XML")
    return [(m.group(1), int(m.group(2)), int(m.group(3)))
            for m in re.finditer(rb'<ENT name="([^"]*)".*? id="(-?\d+)".*? exp="(-?\d+)"', text)]


def status_attr(c, element, attr):
    st, _, _, text = c.retrieve_file("STATUS.XML")
    assert st == 0, "STATUS.XML: status %d" % st
    m = re.search(rb"<" + element + rb"\b[^>]*\b" + attr + rb'="([^"]*)"', text)
    return m.group(1).decode() if m else None


def rtd_at(c, offset, n):
    """n bytes of the live real-time data from offset, as RTD.BIN serves them."""
    r = c.ext(bytes([0x80, 2, 0]) + name110("RTD.BIN"))
    assert r[124] == 0
    block = offset // 246 + 1
    data = c.ext(bytes([0x80, 6, 0]) + struct.pack("<I", block))[8:]
    # The last block closes the retrieval, which holds the documents' buffer.
    if block != 82:
        c.ext(bytes([0x80, 6, 0]) + struct.pack("<I", 82))
    return data[offset % 246:offset % 246 + n]


def until(check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


class Commands(board.BoardCase):
    """One board for the whole class; the tests run in their numbered order."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for name, text in (("THREE.Z5M", THREE), ("ONE.Z5M", ONE), ("TWO.Z5M", ONE), ("GONE.Z5M", ONE),
                           ("LATER.Z5M", ONE)):
            assert set(cls.c.send_file(name, text)) == {0}, name

    def test_01_select_frame_without_a_message(self):
        c = self.c
        self.assertEqual(c.ext(select_req(1))[:3], bytes([0x80, 22, 1]), "nothing on display")
        r = c.ext(bytes([0x80, 23]))
        self.assertEqual(r, bytes([0x80, 23, 0]) + bytes(125))

    def test_02_real_time_data_at_once_or_after_the_next_frame(self):
        c = self.c
        self.assertEqual(c.ext(rtd_req(0, 100, 5, b"NOW!!"))[:3], bytes([0x80, 17, 0]))
        self.assertEqual(rtd_at(c, 100, 5), b"NOW!!", "written at once")
        # Nothing is on display: no frame comes until one is selected.
        self.assertEqual(c.ext(rtd_req(1, 5000, 5, b"LATER"))[:3], bytes([0x80, 17, 0]))
        self.assertEqual(rtd_at(c, 5000, 5), b" " * 5, "the shadow only")
        self.assertEqual(c.ext(select_req(1, "LATER.Z5M"))[2], 0)
        self.assertTrue(until(lambda: rtd_at(c, 5000, 5) == b"LATER"), "published with the next frame")
        # The area's end and the request's own bytes bound the text.
        self.assertEqual(c.ext(rtd_req(0, 19998, 5, b"ABCDE"))[2], 2)
        self.assertEqual(c.ext(rtd_req(0, 300, 200, b"ABCDE"))[2], 6)
        self.assertEqual(rtd_at(c, 300, 5), b" " * 5)
        self.assertEqual(rtd_at(c, 19990, 10), b" " * 10)

    def test_03_select_frame_of_a_three_frame_message(self):
        c = self.c
        self.assertEqual(c.ext(select_req(99, "THREE.Z5M"))[:3], bytes([0x80, 22, 0x0A]))
        self.assertEqual(c.ext(select_req(2, "THREE.Z5M"))[:3], bytes([0x80, 22, 0]))
        r = c.ext(bytes([0x80, 23]))
        self.assertEqual(len(r), 128)
        self.assertEqual(r[3:3 + 10], b"THREE.Z5M\0")
        self.assertEqual(struct.unpack("<H", r[117:119])[0], 2, "the frame on display")
        shown_id = struct.unpack("<I", r[113:117])[0]
        self.assertIn(shown_id, [e[1] & 0xFFFFFFFF for e in entries(c) if e[0] == b"THREE.Z5M"])
        self.assertEqual(c.ext(select_req(3))[2], 0, "no name: the message on display")
        self.assertEqual(c.ext(select_req(4))[2], 0x0A)

    def test_04_add_to_playlist(self):
        c = self.c
        self.assertEqual(c.ext(bytes([0x80, 10]))[:3], bytes([0x80, 10, 0]), "blank: the playlist empties")
        self.assertEqual(entries(c), [])
        r = c.ext(add_req("ONE.Z5M", duration=3600))
        self.assertEqual((len(r), r[:3]), (16, bytes([0x80, 7, 0])))
        first = struct.unpack("<I", r[3:7])[0]
        self.assertNotEqual(first, 0)
        (name, eid, exp), = entries(c)
        self.assertEqual((name, eid & 0xFFFFFFFF), (b"ONE.Z5M", first))
        now = int(status_attr(c, b"TIME", b"sec"))
        self.assertTrue(0 < exp - now <= 3600, "the duration is big-endian: %d" % (exp - now))
        # Flag 0x04 and the name already there: that entry, and no second one.
        r = c.ext(add_req("ONE.Z5M", flags=0x04))
        self.assertEqual(r[2], 0)
        self.assertEqual(struct.unpack("<I", r[3:7])[0], first)
        self.assertEqual(len(entries(c)), 1)
        r = c.ext(add_req("ONE.Z5M"))
        second = struct.unpack("<I", r[3:7])[0]
        self.assertEqual(r[2], 0)
        self.assertNotIn(second, (0, first), "without the flag: a new entry")
        self.assertEqual(len(entries(c)), 2)
        self.assertEqual(c.ext(add_req("NOPE.Z5M"))[:7], bytes([0x80, 7, 1, 0, 0, 0, 0]), "no such file")

        # Move: the ID is big-endian; read the other way round it is no entry.
        self.assertEqual(c.ext(bytes([0x80, 9, 0]) + name110("ONE.Z5M") + struct.pack("<I", second) + b"\0")[2],
                         1 if struct.pack("<I", second) != struct.pack(">I", second) else 0)
        self.assertEqual(c.ext(bytes([0x80, 9, 0]) + name110("ONE.Z5M") + struct.pack(">I", second) + b"\0")[2], 0)
        self.assertEqual([e[1] & 0xFFFFFFFF for e in entries(c)], [second, first])

        # Filled up: 0x10 once all 250 places are taken.
        for _ in range(248):
            self.assertEqual(c.ext(add_req("TWO.Z5M"))[2], 0)
        r = c.ext(add_req("TWO.Z5M"))
        self.assertEqual(r[:7], bytes([0x80, 7, 0x10, 0, 0, 0, 0]))
        self.assertEqual(c.ext(bytes([0x80, 10]))[2], 0)
        self.assertEqual(entries(c), [])

    def test_05_remove_with_delete_waits_for_the_display_to_move_on(self):
        c = self.c
        self.assertEqual(c.ext(select_req(1, "GONE.Z5M"))[2], 0)
        r = c.ext(bytes([0x80, 23]))
        self.assertEqual(r[3:12], b"GONE.Z5M\0")
        gone = struct.unpack("<I", r[113:117])[0]
        r = c.ext(add_req("ONE.Z5M"))
        one = struct.unpack("<I", r[3:7])[0]
        self.assertEqual(c.ext(bytes([0x80, 8, 1]) + name110("ONE.Z5M") + struct.pack("<I", one + 1))[2], 1,
                         "name and ID must both match")
        self.assertEqual(c.ext(bytes([0x80, 8, 2]) + name110("ONE.Z5M") + struct.pack("<I", one))[2], 6)
        # On display, the file stays until the display has moved on; else it goes at once.
        self.assertEqual(c.ext(bytes([0x80, 8, 1]) + name110("GONE.Z5M") + struct.pack("<I", gone))[2], 0)
        self.assertEqual(c.ext(bytes([0x80, 8, 1]) + name110("ONE.Z5M") + struct.pack("<I", one))[2], 0)
        self.assertEqual(c.retrieve_file("ONE.Z5M")[0], 1, "deleted at once")
        self.assertTrue(until(lambda: c.retrieve_file("GONE.Z5M")[0] == 1), "deleted once the display moved on")
        self.assertEqual(c.retrieve_file("THREE.Z5M")[0], 0)

    def test_06_set_time_shows_in_the_status_document(self):
        c = self.c
        t = 1_900_000_000
        self.assertEqual(c.ext(bytes([0x80, 15, 0]) + struct.pack("<I", t))[:3], bytes([0x80, 15, 0]))
        sec = int(status_attr(c, b"TIME", b"sec"))
        self.assertTrue(t <= sec < t + 30, sec)
        self.assertEqual(c.ext(bytes([0x80, 15, 1]) + struct.pack("<I", t))[2], 6)

    def test_07_cursor_within_the_sign(self):
        c = self.c
        rows, cols = map(int, re.match(r"(\d+)X(\d+)", status_attr(c, b"STATUS", b"type")).groups())
        cursor = lambda x, y, w, h: c.ext(bytes([0x80, 27, 0]) + struct.pack("<IIHH", x, y, w, h))[2]
        self.assertEqual(cursor(0, 0, cols, rows), 0)
        self.assertEqual(cursor(cols - 8, rows - 8, 8, 8), 0)
        self.assertEqual(cursor(cols - 7, 0, 8, 8), 3, "one column off the sign")
        self.assertEqual(cursor(0, rows, 1, 1), 3)
        self.assertEqual(cursor(0xFFFFFFFF, 0, 2, 2), 3)

    def test_08_display_mode_and_dimming_in_system_xml(self):
        c = self.c
        self.assertEqual(c.ext(bytes([0x80, 16, 11, 0]))[2], 0)
        self.assertIn(b'<DSP mod="11"', c.retrieve_file("SYSTEM.XML")[3])
        self.assertEqual(c.ext(bytes([0x80, 16, 0, 0]))[2], 0)
        self.assertEqual(c.ext(bytes([0x80, 14, 0, 50]))[2], 0)
        self.assertIn(b'<DIM mod="0"', c.retrieve_file("SYSTEM.XML")[3])
        self.assertEqual(c.ext(bytes([0x80, 14, 1, 0]))[2], 0)
        self.assertIn(b'<DIM mod="1"', c.retrieve_file("SYSTEM.XML")[3])

    def test_09_short_requests_are_malformed(self):
        c = self.c
        for sub in (7, 8, 9, 11, 14, 15, 16, 17, 22, 27, 28, 29):
            r = c.ext(bytes([0x80, sub]))
            self.assertEqual(r[:3], bytes([0x80, sub, 6]), sub)



class CommandsOverTcp(Commands):
    """The same, over the protocol's TCP port."""

    launch = staticmethod(board.start_tcp_board)


def start_with_config(data, config):
    """signfw on data with CONFIG.XML in flash."""
    b, c = board.start_board(data)  # makes the flash store
    board.stop_board(b, c)
    path = os.path.join(data, "cfg.xml")
    with open(path, "w") as f:
        f.write(config)
    subprocess.run([sys.executable, board.TFS, "add", "--name", "CONFIG.XML", os.path.join(data, "tfs.img"), path],
                   check=True, stdout=subprocess.DEVNULL)
    return board.start_board(data)


class GpsTime(unittest.TestCase):
    def test_set_time_under_gps_is_refused_and_the_clock_kept(self):
        with board.DataFolder() as data:
            b, c = start_with_config(data, '<CFG><TIME dst="1" zn="0" clk="4" std=""/></CFG>')
            try:
                self.assertEqual(status_attr(c, b"TIME", b"clk"), "4")
                t = 1_900_000_000
                self.assertEqual(c.ext(bytes([0x80, 15, 0]) + struct.pack("<I", t)), bytes([0x80, 15, 0x0B]) + bytes(5))
                sec = int(status_attr(c, b"TIME", b"sec"))
                self.assertFalse(t <= sec < t + 30 * 24 * 3600, "the clock is left alone: %d" % sec)
            finally:
                board.stop_board(b, c)


class Reset(unittest.TestCase):
    def test_clear_flags_without_a_card_empty_the_flash_store_by_kind(self):
        with board.DataFolder() as data:
            b, c = board.start_board(data)
            try:
                for name in ("A.Z5M", "B.OMS", "C.FNT", "TIMER.XML", "NOTES.TXT"):
                    self.assertEqual(set(c.send_file(name, b"x")), {0}, name)
                self.assertEqual(c.ext(add_req("A.Z5M"))[2], 0)
                # Fonts only: the reply, then the firmware returns to the
                # monitor, which starts it again.
                self.assertEqual(c.ext(bytes([0x80, 11, 0, 0x02])), bytes([0x80, 11, 0]) + bytes(5))
                self.assertTrue(board.restarted(b))
            finally:
                board.stop_board(b, c)
            b, c = board.start_board(data)
            try:
                for name, there in (("A.Z5M", 0), ("B.OMS", 0), ("NOTES.TXT", 0), ("C.FNT", 1), ("TIMER.XML", 1)):
                    self.assertEqual(c.retrieve_file(name)[0], there, name)
                self.assertEqual(entries(c), [], "the playlist was emptied")
                self.assertEqual(c.ext(bytes([0x80, 11, 1, 0x01]))[2], 0)
                self.assertTrue(board.restarted(b))
            finally:
                board.stop_board(b, c)
            b, c = board.start_board(data)
            try:
                for name, there in (("A.Z5M", 1), ("B.OMS", 1), ("NOTES.TXT", 0)):
                    self.assertEqual(c.retrieve_file(name)[0], there, name)
            finally:
                board.stop_board(b, c)


if __name__ == "__main__":
    unittest.main()
