#!/usr/bin/env python3
"""The legacy commands with signfw (no card) over its serial port and over
TCP: the status reply, dimming into SYSTEM.XML, old message and graphic files
sent, read back and listed, removing a message with its graphics, and the
refused settings."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
import plr_serial_test as board  # noqa: E402


def name17(name):
    return name.encode().ljust(17, b"\0")


def message_naming(graphics):
    """An old message text that shows these graphics."""
    text = b"HELLO"
    for g in graphics:
        text += b"\x0c12G45" + name17(g) + b" text "
    return text


class Legacy(board.BoardCase):
    def cmd(self, data):
        r = self.c.ext(bytes(data))
        self.assertIsNotNone(r, data[:1])
        return r

    def send(self, command, name, content, block_size=200):
        """An old file sent in blocks; the statuses of the opening and of each block."""
        blocks = max(1, (len(content) + block_size - 1) // block_size)
        head = bytes([command, 0]) + name17(name) + bytes(6) + struct.pack("<HHI", blocks, block_size, len(content))
        st = [self.cmd(head)[1]]
        for b in range(1, blocks + 1):
            part = content[(b - 1) * block_size:b * block_size]
            st.append(self.cmd(bytes([3, 0]) + struct.pack("<H", b) + bytes(4) + part)[1])
        return st

    def blocks(self, count):
        out = b""
        for b in range(1, count + 1):
            r = self.cmd(bytes([4, 0]) + struct.pack("<H", b))
            self.assertEqual((len(r), r[0], r[1]), (255, 4, 0), b)
            out += r[8:]
        return out

    def listing(self, command):
        r = self.cmd([command])
        self.assertEqual(len(r), 16)
        count, nblocks, size = struct.unpack("<HHH", r[1:7])
        self.assertEqual(size, 247)
        data = self.blocks(nblocks)
        records = {}
        for i in range(count):
            at = (i // 7) * 247 + (i % 7) * 32
            rec = data[at:at + 32]
            records[rec[:21].rstrip(b"\0").decode()] = struct.unpack(">I", rec[23:27])[0]
        return records, nblocks

    def system_xml(self):
        st, _, _, text = self.c.retrieve_file("SYSTEM.XML")
        self.assertEqual(st, 0)
        return text.decode()

    def test_status_reply(self):
        r = self.cmd([2])
        self.assertEqual(len(r), 128)
        self.assertEqual((r[0], r[21], r[22], r[102], r[109]), (2, 3, 2, 3, 2))
        self.assertEqual(struct.unpack("<I", r[81:85])[0], 15360)
        self.assertEqual(r[27:33], r[33:39], "the local time twice")
        self.assertLess(r[31], 12, "month 0-11")

    def test_dimming_goes_into_system_xml(self):
        # 100 %, 50 % and 1 %, as the light makes them brightness in its
        # range 1..100.
        for level, brightness in ((63, 100), (30, 51), (0, 2)):
            self.assertEqual(self.cmd([14, 0, level]), bytes([14, 0]) + bytes(6))
            self.assertIn('<DIM mod="0" val="%d"/>' % brightness, self.system_xml(), level)
        self.assertEqual(self.cmd([14, 1, 0])[1], 0)
        self.assertIn('<DIM mod="1"', self.system_xml())

    def test_message_sent_read_back_and_listed(self):
        content = bytes(range(256)) * 3
        self.assertEqual(set(self.send(5, "NEWS", content)), {0})
        r = self.cmd(bytes([8, 0]) + name17("NEWS"))
        self.assertEqual(len(r), 64)
        self.assertEqual(r[1:5], b"NEWS")
        nblocks, size, length, status = struct.unpack("<HHIB", r[24:33])
        self.assertEqual((nblocks, size, length, status), (4, 247, 768, 0))
        self.assertEqual(self.blocks(4)[:768], content)
        records, _ = self.listing(9)
        self.assertEqual(records.get("NEWS"), 768)
        self.assertEqual(self.cmd(bytes([5, 0]) + name17("BIG") + bytes(6) + struct.pack("<HHI", 4066, 246,
                                                                                         1000001))[1], 3)
        self.assertEqual(self.cmd(bytes([3, 0, 0, 0]) + bytes(4) + b"x")[1], 7, "nothing open")

    def test_graphic_list_and_remove_message(self):
        for i in range(9):
            self.assertEqual(set(self.send(26, "G%d" % i, bytes([i]) * (300 + i))), {0})
        records, nblocks = self.listing(27)
        self.assertEqual(nblocks, 2)
        self.assertEqual(records, {"G%d" % i: 300 + i for i in range(9)})
        self.assertEqual(set(self.send(5, "A", message_naming(["G1", "G2"]))), {0})
        self.assertEqual(set(self.send(5, "B", message_naming(["G2"]))), {0})
        self.assertEqual(self.cmd(bytes([10, 0]) + name17("A"))[1], 0)
        records, _ = self.listing(27)
        self.assertNotIn("G1", records, "used by A alone")
        self.assertIn("G2", records, "B shows it too")
        self.assertEqual(self.cmd(bytes([30, 0]) + name17("B.OMS"))[1], 2, "never anything but a graphic")
        self.assertEqual(self.cmd(bytes([30, 0]) + name17("G3"))[1], 0)
        self.assertNotIn("G3", self.listing(27)[0])
        self.assertIn("B", self.listing(9)[0])

    def test_refused_settings(self):
        self.assertEqual(self.cmd([16, 0, 0, 0, 25, 1, 0, 126]), bytes([16, 2]) + bytes(6))
        self.assertEqual(self.cmd([31, 0, 241]), bytes([31, 2]) + bytes(6))
        self.assertEqual(self.cmd([31, 0, 0]), bytes([31, 2]) + bytes(6))
        self.assertEqual(self.cmd([16, 0, 30, 20, 10, 29, 1, 124])[1], 0)
        r = self.cmd([2])
        self.assertEqual(tuple(r[28:33]), (20, 10, 29, 1, 124))



class LegacyOverTcp(Legacy):
    launch = staticmethod(board.start_tcp_board)


if __name__ == "__main__":
    unittest.main()
