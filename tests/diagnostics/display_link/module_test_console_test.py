#!/usr/bin/env python3
"""The module tests of signfw from the outside: a 24 x 32 sign whose
display-nodes.txt describes the modules of its three output lines (line 0
with dead pixels on both ports, a silent line 1, a healthy line 2), the
maintenance console on a TCP port, and "z6 -d 2x14 ..." typed as a user
types them. A second sign has no module on line 0, the one whose ID gives
the modules' type.

usage: module_test_console_test.py path/to/signfw
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import display_link_console_test as console  # noqa: E402  (takes signfw from argv)

SIGNFW = console.SIGNFW
CONFIG = ('<CFG type="24X32RGB16M.YVK.Z5">\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          f'<PORT type="TCPIP" num="{console.CONSOLE_PORT}" protocol="DEBUG"/>\r\n</CFG>\r\n')
NODES = ("# 8x8 modules (ID 6), four on each line\n"
         "0 module 0 id=6 dead=5,1;30,7\n"
         "1 module 0 dead=12,3\n"
         "0 module 1 id=6 fault=silent\n"
         "0 module 2 id=6\n"
         "0 mlc 0 id=6\n")

# Each plane names the dead pixels in the order of the modules' LOD bits.
LINE_0 = "".join(f"{plane}: {x},{y} \n\r" for plane in ("Red0", "Green0", "Blue0")
                 for x, y in ((30, 7), (12, 3), (5, 1)))
LINE_1 = ("Test: 0 Data: 0000 Expected: 0040\n\r"
          "Test: 2 Data: 0000 Expected: 0080\n\r"
          "Test: 4 Data: 0000 Expected: 0100\n\r"
          "Mod Not Connected Row: 1\n\r")


# Without a module on line 0 the type is unknown: all six tests run.
NO_LINE_0_NODES = "0 module 1 id=6\n"  # port 0, line 1 only
LINE_0_UNCONNECTED = ("Test: 0 Data: 0000 Expected: 0001\n\r"
                      "Test: 1 Data: 0000 Expected: 0008\n\r"
                      "Test: 2 Data: 0000 Expected: 0002\n\r"
                      "Test: 3 Data: 0000 Expected: 0010\n\r"
                      "Test: 4 Data: 0000 Expected: 0004\n\r"
                      "Test: 5 Data: 0000 Expected: 0020\n\r"
                      "Mod Not Connected Row: 0\n\r")


def answer(text, line):
    """What a command printed: between its echoed line and the prompt."""
    body = text[len(line):]
    return body[:body.rfind("Z6>")].lstrip("\r\n")


class Sign(unittest.TestCase):
    """A booted sign whose display-nodes.txt is the class's NODES."""
    NODES = ""

    @classmethod
    def setUpClass(cls):
        cls.data = console.DataFolder()
        console.store_config(SIGNFW, cls.data.name, CONFIG)
        with open(os.path.join(cls.data.name, "display-nodes.txt"), "w") as f:
            f.write(cls.NODES)
        cls.err = open(os.path.join(cls.data.name, "stderr.txt"), "w+")
        port = console.free_port()
        cls.board = subprocess.Popen(
            [SIGNFW, "--data", cls.data.name, "--uart0", "none", "--uart1", "none", "--console", "none",
             "--card", "none", "--port-map", f"3001={console.free_port()},{console.CONSOLE_PORT}={port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=cls.err)
        cls.c = console.Console(port)

    @classmethod
    def tearDownClass(cls):
        cls.c.sock.close()
        cls.board.terminate()
        cls.board.wait(timeout=console.WAIT)
        cls.err.close()
        cls.data.cleanup()


class ModuleTestConsole(Sign):
    NODES = NODES

    def test_a_module_key_on_another_node_is_refused(self):
        want = 'display-nodes.txt:6: "id" is for module nodes, refused'
        self.assertIn(want, console.written(self.err, want))

    def test_each_line_as_the_nodes_describe_it(self):
        for line, want in ((0, LINE_0), (1, LINE_1), (2, "")):
            with self.subTest(line=line):
                command = f"z6 -d 2x14 pix_test 4 {line}"
                self.assertEqual(answer(self.c.run(command), command), want)

    def test_the_display_test_walks_the_configured_sign(self):
        got = self.c.run("z6 -d 2x14 disp_test")
        self.assertIn(LINE_0 + LINE_1, got)
        self.assertEqual(got.count("Mod Not Connected"), 1, got)
        self.assertNotIn("not supported", got)


class NoModuleOnLine0(Sign):
    NODES = NO_LINE_0_NODES

    def test_the_line_is_reported_before_its_type(self):
        command = "z6 -d 2x14 pix_test 4 0"
        self.assertEqual(answer(self.c.run(command), command), LINE_0_UNCONNECTED)

    def test_the_display_test_needs_the_type(self):
        command = "z6 -d 2x14 disp_test"
        self.assertEqual(answer(self.c.run(command), command), "Mod Type not supported.. Test not performed\n\r")


if __name__ == "__main__":
    unittest.main()
