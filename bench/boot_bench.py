#!/usr/bin/env python3
"""Boot time in the board's own time: signfw started on a data folder, its
clock moved on in small steps (--clock pty, "advance"), and the board's time
noted when each piece of its start-up output first shows. So the figures are
the board's simulated seconds, the same on a loaded host as on an idle one,
to within one step; a board on the wall clock takes as long in host time.

Four cases: a fresh (empty) data folder or one a previous start has made,
each with the simulated card and with --card none. The trace of each case
lists every output line and each step of the start-up line (its dots) with
the time it showed, and the time from the one before; the summary gives the
median over the boots of the time to the end of the start-up line (the
heartbeat starts then), and of the card blocks written by then (the card
model's count, SIGNFW_CARD_KILL_FILE armed with a count never reached).

Usage: boot_bench.py SIGNFW [--boots N] [--step SECONDS] [--case NAME ...]"""
import argparse
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "boot"))
from board_process import STARTUP, STEPS, WAIT, advance_clock, free_port  # noqa: E402

CASES = {  # name: (signfw options, whether a first start made the folder)
    "fresh-card": ((), False),
    "fresh-nocard": (("--card", "none"), False),
    "existing-card": ((), True),
    "existing-nocard": (("--card", "none"), True),
}
LIMIT = 30.0  # board seconds a start may take at most
# What the start-up has done when each dot of its line shows.
STEP_NAMES = (
    "configuration read",
    "display set up (video input: its EEPROM read, programmed where it differs)",
    "file system ready",
    "card set up and mounted (every card command waits its settle time), RESET logged",
    "card and flash files synchronised, SYSTEM.XML read",
    "status configuration",
    "playlist read",
    "peripherals",
    "schedules",
    "communications (modem check on serial port 0)",
    "diagnostics database",
    "STATUS.XML written",
    "DIAGNOSTICS.XML written",
    "DIRECTORY.XML written",
)


NEVER = 1 << 40  # card blocks: the kill file's count, never reached


def start(signfw, data, options, counter):
    with open(counter, "w") as f:
        f.write("%d\n" % NEVER)
    proc = subprocess.Popen(
        [signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "stdio", "--clock", "pty",
         "--port-map", "3001=%d" % free_port(), *options],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        env=dict(os.environ, SIGNFW_CARD_KILL_FILE=counter))
    os.set_blocking(proc.stdout.fileno(), False)
    return proc


def read_some(proc, wait):
    ready, _, _ = select.select([proc.stdout], [], [], wait)
    return (proc.stdout.read() or b"") if ready else b""


def blocks_written(counter):
    """Card blocks written since the start (none: the file is not there)."""
    try:
        with open(counter + ".written") as f:
            return int(f.read())
    except (OSError, ValueError):
        return 0


def boot(signfw, data, options, step):
    """[(board seconds, what showed)] up to the start-up line's end, the card
    blocks written by then and the host seconds it took."""
    began = time.monotonic()
    counter = data + ".blocks"
    proc = start(signfw, data, options, counter)
    text, clock = "", None
    try:
        while clock is None:
            chunk = read_some(proc, WAIT)
            if not chunk:
                raise RuntimeError("signfw gave no clock")
            text += chunk.decode("latin-1")
            m = re.search(r"Clock: (\S+)\n", text)
            if m:
                clock = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
                tty.setraw(clock)
                text = text[m.end():]
        events, line, dots, now = [], "", 0, 0.0
        while now < LIMIT:
            now = advance_clock(clock, step)
            text += read_some(proc, 0).decode("latin-1")
            while text:
                c, text = text[0], text[1:]
                if c == "\n":
                    if line.strip():
                        events.append((now, line.strip()))
                    if STARTUP in line and dots >= STEPS:
                        return events, blocks_written(counter), time.monotonic() - began
                    line = ""
                    continue
                line += c
                if STARTUP in line and c == ".":
                    dots += 1
                    name = STEP_NAMES[dots - 1] if dots <= len(STEP_NAMES) else ""
                    events.append((now, "step %d: %s" % (dots, name)))
        raise RuntimeError("no start-up within %g board seconds" % LIMIT)
    finally:
        if clock is not None:
            os.close(clock)
        proc.terminate()
        proc.wait(WAIT)
        proc.stdout.close()
        for name in (counter, counter + ".written"):
            if os.path.exists(name):
                os.remove(name)


def run_case(signfw, name, boots, step):
    options, existing = CASES[name]
    totals, blocks, walls, trace = [], [], [], None
    for _ in range(boots):
        data = tempfile.mkdtemp(prefix="signfw-boot-")
        try:
            if existing:
                boot(signfw, data, options, step)
            events, written, wall = boot(signfw, data, options, step)
        finally:
            shutil.rmtree(data, ignore_errors=True)
        totals.append(events[-1][0])
        blocks.append(written)
        walls.append(wall)
        trace = trace or events
    return totals, blocks, walls, trace


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("signfw")
    ap.add_argument("--boots", type=int, default=5)
    ap.add_argument("--step", type=float, default=0.01, help="board seconds per advance (the resolution)")
    ap.add_argument("--case", action="append", choices=sorted(CASES))
    args = ap.parse_args()
    summary = []
    for name in args.case or list(CASES):
        totals, blocks, walls, trace = run_case(args.signfw, name, args.boots, args.step)
        print("== %s: trace of one boot (board seconds, since the previous)" % name)
        before = 0.0
        for at, what in trace:
            print("  %7.2f  +%5.2f  %s" % (at, at - before, what[:100]))
            before = at
        summary.append((name, statistics.median(totals), min(totals), max(totals), statistics.median(blocks),
                        statistics.median(walls)))
    print("== start-up line ended: board seconds, median of %d boots [min, max]; card blocks written by then"
          " (median); host seconds (median)" % args.boots)
    for name, med, lo, hi, written, wall in summary:
        print("  %-16s %6.2f  [%.2f, %.2f]  blocks %4d  host %.2f" % (name, med, lo, hi, written, wall))
    return 0


if __name__ == "__main__":
    sys.exit(main())
