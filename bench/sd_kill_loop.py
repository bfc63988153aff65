#!/usr/bin/env python3
"""Kills signfw with SIGKILL at random moments while hosts write to its card,
and judges the card after every kill with fsck.fat -n (read-only).

Each round starts signfw on one data folder (its card image SDCARD.IMG kept
from round to round), lets a host on TCP 3001 send CONFIG.XML (the board's
own, padded to a new length each time) and files of its own (in the root
and in a folder) one after the other, and kills the board after a random
time: in 15% of the rounds during the start-up (when the card's copy of
CONFIG.XML is brought in step with flash), in 25% within 80 ms of the last
block of a file (while it is written to the card), in 20% at any moment, and
in 40% exactly at a chosen card block write (SIGNFW_CARD_WRITES_BEFORE_KILL:
the simulated card kills the process there, in the middle of a multi-block
write too), else, when fewer blocks get written, at any moment. The partition is then copied out of the image and checked; the files
the host sent must read back whole as one of the versions sent (the old or
the new one), never cut or mixed.

    bench/sd_kill_loop.py [--signfw build/signfw] [--rounds 300] [--seed 1]
                          [--keep DIR]

Prints one line per round and a summary; exits 1 when fsck found damage (a
free or shared cluster in a file, a wrong chain length, a broken entry...)
or a file was not one of its versions. A cut between two of the file
system's writes may leave lost clusters or the second FAT copy a step behind
the first: fsck.fat reports those too (and so exits 1), the next mount mends
them, and they are counted apart; after the last round one more start and
stop must leave the card fsck.fat -n clean. Not a CI test: a run of hundreds of
rounds takes a quarter of an hour or more."""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "comms"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "boot"))
import plr_client as plr  # noqa: E402
import board_process  # noqa: E402

PARTITION_OFFSET = 233 * 512  # the default card's partition, in SDCARD.IMG
FSCK = shutil.which("fsck.fat") or "/usr/sbin/fsck.fat"


def host_files(rng, n):
    """The n-th version of each file the host sends: name -> bytes."""
    def body(tag, size):
        line = ("%s version %d " % (tag, n)).encode()
        return (line * (size // len(line) + 1))[:size]
    return {
        "KILLTEST.BIN": body("root", rng.randrange(1, 70000)),
        "KILLDIR\\PART.BIN": body("folder", rng.randrange(1, 30000)),
    }


class Host(threading.Thread):
    """Sends CONFIG.XML and the host's files until the board goes."""

    def __init__(self, port, config, rng, versions, start_version, commit_of=None):
        super().__init__(daemon=True)
        self.port, self.config, self.rng, self.versions = port, config, rng, versions
        self.version = start_version
        self.sent = 0
        self.started_writing = threading.Event()
        self.client = None
        # The n-th file's last block sets committing as it goes: its commit
        # (the card writes) follows at once.
        self.commit_of = commit_of
        self.committing = threading.Event()

    def send(self, c, name, data):
        last = self.sent == self.commit_of
        blocks = max(1, (len(data) + 4095) // 4096)
        st = c.send_file(name, data, block_size=4096, stop_after=blocks - 1 if last else None)
        if last and st and set(st) == {0}:
            self.committing.set()
            part = data[(blocks - 1) * 4096:]
            st.append(c.ext(bytes([0x80, 5, 0]) + struct.pack("<I", blocks) + b"\0\0" + part)[2])
        return st

    def run(self):
        try:
            c = self.client = connect(self.port)
        except OSError:
            self.started_writing.set()
            return
        try:
            while True:
                self.version += 1
                padded = self.config + b"\r\n" * self.rng.randrange(0, 400)
                files = {"CONFIG.XML": padded}
                files.update(host_files(self.rng, self.version))
                for name, data in files.items():
                    # A version counts as sent (one the card may hold) from its first block on.
                    self.versions.setdefault(name, set()).add(data)
                    self.started_writing.set()
                    st = self.send(c, name, data)
                    if st and set(st) == {0}:
                        self.sent += 1
        except (OSError, ValueError, AttributeError, TypeError, IndexError, struct.error):
            pass
        finally:
            self.started_writing.set()
            try:
                c.close()
            except OSError:
                pass


def connect(port, timeout=30):
    """The board's TCP 3001 once it listens; reading after the board went
    raises instead of waiting out the reply's time."""
    end = time.monotonic() + timeout
    while True:
        try:
            c = plr.Client("tcp:127.0.0.1:%d" % port)
            read = c.port.read

            def read_or_raise(n, timeout=0.05):
                got = read(n, timeout)
                if c.port.closed_by_peer:
                    raise ConnectionResetError("the board went")
                return got
            c.port.read = read_or_raise
            return c
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def read_card_file(part, name):
    path = "::" + name.replace("\\", "/")
    p = subprocess.run(["mtype", "-i", part, path], capture_output=True)
    if p.returncode != 0:
        return None
    # The board never serves its passwords and puts the stored ones back
    # into a CONFIG.XML sent without them: compare without them.
    return re.sub(rb' pswrd="[^"]*"', b"", p.stdout) if name == "CONFIG.XML" else p.stdout


def check_card(image, work):
    """fsck.fat -n's exit status and output on the partition of the image."""
    part = os.path.join(work, "part.img")
    # Sparse: the card is mostly empty, and a full copy each round would
    # write half a gigabyte.
    with open(image, "rb") as src, open(part, "wb") as dst:
        src.seek(PARTITION_OFFSET)
        while True:
            chunk = src.read(1 << 20)
            if not chunk:
                break
            if chunk.count(0) == len(chunk):
                dst.seek(len(chunk), os.SEEK_CUR)
            else:
                dst.write(chunk)
        dst.truncate()
    p = subprocess.run([FSCK, "-n", part], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr, part


# What a power cut between two of the file system's own writes leaves by
# design, which the next mount mends: clusters allocated but not yet
# reached from an entry (lost), and the second FAT copy a step behind the
# first. Anything else fsck.fat says is damage.
BENIGN = ("fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact", "Using first FAT",
          "Leaving filesystem unchanged", "Free cluster summary wrong", "Checking", "Starting check")


def damage(out):
    """The lines of fsck.fat's output that are no lost clusters or lagging FAT copy."""
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    return [l for l in lines if not l.startswith(BENIGN) and not l.endswith(" clusters")
            and "files, " not in l and not l.startswith("  Using first")]


def fetch_config(signfw, data):
    port = board_process.free_port()
    b = board_process.Board(signfw, data, "--port-map", "3001=%d" % port)
    if not b.started():
        raise SystemExit("signfw did not start: " + b.text[-2000:])
    c = connect(port)
    st, _, _, config = c.retrieve_file("CONFIG.XML")
    c.close()
    b.stop()
    if st != 0:
        raise SystemExit("no CONFIG.XML from the board")
    # Sent back as served (empty addresses are taken): an address of its
    # own, such as 127.0.0.1, leaves the board closing every later host
    # connection, and the rounds after the first would send nothing.
    return config.rstrip(b"\r\n")


TFS = os.path.join(HERE, "..", "tools", "tfs")


def flash_config(data):
    """Flash's CONFIG.XML as the cut left it: "whole" (its checksum holds),
    "absent" or "damaged"; a change the board had not finished (its journal)
    is the next start's to apply."""
    p = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "CONFIG.XML", "-"],
                       capture_output=True, text=True)
    if p.returncode == 0:
        return "whole"
    return "absent" if "no file" in p.stderr else "damaged"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--signfw", default=os.path.join(HERE, "..", "build", "signfw"))
    ap.add_argument("--rounds", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="keep the data folder here")
    ap.add_argument("--max-delay", type=float, default=4.0, help="seconds of writing before the kill, at most")
    ap.add_argument("--max-writes", type=int, default=250,
                    help="card blocks written before the kill, at most, in the rounds that choose one")
    a = ap.parse_args()
    if not os.path.exists(FSCK):
        raise SystemExit("fsck.fat is not installed (dosfstools)")
    rng = random.Random(a.seed)
    data = a.keep or tempfile.mkdtemp(prefix="signfw-kill-")
    os.makedirs(data, exist_ok=True)
    work = tempfile.mkdtemp(prefix="signfw-kill-work-")
    image = os.path.join(data, "SDCARD.IMG")
    config = fetch_config(a.signfw, data)
    # What the card holds before the first kill counts as a version too.
    versions = {}
    _, _, part = check_card(image, work)
    for name in ["CONFIG.XML"] + list(host_files(random.Random(0), 0)):
        got = read_card_file(part, name)
        if got is not None:
            versions.setdefault(name, set()).add(got)
    version = 0
    bad_fsck = bad_files = kills = completed = at_write = benign = 0
    card_config, flash_states = {}, {}
    first_bad = None
    t0 = time.monotonic()
    for r in range(1, a.rounds + 1):
        port = board_process.free_port()
        mode = rng.random()
        # A power cut at a chosen card write: the board kills itself there.
        os.environ.pop("SIGNFW_CARD_WRITES_BEFORE_KILL", None)
        if mode >= 0.6:
            os.environ["SIGNFW_CARD_WRITES_BEFORE_KILL"] = str(rng.randrange(0, a.max_writes))
        b = board_process.Board(a.signfw, data, "--port-map", "3001=%d" % port)
        if mode < 0.15:
            # In the start-up: the card and flash copies are brought in step then.
            time.sleep(rng.uniform(0, 2.0))
            b.proc.kill()
            b.proc.wait()
            kills += 1
            b.proc.stdout.close()
            b.proc.stderr.close()
            host = None
        elif not b.started():
            if b.proc.poll() is not None and "SIGNFW_CARD_WRITES_BEFORE_KILL" in os.environ:
                kills += 1  # it went at its card write during the start-up
                at_write += 1
                b.proc.stdout.close()
                b.proc.stderr.close()
                host = None
            else:
                print("round %d: the board did not start" % r)
                b.proc.kill()
                b.proc.wait()
                bad_files += 1
                continue
        else:
            commit_of = rng.randrange(0, 3) if mode < 0.4 else None
            host = Host(port, config, rng, versions, version, commit_of)
        if host:
            host.start()
            host.started_writing.wait(30)
            if host.commit_of is not None:
                host.committing.wait(30)
                time.sleep(rng.uniform(0, 0.08))
            elif "SIGNFW_CARD_WRITES_BEFORE_KILL" in os.environ:
                try:
                    b.proc.wait(a.max_delay)
                    at_write += 1
                except subprocess.TimeoutExpired:
                    pass
            else:
                time.sleep(rng.uniform(0, a.max_delay))
            b.proc.kill()
            b.proc.wait()
            kills += 1
            if host.client:
                try:
                    host.client.port.sock.shutdown(2)
                except OSError:
                    pass
            host.join(30)
            version = host.version
            completed += host.sent
            b.proc.stdout.close()
            b.proc.stderr.close()
        whole = host.sent if host else 0
        rc, out, part = check_card(image, work)
        problems, notes = [], []
        if rc != 0:
            hurt = damage(out)
            if hurt:
                bad_fsck += 1
                problems.append("fsck %d, DAMAGE: %s" % (rc, " | ".join(hurt[:6])))
            else:
                benign += 1
                notes.append("fsck %d: %s" % (rc, " | ".join(out.strip().splitlines()[1:4])))
        got = read_card_file(part, "CONFIG.XML")
        state = "absent" if got is None else "a version sent" if got in versions.get("CONFIG.XML", ()) else "other"
        card_config[state] = card_config.get(state, 0) + 1
        state = flash_config(data)
        flash_states[state] = flash_states.get(state, 0) + 1
        for name, sent in versions.items():
            got = read_card_file(part, name)
            if got is not None and got not in sent:
                problems.append("%s holds %d bytes that are no version sent" % (name, len(got)))
        if any(p.startswith(n) for p in problems for n in versions):
            bad_files += 1
        print("round %d: %d files sent whole, %s" % (r, whole, "; ".join(problems + notes) or "fsck clean"),
              flush=True)
        if problems and first_bad is None:
            first_bad = r
            shutil.copy(image, os.path.join(work, "SDCARD-round%d.IMG" % r))
    print("%d kills (%d of them at a chosen card write) in %.0f s, %d files sent whole; fsck.fat -n clean after %d, "
          "only lost clusters or a lagging second FAT after %d, damage after %d; files not a version sent after %d"
          % (kills, at_write, time.monotonic() - t0, completed, kills - benign - bad_fsck, benign, bad_fsck,
             bad_files))
    print("CONFIG.XML right after the kills: on the card %s; in flash %s" % (
        ", ".join("%s %d" % kv for kv in sorted(card_config.items())),
        ", ".join("%s %d" % kv for kv in sorted(flash_states.items()))))
    # The lost clusters and a lagging FAT copy are the mount's to mend: one
    # start and stop, and fsck.fat must find the card clean.
    b = board_process.Board(a.signfw, data, "--port-map", "3001=%d" % board_process.free_port())
    started = b.started()
    b.stop()
    rc, out, _ = check_card(image, work)
    mended = started and rc == 0
    print("after one more start and stop: %s" % ("fsck.fat -n clean" if mended else "NOT CLEAN: " + out.strip()))
    if first_bad:
        print("the card after round %d is kept in %s" % (first_bad, work))
    else:
        shutil.rmtree(work, ignore_errors=True)
    if not a.keep:
        shutil.rmtree(data, ignore_errors=True)
    return 1 if bad_fsck or bad_files or not mended else 0


if __name__ == "__main__":
    sys.exit(main())
