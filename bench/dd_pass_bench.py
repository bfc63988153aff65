#!/usr/bin/env python3
"""One data pass of the display-driver diagnostics over the factory layout
(one DD of 8 MLCs and 429 modules: 71 requests between the select and the
last deselect), with tools/ddsim on serial port 2's pseudo-terminal, at
115200 and at 19200 baud.

The dialogue is stop-and-wait: every character the board sends waits for its
echo, and a request's reply follows its checksum. So its line time is every
byte either way at ten bits a byte, one after the other. The pass is timed
from the first deselect's prompt to the last's, the bytes counted over the
same span; signfw runs its kernel on the wall clock, so that span is the
board's simulated time as well (it may run at most 20 ms ahead). The peer's
share is the time ddsim spent answering. Figures, not pass marks; the goal
(within 10 % of the line time plus the peer's answers) is printed beside.

Usage: dd_pass_bench.py SIGNFW [--passes N] [--baud RATE ...]"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim", "boot"))
from board_process import free_port, store_config  # noqa: E402

DDSIM = os.path.join(ROOT, "tools", "ddsim")
REQUESTS = 71
WAIT = 300.0  # seconds for boot and one pass; only a hung board reaches it


def config(baud):
    return ('<CFG>\r\n<ADDR sw="" ertd="1" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
            '<PORT type="DIRECT" num="1" protocol="Plr" baud="115200"/>\r\n'
            f'<PORT type="DIRECT" num="2" protocol="DD" baud="{baud}"/>\r\n</CFG>\r\n')


def commands(sim):
    """(text, received, sent, busy, stamp) of each command ddsim answers."""
    text = None
    for line in sim.stdout:
        if line.startswith("< "):
            text = line[2:].rstrip("\n")
        elif line.startswith("# ") and text is not None:
            rx, tx, busy, stamp = line[2:].split()
            yield text, int(rx), int(tx), float(busy), float(stamp)
            text = None


def passes(signfw, baud, count):
    """(seconds, bytes, peer seconds, requests) of `count` passes."""
    out = []
    with tempfile.TemporaryDirectory() as data:
        store_config(signfw, data, config(baud))
        board = subprocess.Popen(
            [signfw, "--data", data, "--uart0", "none", "--uart1", "pty", "--console", "none", "--card", "none",
             "--port-map", f"3001={free_port()}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        path = None
        for line in board.stdout:
            if line.startswith("UART 1: "):
                path = line[8:].strip()
                break
        sim = subprocess.Popen([sys.executable, DDSIM, "--port", path, "--counts"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        try:
            start, requests = None, 0
            deadline = time.monotonic() + WAIT * count
            for text, rx, tx, busy, stamp in commands(sim):
                if time.monotonic() > deadline:
                    raise RuntimeError("no whole pass in time")
                if text == "DS X":
                    if start and requests:
                        out.append((stamp - start[3], rx + tx - start[0] - start[1], busy - start[2], requests))
                        if len(out) == count:
                            break
                    start, requests = (rx, tx, busy, stamp), 0
                elif text.startswith("S "):
                    requests += 1
        finally:
            sim.terminate()
            sim.wait(timeout=60)
            board.terminate()
            board.communicate(timeout=60)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("signfw")
    p.add_argument("--passes", type=int, default=1, help="passes per rate (a minute apart once the DD answers)")
    p.add_argument("--baud", type=int, action="append", help="rates (default: 115200 and 19200)")
    args = p.parse_args()
    print("%8s %5s %9s %9s %9s %9s %7s  goal" % ("baud", "reqs", "bytes", "pass s", "line s", "peer s", "ratio"))
    for baud in args.baud or [115200, 19200]:
        for seconds, nbytes, peer, requests in passes(args.signfw, baud, args.passes):
            line = nbytes * 10 / baud
            ratio = seconds / (line + peer)
            print("%8d %5d %9d %9.3f %9.3f %9.3f %7.3f  <= 1.10 x (line + peer)%s" %
                  (baud, requests, nbytes, seconds, line, peer, ratio,
                   "" if requests == REQUESTS else f"  (expected {REQUESTS} requests)"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
