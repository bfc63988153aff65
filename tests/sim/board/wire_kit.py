"""What the tests of the board's wire share: the capture read back (the
pcap file signfw writes with --pcap, frame by frame, and tshark's dissection
of it), and a private network namespace with a TAP device, a DHCP and DNS
server (dnsmasq) and a time server (chronyd) on it, for the board to reach
with --net tap:tap0. The namespace has no route out: only its own loopback
and the TAP device exist in it."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "display"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "comms"))

SIGNCTL = os.path.join(HERE, "..", "..", "..", "tools", "signctl")
BOARD_MAC = "02:53:46:57:00:01"  # the factory Ethernet address (no --mac)
BROADCAST = "ff:ff:ff:ff:ff:ff"
WAIT = 30.0  # seconds any one exchange may take; only a stuck wire reaches it

# The namespace's addresses: the server side of tap0, the address dnsmasq
# gives the board, and the time server on a subnet of its own, so that the
# board reaches it only through the gateway the lease names.
TAP = "tap0"
SERVER = "10.77.0.1"
BOARD_IP = "10.77.0.42"
TIME_SERVER = "10.77.1.1"
NS_MARK = "SIGNFW_WIRE_NAMESPACE"


def signctl(target, *args, timeout=WAIT * 4, stdin=None):
    """signctl's (exit status, standard output, standard error); status -1
    when it had not ended after `timeout` seconds."""
    try:
        p = subprocess.run([sys.executable, SIGNCTL, target, *args], capture_output=True, timeout=timeout,
                           stdin=stdin if stdin is not None else subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        return -1, (e.stdout or b"").decode("latin-1"), f"signctl {' '.join(args)}: no end in {timeout:.0f} s"
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def wait_for(check, what, wait=WAIT, step=0.2):
    """check()'s first true value within `wait` seconds; fails naming `what`."""
    end = time.monotonic() + wait
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {wait:.0f} s")
        time.sleep(step)


def content(size, seed=0):
    """A file's bytes that differ at every block: a block moved, repeated or
    dropped changes what comes back."""
    return bytes(((i * 131) + (i >> 8) + seed) & 0xFF for i in range(size))


def started(board):
    """Fails naming why when the board's start-up line does not end: its
    standard error when it ended, else what it printed."""
    if board.started():
        return
    if board.proc.poll() is not None:
        raise AssertionError("signfw ended (%d): %s" % (board.proc.returncode,
                                                         board.proc.stderr.read().decode("latin-1")[-600:]))
    raise AssertionError("signfw did not start: " + board.text[-600:])


# -- the capture ---------------------------------------------------------

def mac_text(raw):
    return ":".join("%02x" % b for b in raw)


class Frame:
    def __init__(self, seconds, data):
        self.seconds, self.data = seconds, data

    @property
    def dst(self):
        return mac_text(self.data[0:6])

    @property
    def src(self):
        return mac_text(self.data[6:12])

    @property
    def ethertype(self):
        return struct.unpack_from(">H", self.data, 12)[0] if len(self.data) >= 14 else None


def read_pcap(path):
    """The frames of a classic pcap file (either byte order, micro- or
    nanosecond stamps), each with its time stamp in seconds; fails on a file
    that is cut inside a record or is not Ethernet."""
    with open(path, "rb") as f:
        raw = f.read()
    if len(raw) < 24:
        raise AssertionError(f"{path}: {len(raw)} bytes, no pcap header")
    for order in "<>":
        magic = struct.unpack_from(order + "I", raw)[0]
        if magic in (0xA1B2C3D4, 0xA1B23C4D):
            break
    else:
        raise AssertionError(f"{path}: not a classic pcap file (magic {raw[:4].hex()})")
    fraction = 1e-6 if magic == 0xA1B2C3D4 else 1e-9
    link = struct.unpack_from(order + "I", raw, 20)[0]
    if link != 1:
        raise AssertionError(f"{path}: link type {link}, not Ethernet")
    frames, pos = [], 24
    while pos < len(raw):
        if pos + 16 > len(raw):
            raise AssertionError(f"{path}: a record header cut at byte {pos}")
        sec, sub, kept, length = struct.unpack_from(order + "IIII", raw, pos)
        if kept != length:
            raise AssertionError(f"{path}: record at byte {pos} keeps {kept} of {length} bytes")
        if pos + 16 + kept > len(raw):
            raise AssertionError(f"{path}: the record at byte {pos} is cut")
        frames.append(Frame(sec + sub * fraction, raw[pos + 16:pos + 16 + kept]))
        pos += 16 + kept
    return frames


def check_capture(case, frames, mac=BOARD_MAC):
    """What every capture of one board holds: time stamps that never go
    back, and only frames from the board or to it (its own address, or
    broadcast and multicast, which it receives too)."""
    case.assertTrue(frames, "the capture is empty")
    stamps = [f.seconds for f in frames]
    back = [i for i in range(1, len(stamps)) if stamps[i] < stamps[i - 1]]
    case.assertFalse(back, "time stamps go back at frames %s" % [i + 1 for i in back[:5]])
    for i, f in enumerate(frames):
        case.assertGreaterEqual(len(f.data), 14, f"frame {i + 1} is {len(f.data)} bytes")
        to_board = f.dst == mac or int(f.dst[:2], 16) & 1
        case.assertTrue(f.src == mac or to_board, f"frame {i + 1}: {f.src} -> {f.dst}, not the board's")


def capture(case, path):
    """The capture's frames, checked as every capture of one board is, and
    tshark's dissection of them (None without tshark)."""
    frames = read_pcap(path)
    check_capture(case, frames)
    return frames, tshark(path)


FIELDS = ("frame.number", "eth.src", "eth.dst", "arp.opcode", "arp.src.proto_ipv4", "arp.dst.proto_ipv4",
          "ip.src", "ip.dst", "udp.srcport", "udp.dstport", "tcp.srcport", "tcp.dstport", "tcp.flags.syn",
          "tcp.flags.ack", "tcp.len", "dhcp.option.dhcp", "dhcp.ip.your", "icmp.type", "ntp.flags.mode",
          "tcp.analysis.lost_segment", "tcp.analysis.ack_lost_segment")


class Dissected(dict):
    """One frame as tshark dissects it: field name -> text ('' when absent)."""

    def int(self, name):
        v = self.get(name, "")
        return int(v, 0) if v not in ("", "True", "False") else (1 if v == "True" else 0 if v == "False" else None)


def tshark(path):
    """Every frame of the capture dissected by tshark, or None without
    tshark (the raw frames' checks still run)."""
    if not shutil.which("tshark"):
        return None
    cmd = ["tshark", "-n", "-r", path, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f"]
    for name in FIELDS:
        cmd += ["-e", name]
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    if p.returncode != 0:
        raise AssertionError("tshark could not read %s: %s" % (path, p.stderr.decode("latin-1")[-400:]))
    rows = []
    for line in p.stdout.decode("latin-1").splitlines():
        values = line.split("\t")
        rows.append(Dissected(zip(FIELDS, values + [""] * (len(FIELDS) - len(values)))))
    return rows


def tcp_bytes(rows, **match):
    """The TCP payload bytes of the frames whose fields match."""
    return sum(r.int("tcp.len") or 0 for r in rows if all(r.get(k) == str(v) for k, v in match.items()))


def check_handshake(case, rows, board_port, mac=BOARD_MAC):
    """A host's connection to the board's port: its SYN, the board's SYN and
    ACK, and the host's ACK, in that order."""
    syn = [i for i, r in enumerate(rows) if r.get("tcp.dstport") == str(board_port) and r.get("tcp.flags.syn") in
           ("1", "True") and r.get("tcp.flags.ack") in ("0", "False") and r.get("eth.dst") == mac]
    case.assertTrue(syn, f"no SYN to the board's port {board_port} in the capture")
    at = syn[0]
    answer = [i for i, r in enumerate(rows) if i > at and r.get("tcp.srcport") == str(board_port) and
              r.get("tcp.flags.syn") in ("1", "True") and r.get("tcp.flags.ack") in ("1", "True") and
              r.get("eth.src") == mac]
    case.assertTrue(answer, f"the board never answered the SYN to {board_port} (frame {at + 1})")
    ack = [i for i, r in enumerate(rows) if i > answer[0] and r.get("tcp.dstport") == str(board_port) and
           r.get("tcp.flags.syn") in ("0", "False") and r.get("tcp.flags.ack") in ("1", "True")]
    case.assertTrue(ack, f"the host never acknowledged the board's SYN-ACK (frame {answer[0] + 1})")


def check_no_gaps(case, rows):
    """A capture of every frame both ways has no TCP segment that tshark
    finds missing (a sequence number skipped, or data acknowledged unseen)."""
    gaps = [r["frame.number"] for r in rows if r.get("tcp.analysis.lost_segment") or
            r.get("tcp.analysis.ack_lost_segment")]
    case.assertFalse(gaps, f"frames the capture lacks, seen at frames {gaps[:10]}")


# -- a private network namespace ------------------------------------------

def namespace_or_skip(argv):
    """Runs this script again inside a private network namespace (as root
    `unshare -n`, else a user namespace with `unshare -rn`) and exits with
    its status; inside it returns. Where no namespace can be made, or a tool
    the tests need is missing, it says why and exits 0 (ctest reads it as
    skipped)."""
    if os.environ.get(NS_MARK) == "1":
        return
    missing = [p for p in ("unshare", "ip", "dnsmasq", "chronyd", "ping") if not shutil.which(p)]
    if missing:
        print("skipped: missing %s (scripts/setup installs them)" % ", ".join(missing))
        sys.exit(0)
    tries = (["unshare", "-n"], ["unshare", "-rn"]) if os.geteuid() == 0 else (["unshare", "-rn"],)
    why = ""
    for cmd in tries:
        p = subprocess.run(cmd + ["ip", "tuntap", "add", "probe0", "mode", "tap"], capture_output=True)
        if p.returncode == 0:
            env = dict(os.environ, **{NS_MARK: "1"})
            sys.stdout.flush()
            sys.exit(subprocess.call(cmd + [sys.executable, os.path.abspath(argv[0]), *argv[1:]], env=env))
        why = p.stderr.decode("latin-1").strip()
    print(f"skipped: no private network namespace with a TAP device here ({why})")
    sys.exit(0)


def sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


class Namespace:
    """Inside the namespace: loopback up, tap0 with the server's two
    addresses, dnsmasq giving the board BOARD_IP (gateway and DNS server
    SERVER), chronyd serving time on TIME_SERVER. stop() ends both."""

    def __init__(self, dhcp=True, ntp=True, mtu=None):
        if os.environ.get(NS_MARK) != "1":
            raise AssertionError("Namespace() outside the private namespace")
        routes = subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True).stdout
        if routes.strip():
            raise AssertionError("this namespace has a default route: %s" % routes)
        self.dir = tempfile.mkdtemp(prefix="signfw-wire-")
        self.procs = []
        sh("ip", "link", "set", "lo", "up")
        if subprocess.run(["ip", "link", "show", TAP], capture_output=True).returncode != 0:
            sh("ip", "tuntap", "add", TAP, "mode", "tap")
        try:  # no IPv6 chatter from the namespace's side on the board's wire
            with open(f"/proc/sys/net/ipv6/conf/{TAP}/disable_ipv6", "w") as f:
                f.write("1")
        except OSError:
            pass
        sh("ip", "addr", "add", SERVER + "/24", "dev", TAP)
        sh("ip", "addr", "add", TIME_SERVER + "/24", "dev", TAP)
        if mtu:
            sh("ip", "link", "set", TAP, "mtu", str(mtu))
        sh("ip", "link", "set", TAP, "up")
        if dhcp:
            self.start(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--no-resolv",
                        "--no-hosts", f"--interface={TAP}", "--bind-interfaces", f"--listen-address={SERVER}",
                        "--except-interface=lo", "--dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,2h",
                        f"--dhcp-host={BOARD_MAC},{BOARD_IP}", f"--dhcp-option=option:router,{SERVER}",
                        f"--dhcp-option=option:dns-server,{SERVER}", "--address=/wire.test/" + TIME_SERVER,
                        "--dhcp-leasefile=" + os.path.join(self.dir, "leases"), "--log-dhcp", "--log-facility=-"], "dnsmasq.log")
        if ntp:
            conf = os.path.join(self.dir, "chrony.conf")
            with open(conf, "w") as f:
                f.write(f"allow 10.77.0.0/16\nlocal stratum 8\nbindaddress {TIME_SERVER}\ncmdport 0\n"
                        f"pidfile {self.dir}/chronyd.pid\n")
            self.start(["chronyd", "-d", "-x", "-u", "root", "-f", conf], "chronyd.log")

    def start(self, cmd, log):
        out = open(os.path.join(self.dir, log), "wb")
        self.procs.append((subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out), out, log))

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def stop(self):
        for proc, out, _ in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            out.close()
        self.procs = []
        shutil.rmtree(self.dir, ignore_errors=True)


def tap_mac():
    """tap0's own Ethernet address (ip's view: /sys shows the host's
    namespace, not this one)."""
    out = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True, check=True).stdout
    return out.split("link/ether ")[1].split()[0]


def tap_counts():
    """tap0's (frames the board read from it, frames it dropped unread):
    /proc/net/dev, which follows the namespace."""
    with open("/proc/net/dev") as f:
        for line in f:
            name, _, numbers = line.partition(":")
            if name.strip() == TAP:
                v = [int(x) for x in numbers.split()]
                return v[9], v[11]
    raise AssertionError(f"{TAP} is not in /proc/net/dev")


def ping(address, count=3, wait=WAIT):
    """ping's exit status and output: `count` echo requests 0.2 s apart."""
    p = subprocess.run(["ping", "-n", "-c", str(count), "-i", "0.2", "-W", "2", address], capture_output=True,
                       timeout=wait)
    return p.returncode, p.stdout.decode("latin-1") + p.stderr.decode("latin-1")
