#!/usr/bin/env python3
"""A host of the sign command protocol over a serial port, a TCP connection
("tcp:127.0.0.1:PORT") or UDP datagrams ("udp:127.0.0.1:PORT"): frames with
their checksums and tags, replies read back, and the login's credentials.

Used by the tests, and by hand against a running signfw:
    python3 tests/comms/plr_client.py /dev/pts/N status
    python3 tests/comms/plr_client.py tcp:127.0.0.1:13001 status
    python3 tests/comms/plr_client.py /dev/pts/N command 80 07
    python3 tests/comms/plr_client.py /dev/pts/N login secret 60
    python3 tests/comms/plr_client.py /dev/pts/N send NAME LOCALFILE [--zlib]
    python3 tests/comms/plr_client.py /dev/pts/N get NAME LOCALFILE
"""
import hashlib
import select
import socket
import struct
import sys
import time
import zlib

try:
    import serial
except ImportError:  # Debian's python3-serial, under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import serial

# Frame types.
DATA, ACK, NAK, STATUS, UNSUPPORTED, LARGE, LARGE_REPLY = 0, 1, 2, 3, 4, 5, 6
BLOCK_SIZE, GROUP_ON, GROUP_OFF, GROUP_GOOD, GROUPS, BAUD = 7, 8, 9, 10, 11, 12
# Types whose requests carry a data checksum (also with no data).
WITH_DATA = (DATA, LARGE, GROUP_ON, GROUP_OFF, BAUD)


def checksum(data):
    """The two's complement of the 8-bit sum."""
    return (-sum(data)) & 0xFF


def frame(address, ftype, tag, data=b"", length=None):
    """A request as the unit expects it; length overrides the length byte
    (a large frame counts 255-byte blocks)."""
    data = bytes(data)
    n = len(data) if length is None else length
    head = bytes([0x55, 0xAA, address, n, (ftype & 0x0F) | (tag & 0x0F) << 4])
    out = head + bytes([checksum(head)])
    if ftype in WITH_DATA:
        out += data + bytes([checksum(data)])
    return out


def password_field(password):
    """The 40-byte credential: UTF-16LE code units, zero-padded."""
    return password.encode("utf-16-le")[:40].ljust(40, b"\0")


def digest(password):
    return hashlib.md5(password_field(password)).digest()


class Reply:
    def __init__(self, address, ftype, tag, length, data):
        self.address, self.type, self.tag, self.length, self.data = address, ftype, tag, length, data

    def __repr__(self):
        return f"Reply(address={self.address}, type={self.type}, tag={self.tag}, data={self.data.hex(' ')})"


class NetPort:
    """A socket with the serial port's read, write and close."""

    def __init__(self, spec):
        kind, host, port = spec.split(":")
        self.udp = kind == "udp"
        self.peer = (host, int(port))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if self.udp else socket.SOCK_STREAM)
        if self.udp:
            self.sock.bind(("127.0.0.1", 0))
        else:
            self.sock.connect(self.peer)
        self.closed_by_peer = False
        self.baudrate = 0

    def read(self, n, timeout=0.05):
        if not select.select([self.sock], [], [], timeout)[0]:
            return b""
        try:
            got = self.sock.recv(max(n, 65536))
        except ConnectionError:
            got = b""
        if not got and not self.udp:
            self.closed_by_peer = True
            time.sleep(timeout)
        return got

    def write(self, data):
        if self.udp:
            self.sock.sendto(data, self.peer)
        else:
            self.sock.sendall(data)

    def flush(self):
        pass

    def close(self):
        self.sock.close()


class Client:
    def __init__(self, port, baud=115200, address=1):
        if port.startswith(("tcp:", "udp:")):
            self.port = NetPort(port)
        else:
            self.port = serial.Serial(port, baudrate=baud, timeout=0.05)
        self.address = address
        self.tag = 0
        self._raw = bytearray()
        # Bytes read past the last whole frame: the start of the next one.
        self._pending = b""

    @property
    def raw(self):
        """Every byte received, in order (kept growing in place: a long
        transfer on one client must not copy all of it for each reply)."""
        return bytes(self._raw)

    @raw.setter
    def raw(self, value):
        self._raw = bytearray(value)

    def close(self):
        self.port.close()

    def set_baud(self, baud):
        self.port.baudrate = baud

    def next_tag(self):
        self.tag = (self.tag + 1) & 0x0F
        return self.tag

    def send_raw(self, data):
        self.port.write(bytes(data))
        self.port.flush()

    def read_reply(self, timeout=2.0):
        """The next whole frame from the unit, or None after `timeout`."""
        buf, self._pending = self._pending, b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = self.port.read(4096)
            self._raw += chunk
            buf += chunk
            start = buf.find(b"\x55\xAA")
            if start < 0 or len(buf) < start + 6:
                continue
            head = buf[start:start + 6]
            if sum(head) & 0xFF:
                buf = buf[start + 1:]
                continue
            ftype = head[4] & 0x0F
            n = head[3]
            if ftype == LARGE_REPLY:
                # The length counts blocks; the data ends at its checksum.
                need = None
                for size in range(max(0, (n - 1) * 255 + 1), n * 255 + 1):
                    end = start + 6 + size
                    if len(buf) >= end + 1 and size and checksum(buf[start + 6:end]) == buf[end]:
                        need = size
                        break
                if need is None:
                    continue
                n = need
            end = start + 6 + n + (1 if n else 0)
            if len(buf) < end:
                continue
            data = buf[start + 6:start + 6 + n]
            self._pending = buf[end:]
            return Reply(head[2], ftype, head[4] >> 4, head[3], data)
        self._pending = buf
        return None

    def read_reply_to(self, tag, timeout=2.0):
        """The reply carrying `tag`; a late reply to an earlier request (its
        own tag) is passed over."""
        deadline = time.monotonic() + timeout
        while True:
            r = self.read_reply(max(0.0, deadline - time.monotonic()))
            if r is None or r.tag == tag & 0x0F:
                return r

    def silent(self, wait=0.5):
        """True when nothing at all arrives for `wait` seconds."""
        deadline = time.monotonic() + wait
        got = b""
        while time.monotonic() < deadline:
            got += self.port.read(4096)
        self._raw += got
        return got == b""

    def request(self, ftype, data=b"", tag=None, address=None, length=None):
        tag = self.next_tag() if tag is None else tag
        self.send_raw(frame(self.address if address is None else address, ftype, tag, data, length))
        return self.read_reply_to(tag)

    def command(self, data, tag=None):
        return self.request(DATA, data, tag)

    def ext(self, data):
        """An extended command in a data frame, or a large frame beyond 255 bytes; the reply's data."""
        data = bytes(data)
        tag = self.next_tag()
        if len(data) <= 255:
            self.send_raw(frame(self.address, DATA, tag, data))
        else:
            # A large frame carries whole 255-byte blocks: the command reads only its own length.
            n = (len(data) + 254) // 255
            self.send_raw(frame(self.address, LARGE, tag, data.ljust(n * 255, b"\0"), n))
        # A commit may write flash and inflate: more time than a plain reply,
        # and a host busy with disk writes can hold up a flash write for long.
        r = self.read_reply_to(tag, timeout=120.0)
        return r.data if r else None

    def send_file(self, name, content, block_size=246, compressed=False, mtime=1700000000, stop_after=None):
        """Sends a file; the statuses of the send and of each block (stop_after: blocks sent)."""
        payload = zlib.compress(content) if compressed else bytes(content)
        blocks = max(1, (len(payload) + block_size - 1) // block_size)
        head = bytes([0x80, 20 if compressed else 1, 0]) + name.encode("latin-1")[:110].ljust(110, b"\0")
        head += struct.pack("<IHHII", mtime, blocks & 0xFFFF, block_size, len(payload),
                            len(content) if compressed else 0)
        head += struct.pack("<H", blocks >> 16)
        st = [self.ext(head)[2]]
        if st[0] != 0:
            return st
        for b in range(1, blocks + 1):
            if stop_after is not None and b > stop_after:
                break
            part = payload[(b - 1) * block_size:b * block_size]
            st.append(self.ext(bytes([0x80, 5, 0]) + struct.pack("<I", b) + b"\0\0" + part)[2])
        return st

    def retrieve_file(self, name):
        """(status, size, modification time, content)."""
        r = self.ext(bytes([0x80, 2, 0]) + name.encode("latin-1")[:110].ljust(110, b"\0"))
        mtime = struct.unpack(">I", r[112:116])[0]
        blocks = struct.unpack("<H", r[116:118])[0] | struct.unpack("<H", r[129:131])[0] << 16
        size = struct.unpack("<I", r[120:124])[0]
        status = r[124]
        out = bytearray()  # grows in place: a 3 MB file is 12,788 blocks
        for b in range(1, blocks + 1 if status == 0 else 1):
            br = self.ext(bytes([0x80, 6, 0]) + struct.pack("<I", b))
            if br[2] != 0:
                return br[2], size, mtime, bytes(out)
            out += br[8:]
        return status, size, mtime, bytes(out[:size])

    def delete_file(self, name):
        return self.ext(bytes([0x80, 4, 0]) + name.encode("latin-1")[:110] + b"\0")[2]

    def rename_file(self, old, new):
        return self.ext(bytes([0x80, 3, 0]) + old.encode("latin-1")[:110].ljust(110, b"\0")
                        + new.encode("latin-1")[:110] + b"\0")[2]

    def login(self, password, seconds, mode=1):
        cred = digest(password) if mode == 1 else password_field(password)
        return self.command(bytes([0x80, 24, mode]) + seconds.to_bytes(2, "little") + cred)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    c = Client(argv[1])
    try:
        what = argv[2]
        # A status request is answered whatever its tag and makes that tag the
        # unit's last one: the next tag is then new, whatever came before.
        r = c.request(STATUS)
        if what == "status":
            pass
        elif what == "command":
            r = c.command(bytes(int(b, 16) for b in argv[3:]))
        elif what == "login":
            r = c.login(argv[3], int(argv[4]) if len(argv) > 4 else 60)
        elif what == "send":
            with open(argv[4], "rb") as f:
                st = c.send_file(argv[3], f.read(), compressed="--zlib" in argv)
            print("statuses", st)
            return 0 if not any(st) else 1
        elif what == "get":
            st, size, _, content = c.retrieve_file(argv[3])
            with open(argv[4], "wb") as f:
                f.write(content)
            print("status", st, "size", size)
            return 0 if st == 0 else 1
        else:
            print(__doc__)
            return 2
        print(r if r else "no reply")
        return 0 if r else 1
    finally:
        c.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
