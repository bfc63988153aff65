#!/usr/bin/env python3
"""A soak of signfw under mixed load, for an hour or more (not a CI test).

The board runs with its card, the sign command protocol on TCP 3001, the
real-time-data protocol on UDP 3002 and TCP 3003, and the CAN bus on a TCP
endpoint. At once: a host sends, reads back and compares files on TCP 3001;
(a connection per file, since the port serves one client at a time and the
probe shares it); one writes real-time data by UDP datagrams, one over TCP 3003 (reconnecting
now and then); a CAN peer sends sensor frames. A probe asks TCP 3001 for
the status and UDP 3002 for a reply every few seconds, each on a fresh
socket, and notes every spell without an answer (an outage). Every minute
(--every seconds) it prints the board's memory (VmRSS), threads and open
files.

    bench/soak.py [--signfw build/signfw] [--minutes 60] [--every 60] [--data DIR]
                  [--net slirp|sockets] [--pcap FILE]

Prints the figures at the end, with the memory's slope: MB a minute, fitted
to the samples after the first minute (start-up and first fills left out),
which stays near zero on a board that keeps nothing for good. Exits 1 when
an outage was seen, a file read back differed, or the board stopped."""
import argparse
import os
import random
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
from signlink import LinkError  # noqa: E402
from board_process import free_port  # noqa: E402

TFS = os.path.join(HERE, "..", "tools", "tfs")
CONFIG = ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
          '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
          '<PORT type="DIRECT" num="2" protocol="RTD" baud="19200"/>\r\n'
          '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
          '<PORT type="TCPIP" num="3003" protocol="RTD"/>\r\n'
          '<PORT type="UDPIP" num="3002" protocol="RTD"/>\r\n</CFG>\r\n')
PROBE_EVERY = 5.0    # seconds between probes
ANSWER_WAIT = 10.0   # a probe without an answer this long is an outage


def rtd_frame(payload, address=b"1"):
    body = address + b"0000000" + payload + b"\x04"
    return b"\x16" + body + (b"%02X" % (sum(body) & 0xFF)) + b"\x17"


def rtd_write(offset, text):
    """Command 004: text into the real-time data at offset."""
    return rtd_frame(b"\x01004" + b"x0" + b"%05d" % offset + b"\x02" + text)


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.errors = {}
        self.outages = []  # (what, start, seconds)

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def error(self, what, text):
        with self.lock:
            self.errors.setdefault(what, []).append(text)


def make_data(signfw, data):
    """A first start makes the card and the flash store and takes CONFIG.XML
    with the ports from a host; they are in force from the next start."""
    port = free_port()
    board = subprocess.Popen([signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                              "--port-map", "3001=%d" % port],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    c = connect_plr(port, time.monotonic() + 60)
    st = c.send_file("CONFIG.XML", CONFIG.encode())
    c.close()
    board.terminate()
    board.wait(timeout=60)
    if set(st) != {0}:
        raise SystemExit("CONFIG.XML refused: %s" % st)


def connect_plr(port, end):
    while time.monotonic() < end:
        try:
            return plr.Client("tcp:127.0.0.1:%d" % port)
        except OSError:
            time.sleep(0.2)
    raise OSError("no TCP 3001")


def files_load(ports, stats, stop):
    rng = random.Random(1)
    c = None
    n = 0
    while not stop.is_set():
        try:
            if c is None:
                c = connect_plr(ports["plr"], time.monotonic() + 30)
            n += 1
            name = "SOAK%d.BIN" % (n % 4)
            data = rng.randbytes(rng.randrange(1, 30000))
            st = c.send_file(name, data, block_size=rng.choice([246, 1024, 4096]))
            if set(st) != {0}:
                stats.error("files", "send %s: %s" % (name, st[:4]))
                continue
            got = c.retrieve_file(name)
            if got[0] != 0 or got[3] != data:
                stats.error("files", "%s read back %s, %d bytes of %d" % (name, got[0], len(got[3]), len(data)))
            stats.count("files")
            c.close()
            c = None
        except (OSError, LinkError, AttributeError, TypeError, IndexError, ValueError) as e:
            stats.error("files", repr(e))
            c = None
            time.sleep(1)


def udp_rtd_load(ports, stats, stop):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    n = 0
    while not stop.is_set():
        n += 1
        s.sendto(rtd_write(100 + n % 500, b"UDP %08d" % n), ("127.0.0.1", ports["udp"]))
        try:
            s.recv(4096)
            stats.count("udp replies")
        except OSError:
            stats.count("udp unanswered")
        time.sleep(0.005)
    s.close()


def tcp_rtd_load(ports, stats, stop):
    n = 0
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", ports["rtd"]), timeout=5)
            for _ in range(200):
                if stop.is_set():
                    break
                n += 1
                s.sendall(rtd_write(1000 + n % 500, b"TCP %08d" % n))
                s.recv(4096)
                stats.count("tcp rtd replies")
            s.close()
        except OSError as e:
            stats.error("tcp rtd", repr(e))
            time.sleep(1)


def can_load(ports, stats, stop):
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", ports["can"]), timeout=5)
            s.settimeout(0.01)
            while not stop.is_set():
                s.sendall(b"42181#0101010000000000\n42181#0901011500000000\n")
                stats.count("can frames", 2)
                try:
                    s.recv(65536)
                except socket.timeout:
                    pass
                time.sleep(0.004)
        except OSError as e:
            stats.error("can", repr(e))
            time.sleep(1)


def probe(ports, stats, stop, t0):
    down = {}
    status = bytes.fromhex("55 AA 01 00 13 ED")
    while not stop.is_set():
        for what in ("tcp 3001", "udp 3002"):
            start = time.monotonic()
            ok = False
            local = None
            try:
                if what == "tcp 3001":
                    c = plr.Client("tcp:127.0.0.1:%d" % ports["plr"])
                    c.send_raw(status)
                    ok = c.read_reply(ANSWER_WAIT) is not None
                    c.close()
                else:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.settimeout(ANSWER_WAIT)
                    s.sendto(rtd_write(19990, b""), ("127.0.0.1", ports["udp"]))
                    local = s.getsockname()[1]
                    ok = bool(s.recv(4096))
                    s.close()
            except OSError:
                ok = False
            took = time.monotonic() - start
            stats.count(what + " probes")
            with stats.lock:
                stats.counts[what + " slowest"] = max(stats.counts.get(what + " slowest", 0), took)
            if not ok and what not in down:
                down[what] = start
                print("%7.0f s: no answer on %s%s" % (start - t0, what, " (from port %d)" % local if local else ""),
                      flush=True)
            elif ok and what in down:
                since = down.pop(what)
                seconds = time.monotonic() - since
                stats.outages.append((what, since - t0, seconds))
                print("%7.0f s: %s answers again after %.0f s" % (time.monotonic() - t0, what, seconds), flush=True)
        stop.wait(PROBE_EVERY)
    for what, since in down.items():
        stats.outages.append((what, since - t0, time.monotonic() - since))


def board_figures(pid):
    fig = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("VmRSS:", "Threads:")):
                    k, v = line.split(":", 1)
                    fig[k] = int(v.split()[0])
        fig["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        pass
    return fig


def rss_slope(samples):
    """MB a minute, least squares over (seconds, kB) samples after the first
    minute; None with fewer than two."""
    pts = [(t / 60.0, kb / 1024.0) for t, kb in samples if t >= 60]
    if len(pts) < 2:
        return None
    mt = sum(t for t, _ in pts) / len(pts)
    mm = sum(m for _, m in pts) / len(pts)
    var = sum((t - mt) ** 2 for t, _ in pts)
    return sum((t - mt) * (m - mm) for t, m in pts) / var if var else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--signfw", default=os.path.join(HERE, "..", "build", "signfw"))
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--every", type=float, default=60, help="seconds between figures")
    ap.add_argument("--data", help="data folder (default: a fresh temporary one)")
    ap.add_argument("--net", help="the board's network (signfw --net; default: the board's own)")
    ap.add_argument("--pcap", help="the board's Ethernet frames to FILE (signfw --pcap)")
    a = ap.parse_args()
    data = a.data or tempfile.mkdtemp(prefix="signfw-soak-")
    os.makedirs(data, exist_ok=True)
    if not os.path.exists(os.path.join(data, "SDCARD.IMG")):
        make_data(a.signfw, data)
    ports = {"plr": free_port(), "udp": free_port(), "rtd": free_port(), "can": free_port()}
    log = open(os.path.join(data, "soak-board.log"), "wb")
    board = subprocess.Popen(
        [a.signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "stdio",
         "--can", "tcp:%d" % ports["can"],
         "--port-map", "3001=%d,3002=%d,3003=%d" % (ports["plr"], ports["udp"], ports["rtd"])]
        + (["--net", a.net] if a.net else []) + (["--pcap", a.pcap] if a.pcap else []),
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    stats = Stats()
    stop = threading.Event()
    t0 = time.monotonic()
    connect_plr(ports["plr"], t0 + 60).close()
    loads = [files_load, udp_rtd_load, tcp_rtd_load, can_load]
    threads = [threading.Thread(target=f, args=(ports, stats, stop), daemon=True) for f in loads]
    threads.append(threading.Thread(target=probe, args=(ports, stats, stop, t0), daemon=True))
    for t in threads:
        t.start()
    first = board_figures(board.pid)
    print("start: %s" % first, flush=True)
    peak = dict(first)
    rss = [(time.monotonic() - t0, first["VmRSS"])] if "VmRSS" in first else []
    end = t0 + a.minutes * 60
    while time.monotonic() < end and board.poll() is None:
        stop.wait(min(a.every, max(0, end - time.monotonic())))
        fig = board_figures(board.pid)
        if "VmRSS" in fig:
            rss.append((time.monotonic() - t0, fig["VmRSS"]))
        for k, v in fig.items():
            peak[k] = max(peak.get(k, 0), v)
        with stats.lock:
            counts = dict(stats.counts)
        print("%7.0f s: %s %s" % (time.monotonic() - t0, fig, {k: round(v, 2) for k, v in counts.items()}),
              flush=True)
    last = board_figures(board.pid)
    stopped = board.poll() is not None
    stop.set()
    for t in threads:
        t.join(30)
    board.terminate()
    try:
        board.wait(60)
    except subprocess.TimeoutExpired:
        board.kill()
    print("ran %.1f min; the board %s" % ((time.monotonic() - t0) / 60, "STOPPED" if stopped else "ran on"))
    print("board at start %s, at end %s, peak %s" % (first, last, peak))
    slope = rss_slope(rss)
    print("memory slope after the first minute: %s" % ("%.3f MB/min" % slope if slope is not None else "too few samples"))
    print("counts: %s" % {k: round(v, 2) for k, v in stats.counts.items()})
    print("outages (what, at s, seconds): %s" % ([(w, round(s), round(d)) for w, s, d in stats.outages] or "none"))
    for what, errs in stats.errors.items():
        print("%s: %d errors, first: %s" % (what, len(errs), errs[:3]))
    return 1 if stats.outages or stopped or stats.errors.get("files") else 0


if __name__ == "__main__":
    sys.exit(main())
