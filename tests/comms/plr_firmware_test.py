#!/usr/bin/env python3
"""Firmware sent to signfw over its serial port 1: a big-endian ELF32 built
here with the PowerPC cross tools, its revision in the .z5_rev_id section.
REV 3.07 is refused (8) and nothing is stored; REV 3.08 is stored and the
board restarts. Skipped, saying why, when the cross tools are missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
import plr_serial_test as board  # noqa: E402

GCC = "powerpc-linux-gnu-gcc"
OBJCOPY = "powerpc-linux-gnu-objcopy"
MISSING = [t for t in (GCC, OBJCOPY) if not shutil.which(t)]


def build_elf(workdir, revision):
    """A tiny executable whose revision section reads "... REV <revision>"."""
    src = os.path.join(workdir, "start.c")
    with open(src, "w") as f:
        f.write("void _start(void) { for (;;) {} }\n")
    linked = os.path.join(workdir, "start.elf")
    subprocess.run([GCC, "-Os", "-nostdlib", "-static", "-no-pie", "-o", linked, src], check=True)
    rev = os.path.join(workdir, "rev")
    with open(rev, "wb") as f:
        f.write(b"Z5 SIGN FIRMWARE REV " + revision.encode())
    out = os.path.join(workdir, "fw-%s.elf" % revision)
    subprocess.run([OBJCOPY, "--strip-all", "--add-section", ".z5_rev_id=" + rev, linked, out], check=True)
    with open(out, "rb") as f:
        return f.read()


@unittest.skipIf(MISSING, "cross tools missing: %s" % " ".join(MISSING))
class Firmware(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "data")
        board.seed_data(self.data)
        self.old = build_elf(self.tmp.name, "3.07")
        self.good = build_elf(self.tmp.name, "3.08")
        self.board, self.c = board.start_board(self.data)

    def tearDown(self):
        board.stop_board(self.board, self.c)
        self.tmp.cleanup()

    def test_old_revision_refused_then_current_one_stored_and_restarts(self):
        c = self.c
        self.assertEqual(self.old[:6], b"\x7fELF\x01\x02", "a big-endian ELF32")
        self.assertEqual(c.send_file("QB20041.EXE", self.old)[-1], 8)
        self.assertEqual(c.retrieve_file("QB20041.EXE")[0], 1, "nothing stored")
        self.assertEqual(set(c.send_file("QB20041.EXE", self.good)), {0})
        # The restart starts the firmware again: its UART comes up anew.
        path = None
        for line in self.board.stdout:
            if line.startswith("UART 0: "):
                path = line.split(": ", 1)[1].strip()
                break
        self.assertTrue(path, "the board did not restart")
        c.close()
        self.c = c = plr.Client(path)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not c.request(plr.STATUS):
            pass
        st, size, _, got = c.retrieve_file("QB20041.EXE")
        self.assertEqual((st, size, got), (0, len(self.good), self.good))


if __name__ == "__main__":
    if MISSING:
        print("skipped: cross tools missing: %s" % " ".join(MISSING), file=sys.stderr)
    unittest.main()
