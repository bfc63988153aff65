#!/usr/bin/env python3
"""The board's host connectors from outside: serial ports on a
pseudo-terminal and on TCP, the CAN bus and the console on TCP keep their
paths, ports and connected clients across the board's restarts; a TCP port
the host cannot give is refused before the board starts.
Usage: host_endpoints_test.py PATH/TO/signfw"""
import os
import selectors
import shutil
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "comms"))
from board_process import STARTUP, STEPS, WAIT, Board, Folder, free_port, run  # noqa: E402
import plr_client as plr  # noqa: E402

SIGNFW = None
TFS = os.path.join(HERE, "..", "..", "..", "tools", "tfs")


def rtd_frame(payload):
    body = b"1" + b"0000000" + payload + b"\x04"
    return b"\x16" + body + (b"%02X" % (sum(body) & 0xFF)) + b"\x17"


# Real-time data written nowhere (no text at the area's last byte): answered 00.
RTD_PROBE = rtd_frame(b"\x01004x019999\x02")
RTD_DONE = b"\x16" + b"10000000\x0190000\x04" + (b"%02X" % (sum(b"10000000\x0190000\x04") & 0xFF)) + b"\x17"


def newer_card_config(d):
    """The flash CONFIG.XML put on the card with a later time: the next start
    takes it and restarts the board once."""
    b = Board(SIGNFW, d)
    assert b.started(), b.text
    b.stop()
    config = os.path.join(d, "CONFIG.XML")
    subprocess.run([TFS, "extract", os.path.join(d, "tfs.img"), "CONFIG.XML", config], check=True)
    later = time.time() + 120
    os.utime(config, (later, later))
    subprocess.run(["mcopy", "-o", "-m", "-i", os.path.join(d, "SDCARD.IMG") + "@@119296", config, "::"],
                   check=True, env=dict(os.environ, TZ="UTC"))


class Stream:
    """A TCP client of one connector, connected once."""

    def __init__(self, port):
        # The console's socket comes up with the monitor, just after the
        # board's connectors: a refusal is retried a bounded number of times.
        for attempt in range(200):
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                break
            except ConnectionRefusedError:
                if attempt == 199:
                    raise
                time.sleep(0.05)
        self.buf = b""

    def read_until(self, done, timeout=WAIT):
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        end = time.monotonic() + timeout
        while not done(self.buf):
            left = end - time.monotonic()
            if left <= 0 or not sel.select(left):
                return False
            chunk = self.sock.recv(65536)
            if not chunk:
                return done(self.buf)
            self.buf += chunk
        return True

    def close(self):
        self.sock.close()


def started_twice(text):
    """Two start-up lines, the second one ended."""
    first = text.find(STARTUP.encode())
    second = text.find(STARTUP.encode(), first + 1) if first >= 0 else -1
    if second < 0:
        return False
    tail = text[second + len(STARTUP):]
    return tail.count(b".") >= STEPS and b"\n" in tail[STEPS:]


class LinkedBoard(Board):
    """A board with serial ports of the test's choosing."""

    def __init__(self, data, *options, tcp=None):
        self.text = ""
        self.proc = subprocess.Popen([SIGNFW, "--data", data, "--port-map", "3001=%d" % (tcp or free_port()), *options],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(self.proc.stdout.fileno(), False)


class Connectors(unittest.TestCase):
    def test_every_connector_survives_a_restart_with_its_client(self):
        if not shutil.which("mcopy"):
            self.skipTest("mtools not installed")
        with Folder(seeded=True) as d:
            newer_card_config(d)
            uart1, can, console = free_port(), free_port(), free_port()
            b = LinkedBoard(d, "--uart0", "pty", "--uart1", "tcp:%d" % uart1, "--can", "tcp:%d" % can,
                      "--console", "tcp:%d" % console)
            clients = []
            try:
                # The connectors are there before the board boots: everyone
                # connects now, before the restart the card's CONFIG.XML asks for.
                self.assertTrue(b.read_until(lambda t: "CAN: " in t), b.text)
                path = b.text.split("UART 0: ", 1)[1].split("\n", 1)[0]
                con, rtd, bus = Stream(console), Stream(uart1), Stream(can)
                clients += [con, rtd, bus]
                sign = plr.Client(path)
                clients.append(sign)
                self.assertTrue(con.read_until(started_twice), con.buf[-2000:])
                self.assertIn(b"SDCard config update reset", con.buf)

                # The restart printed the same connectors again and could take each.
                self.assertTrue(b.read_until(lambda t: t.count("CAN: ") == 2), b.text)
                self.assertEqual(2, b.text.count("UART 0: %s\n" % path), b.text)
                self.assertEqual(2, b.text.count("UART 1: 127.0.0.1:%d\n" % uart1), b.text)
                self.assertEqual(2, b.text.count("CAN: 127.0.0.1:%d\n" % can), b.text)
                self.assertNotIn("cannot listen", b.text)

                # Each client, connected before the restart, is served after it.
                reply = None
                for _ in range(30):  # the new run's serial task may not listen yet
                    reply = sign.request(plr.STATUS)
                    if reply:
                        break
                self.assertIsNotNone(reply, "no status over " + path)
                self.assertEqual(plr.STATUS, reply.type)
                rtd.sock.sendall(RTD_PROBE)
                self.assertTrue(rtd.read_until(lambda t: RTD_DONE in t), rtd.buf)
                bus.sock.sendall(b"42181#0101010000000000\n")
                self.assertTrue(bus.read_until(lambda t: b"00042101#C101010000000000" in t), bus.buf)
                con.sock.sendall(b"\r")
                # The process keeps its name across the exec.
                with open("/proc/%d/comm" % b.proc.pid) as f:
                    self.assertEqual("signfw", f.read().strip())
            finally:
                for c in clients:
                    c.close()
                rc, err = b.stop()
            self.assertEqual(0, rc, err)
            self.assertNotIn("terminate called", err)


SIGNCTL = os.path.join(HERE, "..", "..", "..", "tools", "signctl")


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=WAIT)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


class ResetCommand(unittest.TestCase):
    def test_the_reset_command_restarts_the_board_on_its_connectors(self):
        with Folder(seeded=True) as d:
            tcp = free_port()
            b = LinkedBoard(d, "--uart0", "pty", "--uart1", "none", "--card", "none", tcp=tcp)
            try:
                self.assertTrue(b.started(), b.text)
                path = b.text.split("UART 0: ", 1)[1].split("\n", 1)[0]
                target = "tcp:127.0.0.1:%d" % tcp
                # The servers may listen only after the start-up line: a
                # bounded number of tries, as after the restart below.
                for _ in range(100):
                    rc, out, err = signctl(target, "status")
                    if rc == 0:
                        break
                    time.sleep(0.1)
                rc, out, err = signctl(target, "display", "reset")
                self.assertEqual((0, "", "the sign restarts\n"), (rc, err, out))
                # The monitor starts the application again in the same process,
                # on the same connectors.
                self.assertTrue(b.started(times=2), b.text[-2000:])
                self.assertIsNone(b.proc.poll())
                with open("/proc/%d/comm" % b.proc.pid) as f:
                    self.assertEqual("signfw", f.read().strip())
                self.assertEqual(2, b.text.count("UART 0: %s\n" % path), b.text)
                # The new run's servers may not listen yet: a bounded number of tries.
                for _ in range(100):
                    rc, out, err = signctl(target, "status")
                    if rc == 0:
                        break
                    time.sleep(0.1)
                self.assertEqual((0, ""), (rc, err))
                sign = plr.Client(path)
                try:
                    reply = None
                    for _ in range(30):
                        reply = sign.request(plr.STATUS)
                        if reply:
                            break
                    self.assertIsNotNone(reply, "no status over " + path)
                finally:
                    sign.close()
            finally:
                rc, err = b.stop()
            self.assertEqual(0, rc, err)
            self.assertEqual(2, b.text.count(STARTUP), b.text)


class Refused(unittest.TestCase):
    def test_a_tcp_port_in_use_is_refused_before_the_board_starts(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            cases = [
                (["--uart0", "tcp:%d" % port], "UART 0: cannot listen on 127.0.0.1:%d: Address already in use" % port),
                (["--uart1", "tcp:%d" % port], "UART 1: cannot listen on 127.0.0.1:%d: Address already in use" % port),
                (["--can", "tcp:%d" % port], "CAN: cannot listen on 127.0.0.1:%d: Address already in use" % port),
                (["--console", "tcp:%d" % port],
                 "monitor console: cannot listen on 127.0.0.1:%d: Address already in use" % port),
            ]
            for args, says in cases:
                with self.subTest(args=args), Folder() as d:
                    links = {"--uart0": "none", "--uart1": "none", "--console": "none"}
                    links[args[0]] = args[1]
                    rc, out, err = run(SIGNFW, "--data", d, *sum(links.items(), ()))
                    self.assertEqual(1, rc, out + err)
                    self.assertNotIn(STARTUP, out)
                    self.assertEqual("signfw: " + says + "\n", err)

    def test_a_firmware_port_the_host_cannot_give_is_said_in_words(self):
        with socket.socket() as holder, Folder(seeded=True) as d:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            # On host sockets the firmware's own listen fails and it says so;
            # on the wire the listen is the board's and the host forward is
            # refused (the wire's tests cover that line).
            b = Board(SIGNFW, d, "--card", "none", "--net", "sockets", "--port-map", "3001=%d" % port)
            try:
                self.assertTrue(b.read_until(lambda t: "TCP port 3001 not opened" in t), b.text)
            finally:
                rc, err = b.stop()
            self.assertEqual(0, rc, err)
            self.assertIn("TCP port 3001 not opened: the network does not give this port", b.text)
            self.assertNotIn("Status 5", b.text)
            self.assertIn("netstack: cannot listen on host port 127.0.0.1:%d for the firmware's TCP port 3001: "
                          "Address already in use (--port-map 3001=PORT moves it to another host port)" % port, err)


if __name__ == "__main__":
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    unittest.main()
