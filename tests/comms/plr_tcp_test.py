#!/usr/bin/env python3
"""signfw's sign command protocol on TCP port 3001 (mapped onto a free host
port with --port-map), from the python client: the status reply is the one
serial port 1 gives, a second client waits for the first, and a client that
closes frees the slot for the next at once.

With --load N: N clients at once, each sending 1,000 status requests one
after the other; every reply must come, in order. It prints the requests per
second and the board's CPU use (a figure, not a pass mark)."""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plr_client as plr  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
from board_process import DataFolder, free_port  # noqa: E402

SIGNFW = sys.argv.pop(1)
LOAD = None
if len(sys.argv) > 2 and sys.argv[1] == "--load":
    LOAD = int(sys.argv[2])
    del sys.argv[1:3]

STATUS = bytes.fromhex("55 AA 01 00 13 ED")
STATUS_REPLY = bytes.fromhex("55 AA 01 02 13 EB 02 FF FF")


def start_board(data, port):
    board = subprocess.Popen([SIGNFW, "--data", data, "--uart1", "none", "--console", "none", "--card", "none",
                              "--port-map", f"3001={port}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    uart = None
    for line in board.stdout:
        if line.startswith("UART 0: "):
            uart = line.split(": ", 1)[1].strip()
            break
    threading.Thread(target=board.stdout.read, daemon=True).start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            c = plr.Client(f"tcp:127.0.0.1:{port}")
        except ConnectionRefusedError:
            time.sleep(0.2)
            continue
        if c.request(plr.STATUS):
            c.close()
            return board, uart
        c.close()
    board.kill()
    raise AssertionError("no answer on TCP 3001")


def exchange(c, data, timeout=2.0):
    c.raw = b""
    c.send_raw(data)
    c.read_reply(timeout)
    return c.raw


class TcpPort(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = DataFolder()
        cls.port = free_port()
        cls.board, cls.uart = start_board(cls.data.name, cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.board.terminate()
        cls.board.wait(timeout=60)
        cls.data.cleanup()

    def client(self):
        return plr.Client(f"tcp:127.0.0.1:{self.port}")

    def test_status_as_on_serial(self):
        s = plr.Client(self.uart)
        try:
            serial_reply = exchange(s, STATUS)
        finally:
            s.close()
        c = self.client()
        try:
            self.assertEqual(exchange(c, STATUS), STATUS_REPLY)
            self.assertEqual(serial_reply, STATUS_REPLY)
        finally:
            c.close()

    def test_second_client_waits_and_a_close_frees_the_slot(self):
        a, b = self.client(), self.client()
        try:
            self.assertEqual(exchange(a, STATUS), STATUS_REPLY)
            b.send_raw(STATUS)
            self.assertTrue(b.silent(1.0), "B waits while A is served")
            self.assertEqual(exchange(a, STATUS), STATUS_REPLY)
            a.close()
            t = time.monotonic()
            b.raw = b""
            b.read_reply(5.0)
            self.assertEqual(b.raw, STATUS_REPLY)
            # "At once": well before any time-out (the receive wait is 90 s).
            self.assertLess(time.monotonic() - t, 5.0)
        finally:
            b.close()


def load(clients, requests=1000):
    port = free_port()
    with DataFolder() as data:
        board, _ = start_board(data, port)
        try:
            failures = []

            def run(i):
                s = socket.create_connection(("127.0.0.1", port))
                s.settimeout(120)
                try:
                    for n in range(requests):
                        tag = (n % 15) + 1
                        head = bytes([0x55, 0xAA, 0x01, 0x00, 0x03 | tag << 4])
                        s.sendall(head + bytes([plr.checksum(head)]))
                        want = bytes([0x55, 0xAA, 0x01, 0x02, 0x03 | tag << 4])
                        want += bytes([plr.checksum(want)]) + b"\x02\xff\xff"
                        got = b""
                        while len(got) < len(want):
                            chunk = s.recv(64)
                            if not chunk:
                                raise AssertionError(f"client {i}: closed after {n} replies")
                            got += chunk
                        if got != want:
                            raise AssertionError(f"client {i}: reply {n} is {got.hex(' ')}")
                except Exception as e:  # noqa: BLE001
                    failures.append(str(e))
                finally:
                    s.close()

            # One slot serves the port: the clients queue for it, as on the board.
            with open(f"/proc/{board.pid}/stat") as f:
                before = f.read().split()
            t = time.monotonic()
            threads = [threading.Thread(target=run, args=(i,)) for i in range(clients)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            wall = time.monotonic() - t
            with open(f"/proc/{board.pid}/stat") as f:
                after = f.read().split()
            hz = os.sysconf("SC_CLK_TCK")
            cpu = (int(after[13]) + int(after[14]) - int(before[13]) - int(before[14])) / hz
            total = clients * requests
            print(f"{clients} clients x {requests} status requests: {total / wall:.0f} requests/s, "
                  f"{wall:.1f} s, board CPU {cpu:.1f} s ({100 * cpu / wall:.0f}% of one core)")
            for f in failures:
                print(f)
            return 0 if not failures else 1
        finally:
            board.terminate()
            board.wait(timeout=60)


if __name__ == "__main__":
    if LOAD:
        sys.exit(load(LOAD))
    unittest.main()
