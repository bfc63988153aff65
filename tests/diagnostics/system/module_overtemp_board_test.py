#!/usr/bin/env python3
"""The display modules' over-temperature rule on a running signfw: a display
whose two modules report 70 degrees C (display-nodes.txt), a translation table
made by ttable.py sent with the sign command protocol and loaded on the
maintenance console; the polling reads the modules and the schedule's
temperature check lowers the brightness STATUS.XML reports."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import plr_client as plr  # noqa: E402
import ttable  # noqa: E402
from board_process import DataFolder, free_port, store_config  # noqa: E402

from signfw_links import Console  # noqa: E402

SIGNFW = sys.argv.pop(1)
WAIT = 120.0
CONSOLE = 3004
CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          f'<PORT type="TCPIP" num="{CONSOLE}" protocol="DEBUG"/>\r\n'
          '<AV4 ttable="TRANSLATIONTABLE.HEX"/>\r\n</CFG>\r\n')
TABLE = {"rows": 32, "columns": 128, "title": "Hot sign",
         "ports": [{"port": 0, "start": 0, "end": 4095, "mlcs": 1, "modules": 2,
                    "mlc": [{"address": 0, "outputs": [{"dat0": 16, "dat1": 16, "modules": 2}]}]}],
         "data": list(range(1, 41))}
# Reply word 10 of a module's dynamic record is its temperature (0x46 = 70);
# words from 6 on, in hexadecimal.
NODES = "".join(f"0 module {m} dynamic=0,0,0,0,46\n" for m in range(2))
LEVEL = 61  # 60 % of the range 1-100


def brightness(c):
    st, _, _, status = c.retrieve_file("STATUS.XML")
    assert st == 0, st
    return int(re.search(rb' adim="(\d+)"', status).group(1))


class ModuleOverTemperatureOnTheBoard(unittest.TestCase):
    def setUp(self):
        self.data = DataFolder()
        store_config(SIGNFW, self.data.name, CONFIG)
        with open(os.path.join(self.data.name, "display-nodes.txt"), "w") as f:
            f.write(NODES)
        plr_port, console_port = free_port(), free_port()
        self.board = subprocess.Popen(
            [SIGNFW, "--data", self.data.name, "--uart0", "none", "--uart1", "none", "--console", "none",
             "--card", "none", "--port-map", f"3001={plr_port},{CONSOLE}={console_port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.c = None
        deadline = time.monotonic() + WAIT
        while self.c is None:
            try:
                # Listening first: the client keeps no socket it failed on.
                with socket.create_connection(("127.0.0.1", plr_port), timeout=1):
                    pass
                c = plr.Client(f"tcp:127.0.0.1:{plr_port}")
                if c.request(plr.STATUS):
                    self.c = c
                else:
                    c.close()
            except OSError:
                pass
            if self.c is None:
                self.assertLess(time.monotonic(), deadline, "the sign command protocol never answered")
                time.sleep(0.2)
        self.console = Console(console_port)

    def tearDown(self):
        self.console.close()
        self.c.close()
        self.board.terminate()
        self.board.communicate(timeout=WAIT)
        self.data.cleanup()

    def test_hot_modules_lower_the_brightness(self):
        # A manual level (a share of the range 1-100), so that there is room
        # to dim.
        self.assertEqual(self.c.ext(bytes([0x80, 14, 0, 60]))[2], 0)
        self.assertEqual(brightness(self.c), LEVEL)
        self.assertEqual(set(self.c.send_file("TRANSLATIONTABLE.HEX", ttable.make(TABLE).encode())), {0})
        self.assertEqual(self.console.run("z6 -d av4 ttable TRANSLATIONTABLE.HEX 2"), b"")
        # Every module hot: the first offset is 2, taken a percent a check.
        seen = []
        deadline = time.monotonic() + WAIT
        while not seen or seen[-1] > LEVEL - 2:
            self.assertLess(time.monotonic(), deadline, f"the brightness went {seen}")
            b = brightness(self.c)
            if not seen or seen[-1] != b:
                seen.append(b)
            time.sleep(0.2)
        self.assertEqual(seen[0], LEVEL)
        self.assertEqual(seen[-1], LEVEL - 2, seen)
        self.assertTrue(all(x >= LEVEL - 2 for x in seen), seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
