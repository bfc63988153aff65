#!/usr/bin/env python3
"""A simulated week of a sign running a schedule, in the board's own time:
signfw on a fresh data folder (--clock pty), its card holding a message, an
empty PLAYLIST.XML and a schedule (named in SYSTEM.XML, so it runs from the
start) that puts the message in the playlist from 08:00 to 17:59 each day and
takes it out again for the rest. The clock is moved on half an hour at a
time; between the halves of each hour the face (face.png) is looked at: lit
in the hours the schedule holds, dark in the others, or the bench fails, so
the figures are those of the sign really showing its message.

Prints simulated seconds per wall second overall and for the hours with and
without the message, and the CPU seconds the board used in each. The hours
are the board's: its clock starts at the host's (run with TZ=UTC) and the
factory configuration keeps it on GMT, without summer time.

Usage: week_bench.py SIGNFW [--days N] [--chunk SECONDS]"""
import argparse
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import tty
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "boot"))
from board_process import STARTUP, STEPS, WAIT, advance_clock, clock_line, free_port, seed_data  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tests", "display"))
from message_boot_test import png_rows  # noqa: E402

CARD_OFFSET = 119296  # the partition's first byte in SDCARD.IMG
BOOT_LIMIT = 60.0     # board seconds a start may take at most
SETTLE = 10.0         # board seconds after it for the first start's card writes
SHOWN_FROM, SHOWN_TO = 8, 17  # the schedule's hours (both whole hours shown)
MESSAGE = "WEEK.Z5M"
SCHEDULE = "WEEK.Z5S"
CARD_FILES = {
    MESSAGE: '<MS><FR ht="36000"><WD>Scheduled<BR/>message</WD></FR></MS>',
    "PLAYLIST.XML": "<PL>\r\n</PL>",
    # The dates are given: an entry without them never holds.
    SCHEDULE: ("<SCH>\r\n<ENT own=\"0\">\r\n"
               "<TIME srtt=\"%02d:00\" stpt=\"%02d:59\" srtd=\"01/01/20\" stpd=\"12/31/99\" dow=\"0x7f\" dom=\"0xffffffff\" moy=\"0xfff\"/>\r\n"
               "<MS ms=\"%s\" apr=\"APP\" mpr=\"NORMAL\" nrt=\"0\" opt=\"0\" exp=\"0\" rot=\"0\"/>\r\n"
               "</ENT>\r\n</SCH>") % (SHOWN_FROM, SHOWN_TO, MESSAGE),
    "SYSTEM.XML": '<SYS>\r\n<SCH name="%s"/>\r\n</SYS>' % SCHEDULE,
}


def lit_pixels(data):
    """Lit pixels of face.png, leaving out the last two columns (the
    heartbeat's); 0 when there is no face yet."""
    path = os.path.join(data, "face.png")
    for _ in range(20):  # replaced in one step: a read only fails while it is renamed
        try:
            rows = png_rows(path)
            break
        except (OSError, zlib.error, struct.error):
            time.sleep(0.05)
    else:
        return 0
    return sum(1 for r in rows for x in range(len(r) // 3 - 2) if any(r[x * 3:x * 3 + 3]))


def cpu_seconds(pid):
    """User and system CPU seconds the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sign:
    """signfw on `data` with its clock on a pseudo-terminal."""

    def __init__(self, signfw, data):
        env = dict(os.environ, TZ="UTC")  # the board's clock starts at the host's time, in its zone
        # The face as the firmware sent it (--face frame), whatever the
        # dimming makes of it: lit or dark is what is looked at.
        self.proc = subprocess.Popen(
            [signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "stdio", "--clock", "pty", "--face", "frame",
             "--port-map", "3001=%d" % free_port()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=data, env=env)
        # The board's clock starts within this second (the monitor reads the host's at power-on).
        self.epoch = int(time.time())
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.text, self.clock = "", None
        deadline = time.monotonic() + WAIT
        while self.clock is None:
            if time.monotonic() > deadline:
                raise RuntimeError("signfw gave no clock")
            self.read(1)
            m = re.search(r"Clock: (\S+)\n", self.text)
            if m:
                self.clock = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
                tty.setraw(self.clock)
                self.text = self.text[m.end():]

    def read(self, wait):
        ready, _, _ = select.select([self.proc.stdout], [], [], wait)
        if ready:
            self.text += (self.proc.stdout.read() or b"").decode("latin-1")
            self.text = self.text[-100000:]

    def started(self):
        at = self.text.find(STARTUP)
        return at >= 0 and re.match(r"\.{%d}\r?\n" % STEPS, self.text[at + len(STARTUP):]) is not None

    def boot(self):
        """Moves the clock on until the start-up line ends: the board time."""
        now = 0.0
        while not self.started():
            if now > BOOT_LIMIT:
                raise RuntimeError("no start-up within %g board seconds:\n%s" % (BOOT_LIMIT, self.text[-2000:]))
            now = advance_clock(self.clock, 0.5)
            self.read(0)
        return now

    def advance(self, seconds):
        # A long stretch takes long in host time: the answer may be minutes away.
        now = advance_clock(self.clock, seconds, wait=max(WAIT, seconds))
        self.read(0)
        return now

    def stop(self):
        if self.clock is not None:
            os.close(self.clock)
        self.proc.terminate()
        try:
            self.proc.wait(WAIT)
        finally:
            self.proc.stdout.close()


def mcopy(data, name, content):
    host = os.path.join(data, "..", "upload", name)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(content.encode())
    subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (os.path.join(data, "SDCARD.IMG"), CARD_OFFSET), host,
                    "::" + name], check=True, timeout=30, capture_output=True)


def mdir(data):
    """The card's root directory, long names included."""
    return subprocess.run(["mdir", "-a", "-i", "%s@@%d" % (os.path.join(data, "SDCARD.IMG"), CARD_OFFSET), "::"],
                          check=True, timeout=30, capture_output=True, text=True).stdout


def shown_hour(hour):
    return SHOWN_FROM <= hour <= SHOWN_TO


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("signfw")
    ap.add_argument("--days", type=float, default=7.0)
    ap.add_argument("--chunk", type=float, default=1800.0, help="board seconds per advance (divides an hour)")
    args = ap.parse_args()
    if 3600 % args.chunk or args.chunk < 60:
        sys.exit("--chunk must divide an hour into whole parts of a minute or more")
    signfw = os.path.abspath(args.signfw)
    tmp = tempfile.mkdtemp(prefix="signfw-week-")
    data = seed_data(os.path.join(tmp, "data"))
    sign = None
    try:
        # A first start makes the card image; the files go on it with the board
        # stopped. It runs on until its card writes are done: stopped at the
        # start-up line it may leave SYSTEM.XML's replacement half made, which
        # the next start finishes over the copy put there meanwhile (then no
        # schedule runs).
        sign = Sign(signfw, data)
        sign.boot()
        sign.advance(SETTLE)
        sign.stop()
        sign = None
        leftover = [line for line in mdir(data).splitlines() if "~" in line]
        if leftover:
            raise RuntimeError("the first start left unfinished card files: %s" % leftover)
        for name, content in CARD_FILES.items():
            mcopy(data, name, content)

        sign = Sign(signfw, data)
        booted = sign.boot()
        # On to the next whole board hour, so each chunk lies inside one hour.
        now = sign.advance(3600 - (sign.epoch + booted) % 3600)
        hours = int(args.days * 24)
        print("%d board hours from %s UTC (the message shown %02d:00-%02d:59)" %
              (hours, time.strftime("%a %H:%M", time.gmtime(sign.epoch + now)), SHOWN_FROM, SHOWN_TO))
        totals = {True: [0.0, 0.0, 0.0], False: [0.0, 0.0, 0.0]}  # shown: [board s, wall s, CPU s]
        parts = int(3600 // args.chunk)
        for _ in range(hours):
            hour = time.gmtime(sign.epoch + now + 1).tm_hour
            shown = shown_hour(hour)
            for part in range(parts):
                wall0, cpu0 = time.monotonic(), cpu_seconds(sign.proc.pid)
                before = now
                now = sign.advance(args.chunk)
                t = totals[shown]
                t[0] += now - before
                t[1] += time.monotonic() - wall0
                t[2] += cpu_seconds(sign.proc.pid) - cpu0
                if part == parts // 2 - 1 or parts == 1:
                    # Mid-hour (past the schedule's check): the face says what the sign shows.
                    lit = lit_pixels(data)
                    if shown != (lit > 0):
                        raise RuntimeError("at %s the face has %d pixels lit; the schedule %s" %
                                           (time.strftime("%a %H:%M:%S", time.gmtime(sign.epoch + now)), lit,
                                            "holds" if shown else "does not hold"))
        clock_line(sign.clock, b"time\n")

        def line(what, t):
            print("  %-24s %7.0f board s in %7.1f wall s (%7.1f CPU s): %6.1f board s per wall s" %
                  (what, t[0], t[1], t[2], t[0] / t[1] if t[1] else 0.0))

        line("hours with the message", totals[True])
        line("hours without", totals[False])
        line("overall", [a + b for a, b in zip(totals[True], totals[False])])
        week = [a + b for a, b in zip(totals[True], totals[False])]
        print("  a week at this rate: %.1f wall minutes" % (7 * 86400 / (week[0] / week[1]) / 60))
        return 0
    finally:
        if sign is not None:
            sign.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
