"""The signfw binary run as a child process, for black-box tests: started on a
data folder, read until its start-up line ends, stopped with SIGTERM. Every
wait is bounded."""
import fcntl
import os
import random
import re
import select
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import tty

STARTUP = "Executing QB20139"
STEPS = 14
WAIT = 60  # seconds any one wait may take at most
# The video input's EEPROM (edid.bin) as signfw's first start on an empty
# data folder leaves it, made by one such start when signfw is built
# (first_boot_edid.py; the tests' CMakeLists.txt names it here).
EDID_SEED = os.environ.get("SIGNFW_EDID_SEED", "")


# Ports handed out by free_port stay reserved for this process: a lock on one
# byte of a shared file (the C++ tests' free_port takes the same locks), which
# the kernel drops when the process ends, however it ends.
_PORT_LOCK_FILE = "/tmp/signfw-test-ports.lock"
_PORT_FIRST, _PORT_LAST = 20000, 32000  # below the host's ephemeral range
_port_lock_fd = None
_ports_taken = set()


def _bindable(port, kind):
    with socket.socket(socket.AF_INET, kind) as sock:
        try:
            sock.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def _reserve(port):
    global _port_lock_fd
    if _port_lock_fd is None:
        _port_lock_fd = os.open(_PORT_LOCK_FILE, os.O_RDWR | os.O_CREAT, 0o666)
    if port in _ports_taken:
        return False
    try:
        fcntl.lockf(_port_lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, port, os.SEEK_SET)
    except OSError:
        return False
    _ports_taken.add(port)
    return True


def free_port():
    """A host port nobody holds now and no other test process has been given:
    a board's TCP 3001 is mapped there, so boards of tests that run at once do
    not contend for one port. Taken below the ephemeral range, so that no
    outgoing connection (of a board or a client) can be given it meanwhile."""
    span = _PORT_LAST - _PORT_FIRST
    start = random.randrange(span)
    for i in range(span):
        port = _PORT_FIRST + (start + i) % span
        if _reserve(port) and all(_bindable(port, kind) for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM)):
            return port
    raise RuntimeError("no free host port left for a test")


def clock_line(clock, line, wait=WAIT):
    """The board's time in seconds after its clock (--clock pty|tcp:PORT) did
    what `line` says (b"time\n", b"advance 2.5\n"); `clock` is the
    pseudo-terminal's descriptor or a socket joined to the TCP clock."""
    if isinstance(clock, socket.socket):
        clock.sendall(line)
        read = lambda: clock.recv(100)  # noqa: E731
    else:
        os.write(clock, line)
        read = lambda: os.read(clock, 100)  # noqa: E731
    answer, deadline = b"", time.monotonic() + wait
    while not answer.endswith(b"\n"):
        left = deadline - time.monotonic()
        with selectors.DefaultSelector() as sel:
            sel.register(clock, selectors.EVENT_READ)
            if left <= 0 or not sel.select(left):
                raise AssertionError("the clock did not answer: %r" % answer)
        answer += read()
    words = answer.split()
    if len(words) != 2 or words[0] != b"at":
        raise AssertionError("the clock answered %r" % answer)
    return float(words[1])


def advance_clock(clock, seconds, wait=WAIT):
    """Moves the board's clock `seconds` on: the board's time after it."""
    return clock_line(clock, b"advance %s\n" % ("%.6f" % seconds).rstrip("0").rstrip(".").encode(), wait)


def open_clock(path):
    """The clock's pseudo-terminal (--clock pty: the path of the board's
    "Clock: " line), raw, for clock_line and advance_clock."""
    clock = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(clock)
    return clock


def named(lines, *names):
    """What the board names at its start on lines "NAME: PATH" ("UART 0",
    "UART 1", "Clock"), read off `lines` (its standard output as text) until
    each of `names` has come: {name: path}."""
    got = {}
    for line in lines:
        name, colon, path = line.partition(": ")
        if colon and name in names:
            got[name] = path.strip()
            if len(got) == len(names):
                return got
    raise AssertionError("the board did not name %s" % ", ".join(n for n in names if n not in got))


def seed_data(path):
    """Makes the data folder `path` if it is missing and gives it edid.bin as
    a first start programs it (EDID_SEED), when there is one and the folder
    has none: the board then starts as on its second start, without the
    EEPROM's 128 writes of 15 ms each. Without EDID_SEED (a test run by hand)
    the board programs it itself. Returns `path`."""
    os.makedirs(path, exist_ok=True)
    edid = os.path.join(path, "edid.bin")
    if EDID_SEED and os.path.isfile(EDID_SEED) and not os.path.exists(edid):
        shutil.copyfile(EDID_SEED, edid)
    return path


CARD_OFFSET = 119296  # the partition's first byte in SDCARD.IMG


def fsck_card(card):
    """fsck.fat -n of the card image's partition, which it is given on its own
    (fsck.fat takes no offset); the copy keeps the image's holes, so a mostly
    empty 512 MB card costs little to copy."""
    part = card + ".part"
    try:
        with open(card, "rb") as src, open(part, "wb") as dst:
            src.seek(CARD_OFFSET)
            while chunk := src.read(1 << 22):
                if chunk.count(0) == len(chunk):
                    dst.seek(len(chunk), os.SEEK_CUR)
                else:
                    dst.write(chunk)
            dst.truncate()
        return subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
    finally:
        os.remove(part)


class DataFolder(tempfile.TemporaryDirectory):
    """A fresh temporary data folder, its EEPROM programmed (seed_data); the
    first start's own programming is edid_signfw_test.py's."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        seed_data(self.name)


def store_config(signfw, data, config):
    """A data folder whose flash holds CONFIG.XML (bytes or text): a first
    start makes the flash image, then tools/tfs adds the file to it."""
    board = subprocess.Popen([signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
                              "--card", "none", "--port-map", f"3001={free_port()}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT
    while not os.path.exists(os.path.join(data, "tfs.img")) and time.monotonic() < deadline:
        time.sleep(0.1)
    board.terminate()
    board.wait(timeout=WAIT)
    path = os.path.join(data, "CONFIG.XML.in")
    with open(path, "wb") as f:
        f.write(config.encode() if isinstance(config, str) else config)
    tfs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "tfs")
    subprocess.run(["python3", tfs, "add", "--name", "CONFIG.XML", os.path.join(data, "tfs.img"), path],
                   check=True, stdout=subprocess.DEVNULL)


def store_file(data, name, content, packed=False):
    """Adds `name` (bytes, or text written as it is) to the flash of the data
    folder `data`, with tools/tfs; packed: stored compressed (--flags c)."""
    path = os.path.join(data, name + ".in")
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    tfs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "tfs")
    subprocess.run(["python3", tfs, "add", *(["--flags", "c"] if packed else []), "--name", name,
                    os.path.join(data, "tfs.img"), path], check=True, stdout=subprocess.DEVNULL)


def startup_ended(text, times=1):
    """Whether the start-up line ended `times` times in `text`: its dots,
    then the line end. The card synchronisation's lines (which name files,
    dots and all) come between the dots and are left out."""
    text = re.sub(r"SDCard[^\n]*\n", "", text)
    at = 0
    for _ in range(times):
        at = text.find(STARTUP, at)
        if at < 0:
            return False
        at += len(STARTUP)
        dots = 0
        while at < len(text) and dots < STEPS:
            dots += text[at] == "."
            at += 1
        if dots < STEPS or "\n" not in text[at:at + 2]:
            return False
    return True


class Board:
    def __init__(self, signfw, data, *options):
        self.text = ""
        # The TCP server's port goes to a free host port unless the test maps it.
        if "--port-map" not in options:
            options = (*options, "--port-map", "3001=%d" % free_port())
        self.proc = subprocess.Popen(
            [signfw, "--data", data, "--uart0", "none", "--uart1", "none", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(self.proc.stdout.fileno(), False)

    def read_until(self, done, timeout=WAIT):
        """Reads standard output until done(text) holds; False when the
        process ends or the time runs out first."""
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        end = time.monotonic() + timeout
        while not done(self.text):
            left = end - time.monotonic()
            if left <= 0 or not sel.select(left):
                return False
            chunk = self.proc.stdout.read()
            if not chunk:
                return done(self.text)
            self.text += chunk.decode("latin-1")
        return True

    def started(self, times=1, timeout=WAIT):
        """The start-up line has ended `times` times (restarts run again),
        within `timeout` seconds."""
        return self.read_until(lambda text: startup_ended(text, times), timeout)

    def listening(self, host_port, timeout=WAIT):
        """Whether a server of the board takes connections on `host_port`
        within the time: the servers open after the start-up line."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", host_port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def stop(self):
        """SIGTERM, then the exit status and standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.read_until(lambda t: False, timeout=0.1)
        err = self.proc.stderr.read().decode("latin-1")
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, err


class ClockedBoard(Board):
    """A Board whose clock the test moves on (--clock pty): waits on board
    time are `advance`d through instead of slept."""

    def __init__(self, signfw, data, *options):
        super().__init__(signfw, data, "--clock", "pty", *options)
        self.clock = None
        if not self.read_until(lambda t: "Clock: " in t and "\n" in t[t.find("Clock: "):]):
            self.stop()
            raise AssertionError("no clock line: %r" % self.text[-400:])
        at = self.text.find("Clock: ") + len("Clock: ")
        self.clock = open_clock(self.text[at:self.text.find("\n", at)].strip())

    def advance(self, seconds):
        """The board's time after its clock moved `seconds` on. A restart
        (its new run names the clock again) may drop the line it was
        serving: the clock is then asked again, past any late answer."""
        runs = self.text.count("Clock: ")
        os.write(self.clock, b"advance %s\n" % ("%.6f" % seconds).rstrip("0").rstrip(".").encode())
        answer, deadline = b"", time.monotonic() + WAIT
        while not answer.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise AssertionError("the clock did not answer: %r" % answer)
            if select.select([self.clock], [], [], 0.05)[0]:
                answer += os.read(self.clock, 100)
                continue
            self.read_until(lambda t: False, timeout=0.001)
            if self.text.count("Clock: ") > runs and "\n" in self.text[self.text.rfind("Clock: "):]:
                # Whatever came before the marker's refusal answered the old run.
                os.write(self.clock, b"mark\n")
                while b"error: unknown command 'mark'" not in answer:
                    if time.monotonic() > deadline or not select.select([self.clock], [], [], 1)[0]:
                        raise AssertionError("the clock did not answer after a restart: %r" % answer)
                    answer += os.read(self.clock, 100)
                return clock_line(self.clock, b"time\n")
        words = answer.split()
        if len(words) != 2 or words[0] != b"at":
            raise AssertionError("the clock answered %r" % answer)
        return float(words[1])

    def advance_until(self, done, limit, step=0.5):
        """Moves the clock on `step` board seconds at a time until done()
        holds, the board has ended or `limit` board seconds have passed (a
        restart's run counts from its own start): done()'s last answer."""
        end = self.advance(0) + limit
        while not done():
            if self.proc.poll() is not None:
                return done()
            try:
                if self.advance(step) >= end:
                    return done()
            except OSError:
                # The board ended during the advance: its clock went with it.
                self.proc.wait(WAIT)
                return done()
        return True

    def stop(self):
        if self.clock is not None:
            os.close(self.clock)
            self.clock = None
        return super().stop()


def run(signfw, *args, timeout=WAIT):
    """A run expected to end by itself: exit status, stdout, stderr."""
    p = subprocess.run([signfw, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


class Folder:
    """A fresh temporary folder, removed at the end (immutable bits first);
    seeded=True: a data folder, as seed_data makes it."""
    def __init__(self, seeded=False):
        self.seeded = seeded

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="signfw-bb-")
        if self.seeded:
            seed_data(self.path)
        return self.path

    def __exit__(self, *exc):
        subprocess.run(["chattr", "-R", "-i", self.path], capture_output=True)
        for root, dirs, _ in os.walk(self.path):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        os.chmod(self.path, 0o755)
        shutil.rmtree(self.path, ignore_errors=True)


def make_unwritable(path):
    """Makes a file or folder unwritable for every user, root included: the
    mode bits hold for others, and for root the immutable attribute where the
    file system has it. True when a write really fails afterwards."""
    os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)
    if not writable(path) :
        return True
    subprocess.run(["chattr", "+i", path], capture_output=True)
    return not writable(path)


def writable(path):
    try:
        if os.path.isdir(path):
            fd, probe = tempfile.mkstemp(dir=path)
            os.close(fd)
            os.remove(probe)
        else:
            with open(path, "r+b"):
                pass
        return True
    except OSError:
        return False
