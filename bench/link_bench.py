#!/usr/bin/env python3
"""The sign's host links against a python3 loopback echo pair, in one run of
signfw with its ports mapped: files sent and read back over TCP (1 MB and
3 MB), the same again while a second client waits in the queue of the
real-time-data TCP port, the first reply on 50 new connections each made
right after a transfer, real-time-data commands per second on UDP and TCP,
and a 256 KB send and get on serial port 1 at 115200 baud (through a TCP
endpoint on the UART) with the sign's CPU use meanwhile.

The echo pair is the stop-and-wait limit on this host: one client, one
echoing process, one block of the transfer's size per round trip. Serial is
compared with the line rate: the bytes each way of every round trip at ten
bits a byte. Figures, not pass marks; the goals are printed beside them.

Usage: link_bench.py SIGNFW [--skip-serial] [--skip-tcp] [--quick]
(--quick: only the 1 MB transfer while a client is queued)"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "boot"))
import plr_client as plr  # noqa: E402
from board_process import free_port  # noqa: E402

TFS = os.path.join(HERE, "..", "tools", "tfs")
RTD_TCP, RTD_UDP = 3003, 3002
BAUD = 115200
CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          f'<PORT type="DIRECT" num="1" protocol="Plr" baud="{BAUD}"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="RTD" baud="19200"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          f'<PORT type="TCPIP" num="{RTD_TCP}" protocol="RTD"/>\r\n'
          f'<PORT type="UDPIP" num="{RTD_UDP}" protocol="RTD"/>\r\n</CFG>\r\n')
# The real-time-data probe: writes nothing, answers 00 (19 bytes).
PROBE = b"\x16" + b"10000000\x01004x019999\x02\x04"
PROBE += b"%02X" % (sum(PROBE[1:]) & 0xFF) + b"\x17"
# Bytes on the line per round trip of a 246-byte block: the send block's
# frame and its reply (eight bytes: 0x80, 5, the status, five zeros), and
# the get block's request and its reply.
SEND_BYTES = (6 + 255 + 1) + (6 + 8 + 1)
GET_BYTES = (6 + 7 + 1) + (6 + 254 + 1)
BLOCK = 246


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def echo_pair(rounds):
    """Seconds for `rounds` stop-and-wait round trips of a send block's frame
    (262 bytes) through an echoing python3 process on loopback, with the
    protocol client the sign is measured with: the echo is a whole frame
    that the client reads as a reply."""
    server = subprocess.Popen(
        [sys.executable, "-c",
         "import socket\n"
         "l=socket.socket();l.bind(('127.0.0.1',0));l.listen(1)\n"
         "print(l.getsockname()[1],flush=True)\n"
         "c,_=l.accept();c.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
         "while True:\n"
         "  d=c.recv(65536)\n"
         "  if not d: break\n"
         "  c.sendall(d)\n"],
        stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    c = plr.Client(f"tcp:127.0.0.1:{port}")
    block = bytes([0x80, 5, 0]) + bytes(6) + bytes(BLOCK)
    t = time.monotonic()
    for _ in range(rounds):
        if c.ext(block) is None:
            raise SystemExit("the echo pair lost a frame")
    took = time.monotonic() - t
    c.close()
    server.wait(timeout=10)
    return took


class Board:
    def __init__(self, data, signfw):
        self.plr_port, self.rtd_tcp, self.rtd_udp, self.serial = free_port(), free_port(), free_port(), free_port()
        self.proc = subprocess.Popen(
            [signfw, "--data", data, "--uart0", f"tcp:{self.serial}", "--uart1", "none", "--console", "none",
             "--port-map",
             f"3001={self.plr_port},{RTD_TCP}={self.rtd_tcp},{RTD_UDP}={self.rtd_udp}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                c = self.client()
            except ConnectionRefusedError:
                time.sleep(0.2)
                continue
            ok = c.request(plr.STATUS)
            c.close()
            if ok:
                return
        self.proc.kill()
        raise SystemExit("signfw gave no status on TCP 3001")

    def client(self):
        return plr.Client(f"tcp:127.0.0.1:{self.plr_port}")

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def prepare(data, signfw):
    """A board's data folder (flash store and card) whose flash holds the
    CONFIG.XML with the real-time-data ports; the start-up copies it to the
    card."""
    board = subprocess.Popen([signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                              "--port-map", f"3001={free_port()}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not os.path.exists(os.path.join(data, "tfs.img")) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(5)
    board.terminate()
    board.wait(timeout=60)
    path = os.path.join(data, "CONFIG.XML")
    with open(path, "w") as f:
        f.write(CONFIG)
    subprocess.run([sys.executable, TFS, "add", "--name", "CONFIG.XML", os.path.join(data, "tfs.img"), path],
                   check=True, stdout=subprocess.DEVNULL)
    # The card's copy, as the README puts files on the card.
    subprocess.run(["mcopy", "-o", "-m", "-i", os.path.join(data, "SDCARD.IMG") + "@@119296", path, "::"],
                   check=True)
    os.remove(path)


def content(size):
    return bytes((i * 131 + (i >> 9)) & 0xFF for i in range(size))


def send_and_get(c, name, data):
    """(send seconds, get seconds); exits on a failed transfer."""
    t = time.monotonic()
    st = c.send_file(name, data)
    sent = time.monotonic() - t
    if any(st):
        raise SystemExit(f"send of {name} failed: {st[:3]}...")
    t = time.monotonic()
    status, size, _, back = c.retrieve_file(name)
    got = time.monotonic() - t
    if status != 0 or back != data:
        raise SystemExit(f"get of {name} failed: status {status}, {len(back)} of {size} bytes")
    c.delete_file(name)
    return sent, got


def rtd_rate(sock, send, recv, seconds=2.0):
    n, t = 0, time.monotonic()
    while time.monotonic() - t < seconds:
        send(PROBE)
        got = b""
        while len(got) < 19:
            got += recv()
        n += 1
    return n / (time.monotonic() - t)


def tcp_part(board, sizes, queued_sizes):
    rt = {}
    for size in sizes:
        blocks = (size + BLOCK - 1) // BLOCK
        rt[size] = echo_pair(blocks)
        print(f"echo pair, {blocks} round trips of 262 bytes ({size >> 20} MB of blocks): {rt[size]:.2f} s")

    def transfers(label, which):
        c = board.client()
        for size in which:
            cpu0 = board.cpu()
            sent, got = send_and_get(c, "BENCH.BIN", content(size))
            cpu = board.cpu() - cpu0
            print(f"TCP {label}{size >> 20} MB: send {sent:.2f} s ({sent / rt[size]:.2f}x the echo pair), "
                  f"get {got:.2f} s ({got / rt[size]:.2f}x); sign CPU {100 * cpu / (sent + got):.0f}% of a core "
                  f"(goal: both within 2.5x)")
        c.close()

    transfers("", sizes)
    # A client holds the real-time-data TCP port, a second one waits behind it.
    holder = socket.create_connection(("127.0.0.1", board.rtd_tcp))
    holder.sendall(PROBE)
    holder.recv(19)
    queued = socket.create_connection(("127.0.0.1", board.rtd_tcp))
    queued.sendall(PROBE)
    transfers("with a client queued on the real-time-data port, ", queued_sizes)
    holder.close()
    queued.settimeout(5)
    answered = len(queued.recv(19)) == 19
    queued.close()
    print(f"  the queued client was {'answered' if answered else 'NOT answered'} once the first had gone")

    waits = []
    small = content(16 * 1024)
    c = board.client()
    for _ in range(50):
        st = c.send_file("BENCH.BIN", small)
        if any(st):
            raise SystemExit("send before a new connection failed")
        c.close()
        c = board.client()
        t = time.monotonic()
        r = c.request(plr.STATUS)
        waits.append(time.monotonic() - t if r else float("inf"))
    c.delete_file("BENCH.BIN")
    c.close()
    waits.sort()
    print(f"first reply on 50 new connections after a transfer: median {1000 * waits[25]:.1f} ms, "
          f"worst {1000 * waits[-1]:.1f} ms, {sum(w >= 0.02 for w in waits)} at 20 ms or more (goal: none)")

    s = socket.create_connection(("127.0.0.1", board.rtd_tcp))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    print(f"real-time-data commands on TCP: {rtd_rate(s, s.sendall, lambda: s.recv(64)):.0f} a second")
    s.close()
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.connect(("127.0.0.1", board.rtd_udp))
    print(f"real-time-data commands on UDP: {rtd_rate(u, u.send, lambda: u.recv(64)):.0f} a second")
    u.close()


def serial_part(board, size):
    c = plr.Client(f"tcp:127.0.0.1:{board.serial}")
    deadline = time.monotonic() + 30
    while not c.request(plr.STATUS):
        if time.monotonic() > deadline:
            raise SystemExit("no status on serial port 1")
    c.silent(1.0)  # the answers to repeated requests, if any came late
    blocks = (size + BLOCK - 1) // BLOCK
    line_send = blocks * SEND_BYTES * 10 / BAUD
    line_get = blocks * GET_BYTES * 10 / BAUD
    cpu0 = board.cpu()
    t = time.monotonic()
    try:
        st = c.send_file("SERIAL.BIN", content(size))
    except (IndexError, TypeError):
        # No reply, or a short one (a busy status): said, not measured.
        print(f"serial {BAUD}: the send's first reply was missing or short: {c.raw[-32:].hex(' ')}")
        c.close()
        return
    sent = time.monotonic() - t
    cpu_send = board.cpu() - cpu0
    if any(st):
        raise SystemExit("serial send failed")
    cpu0 = board.cpu()
    t = time.monotonic()
    status, _, _, back = c.retrieve_file("SERIAL.BIN")
    got = time.monotonic() - t
    cpu_get = board.cpu() - cpu0
    if status != 0 or back != content(size):
        raise SystemExit("serial get failed")
    c.delete_file("SERIAL.BIN")
    c.close()
    print(f"serial {BAUD}, {size >> 10} KB: send {sent:.1f} s ({sent / line_send:.2f}x the line rate's "
          f"stop-and-wait {line_send:.1f} s), sign CPU {100 * cpu_send / sent:.0f}% of a core; "
          f"get {got:.1f} s ({got / line_get:.2f}x of {line_get:.1f} s), CPU {100 * cpu_get / got:.0f}% "
          f"(goals: within 1.1x, below 10%)")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    signfw = argv[1]
    with tempfile.TemporaryDirectory() as data:
        prepare(data, signfw)
        board = Board(data, signfw)
        try:
            cpu0, t = board.cpu(), time.monotonic()
            time.sleep(3)
            print(f"idle sign: {100 * (board.cpu() - cpu0) / (time.monotonic() - t):.1f}% of a core")
            # Serial first: a card write runs simulated time ahead of the
            # wall clock, and the line's timing would pay for the TCP part's.
            if "--skip-serial" not in argv:
                serial_part(board, 256 * 1024)
            if "--skip-tcp" not in argv:
                sizes = [1 << 20, 3 << 20]
                tcp_part(board, sizes, sizes[:1] if "--quick" in argv else sizes)
        finally:
            board.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
