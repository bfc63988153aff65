#!/usr/bin/env python3
"""The video input's EEPROM as signfw's first start programs it: one start on
an empty data folder, and its edid.bin copied to OUT. Board tests seed their
fresh data folders with it (board_process.seed_data), so only the test of the
first start (edid_signfw_test.py) waits for the programming. When the start
leaves no whole programmed block, OUT is removed and the tests' boards
program their own.

usage: first_boot_edid.py path/to/signfw OUT
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_process import Board, Folder  # noqa: E402


def main(signfw, out):
    if os.path.exists(out):
        os.remove(out)
    with Folder() as data:
        board = Board(signfw, data, "--console", "stdio", "--card", "none")
        started = board.started()
        rc, err = board.stop()
        path = os.path.join(data, "edid.bin")
        block = open(path, "rb").read() if os.path.exists(path) else b""
        errors = re.findall(r"EDID ERROR [0-9a-f ]{8}", board.text)
        if not started or errors or len(block) != 128 or sum(block) % 256 or block == b"\xff" * 128:
            why = "no start-up" if not started else "EDID errors %s" % errors[:3] if errors else "edid.bin %r" % block[:16]
            print("first_boot_edid: no seed (%s): board tests program the EEPROM themselves\n%s" % (why, err),
                  file=sys.stderr)
            return 0
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        shutil.copyfile(path, out + ".part")
        os.replace(out + ".part", out)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2]))
