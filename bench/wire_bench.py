#!/usr/bin/env python3
"""The board's wire side by side with today's host sockets: one signfw run
per network (--net sockets, --net slirp), each with its ports mapped onto
host ports, beside a python3 loopback echo pair doing stop-and-wait with
the file transfer's 246-byte blocks (the limit of one client on this host).
For each: 1 MB and 3 MB files sent and read back over TCP, real-time-data
commands per second over UDP and TCP, and the board's idle CPU use over
20 s (utime + stime of /proc/PID/stat); --boards N adds N idle boards on
the user-mode network at once. Figures, not pass marks: a table at the end.

Usage: wire_bench.py SIGNFW [--nets sockets,slirp] [--idle SECONDS] [--boards N] [--quick]
(--quick: 1 MB only, 5 s idle)"""
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "boot"))
import link_bench as lb  # noqa: E402
import plr_client as plr  # noqa: E402
from board_process import free_port, seed_data, store_config  # noqa: E402

RTD_TCP, RTD_UDP = lb.RTD_TCP, lb.RTD_UDP
PORTS = ('<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
         f'<PORT type="TCPIP" num="{RTD_TCP}" protocol="RTD"/>\r\n'
         f'<PORT type="UDPIP" num="{RTD_UDP}" protocol="RTD"/>\r\n')
# Host sockets keep the factory's fixed address; the user-mode network
# gives the board one by DHCP.
ADDRESS = {"sockets": 'ip="172.16.192.25" msk="255.255.0.0"', "slirp": 'ip="0.0.0.0" msk="255.255.255.0"'}
START_WAIT = 60.0


def config(net):
    return f'<CFG bseq="OFF">\r\n<ADDR sw="" ertd="1" {ADDRESS[net]}/>\r\n{PORTS}</CFG>\r\n'


class Board:
    """signfw on its own data folder and network, ready once TCP 3001 answers."""

    def __init__(self, signfw, net, data):
        self.plr, self.rtd_tcp, self.rtd_udp = free_port(), free_port(), free_port()
        seed_data(data)
        store_config(signfw, data, config(net))
        self.proc = subprocess.Popen(
            [signfw, "--data", data, "--net", net, "--card", "none", "--uart0", "none", "--uart1", "none",
             "--console", "none", "--port-map", f"3001={self.plr},{RTD_TCP}={self.rtd_tcp},{RTD_UDP}={self.rtd_udp}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.started = time.monotonic()
        deadline = self.started + START_WAIT
        while True:
            if self.proc.poll() is not None:
                raise SystemExit(f"signfw --net {net} ended: {self.proc.stderr.read().decode('latin-1')[-300:]}")
            try:
                c = self.client()
                ok = c.request(plr.STATUS)
                c.close()
                if ok:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise SystemExit(f"signfw --net {net} gave no status on TCP 3001 in {START_WAIT:.0f} s")
            time.sleep(0.2)
        self.ready = time.monotonic() - self.started

    def client(self):
        return plr.Client(f"tcp:127.0.0.1:{self.plr}")

    def cpu(self):
        return lb.cpu_seconds(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def idle_cpu(boards, seconds):
    """Percent of a core each board used over `seconds` of doing nothing."""
    before, t = [b.cpu() for b in boards], time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t
    return [100 * (b.cpu() - c) / took for b, c in zip(boards, before)]


def rtd_rates(board):
    s = socket.create_connection(("127.0.0.1", board.rtd_tcp))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    tcp = lb.rtd_rate(s, s.sendall, lambda: s.recv(64))
    s.close()
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.connect(("127.0.0.1", board.rtd_udp))
    u.settimeout(5)
    udp = lb.rtd_rate(u, u.send, lambda: u.recv(64))
    u.close()
    return udp, tcp


def measure(signfw, net, sizes, idle):
    """{figure: value} for one network."""
    row = {}
    with tempfile.TemporaryDirectory() as data:
        board = Board(signfw, net, data)
        try:
            row["ready (s)"] = board.ready
            row["idle CPU (%)"] = idle_cpu([board], idle)[0]
            c = board.client()
            for size in sizes:
                cpu0 = board.cpu()
                sent, got = lb.send_and_get(c, "WIRE.BIN", lb.content(size))
                row[f"{size >> 20} MB send (s)"], row[f"{size >> 20} MB get (s)"] = sent, got
                row[f"{size >> 20} MB CPU (%)"] = 100 * (board.cpu() - cpu0) / (sent + got)
            c.close()
            row["RTD UDP (/s)"], row["RTD TCP (/s)"] = rtd_rates(board)
        finally:
            board.stop()
    return row


def many_idle(signfw, n, idle):
    """Each of `n` idle boards' CPU use, all on the user-mode network at once."""
    dirs = [tempfile.TemporaryDirectory() for _ in range(n)]
    boards = []
    try:
        for d in dirs:
            boards.append(Board(signfw, "slirp", d.name))
        return idle_cpu(boards, idle)
    finally:
        for b in boards:
            b.stop()
        for d in dirs:
            d.cleanup()


def option(argv, name, default):
    return argv[argv.index(name) + 1] if name in argv else default


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__)
        return 2
    signfw = os.path.abspath(argv[1])
    quick = "--quick" in argv
    nets = option(argv, "--nets", "sockets,slirp").split(",")
    idle = float(option(argv, "--idle", "5" if quick else "20"))
    n = int(option(argv, "--boards", "0"))
    sizes = [1 << 20] if quick else [1 << 20, 3 << 20]

    columns = {}
    echo = {}
    for size in sizes:
        blocks = (size + lb.BLOCK - 1) // lb.BLOCK
        t = lb.echo_pair(blocks)
        echo[f"{size >> 20} MB send (s)"] = echo[f"{size >> 20} MB get (s)"] = t
    columns["echo pair"] = echo
    for net in nets:
        print(f"--net {net} ...", file=sys.stderr, flush=True)
        columns[f"--net {net}"] = measure(signfw, net, sizes, idle)

    names = []
    for col in list(columns.values())[::-1]:  # the boards' figures first, in the order measured
        names += [k for k in col if k not in names]
    width = max(len(k) for k in names) + 2
    print(f"{'':<{width}}" + "".join(f"{c:>16}" for c in columns))
    for name in names:
        cells = []
        for col in columns.values():
            v = col.get(name)
            cells.append(f"{'-':>16}" if v is None else f"{v:>16.0f}" if v >= 100 else f"{v:>16.2f}")
        print(f"{name:<{width}}" + "".join(cells))
    print(f"(echo pair: {lb.BLOCK}-byte blocks, one round trip each, on loopback; idle over {idle:.0f} s)")
    if n:
        print(f"--net slirp x {n} ...", file=sys.stderr, flush=True)
        cpu = many_idle(signfw, n, idle)
        print(f"{n} idle boards on --net slirp at once: " + ", ".join(f"{c:.1f}%" for c in cpu) +
              f" of a core (sum {sum(cpu):.1f}%)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
