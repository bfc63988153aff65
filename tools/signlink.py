"""The sign command protocol from a host: frames with their checksums and
tags, the login, the extended commands and their replies in words.

A session runs over a serial port (a device or pseudo-terminal path), a TCP
connection ("tcp:127.0.0.1:PORT") or UDP datagrams ("udp:127.0.0.1:PORT").
tools/signctl is built on it, and so is the tests' client
(tests/comms/plr_client.py). Python standard library only."""
import hashlib
import os
import select
import socket
import struct
import termios
import time
import tty
import zlib

# Frame types.
DATA, ACK, NAK, STATUS, UNSUPPORTED, LARGE, LARGE_REPLY = 0, 1, 2, 3, 4, 5, 6
BLOCK_SIZE, GROUP_ON, GROUP_OFF, GROUP_GOOD, GROUPS, BAUD = 7, 8, 9, 10, 11, 12
# Types whose requests carry a data checksum (also with no data).
WITH_DATA = (DATA, LARGE, GROUP_ON, GROUP_OFF, BAUD)

EXTENDED = 0x80
NAME_BYTES = 110
RETRIEVE_BLOCK = 246
# The extended reply that names a command the sign refused before a login,
# and the one that names a command it does not know.
NOT_LOGGED_IN, UNKNOWN = 25, 0

# Extended sub-commands.
SEND_FILE, RETRIEVE_FILE, RENAME_FILE, DELETE_FILE, SEND_BLOCK, RETRIEVE_BLOCK_CMD = 1, 2, 3, 4, 5, 6
PLAYLIST_ADD, PLAYLIST_REMOVE, PLAYLIST_MOVE, BLANK, RESET = 7, 8, 9, 10, 11
SCHEDULE_RUN, SCHEDULE_STOP, DIMMING, SET_TIME, DISPLAY_MODE, RTD_WRITE = 12, 13, 14, 15, 16, 17
SEND_FILE_ZLIB, SELECT_FRAME, RUNNING_MESSAGE, LOGIN, LOGOUT = 20, 22, 23, 24, 26
FILE_CALIBRATION = 29

# The largest file the sign stores, on every route: a file collects whole in
# its first work buffer before it is stored.
FILE_LIMIT = 3_145_728
# File calibration: the channel (one of the low four bits of the flags), and
# the bit that saves the loaded calibration under the face and channel.
CHANNELS = {"intensity": 0x01, "red": 0x02, "green": 0x04, "blue": 0x08}
CALIBRATION_SAVE = 0x20

# Legacy commands that the tool reads the sign's state with.
LEGACY_STATUS = 2

STATUS_WORDS = {
    0: "done",
    1: "not found, or refused",
    2: "no room, or writing failed",
    3: "parameter out of range",
    4: "no transfer open",
    5: "busy: the sign is cleaning up its flash",
    6: "malformed request",
    7: "too many files in the flash file system",
    8: "firmware image refused",
    10: "the message has no such frame",
    11: "refused: the GPS receiver keeps the time",
    12: "login refused: wrong password, or the login was closed",
    14: "login refused: a time-out of 0 seconds",
    15: "busy: calibration in progress",
    16: "refused: the playlist is full",
}

# What a status means for a particular command, where it says more than the
# common words.
COMMAND_WORDS = {
    (RETRIEVE_FILE, 1): "no such file",
    (DELETE_FILE, 1): "no such file, or it cannot be deleted",
    (RENAME_FILE, 1): "no such file, or it cannot be renamed",
    (PLAYLIST_ADD, 1): "no such message file on the sign",
    (PLAYLIST_REMOVE, 1): "no such playlist entry",
    (PLAYLIST_MOVE, 1): "no such playlist entry",
    (SCHEDULE_RUN, 1): "the schedule was refused (missing or unreadable)",
    (SCHEDULE_STOP, 1): "the schedule could not be stopped",
    (DIMMING, 3): "the brightness was refused",
    (RTD_WRITE, 2): "the text would pass the end of the real-time data (20,000 bytes)",
    (SELECT_FRAME, 1): "no message on display",
    (FILE_CALIBRATION, 1): "not loaded: no such file, or not a calibration of this sign (its LOG.XML names it)",
    (FILE_CALIBRATION, 3): "not one channel of intensity, red, green and blue",
}

FILE_COMMANDS = {SEND_FILE: "file send", SEND_FILE_ZLIB: "file send", SEND_BLOCK: "file send",
                 RETRIEVE_FILE: "file get", RETRIEVE_BLOCK_CMD: "file get", DELETE_FILE: "file delete",
                 RENAME_FILE: "file rename"}

DISPLAY_MODES = {
    0: "normal (playing messages)", 1: "standby (blank)", 2: "test pattern", 3: "flash clean-up",
    4: "normal", 5: "exit", 6: "address test", 7: "frozen", 9: "error (blank)", 10: "restart",
    11: "calibration cursor", 14: "paused",
}


class LinkError(Exception):
    """The sign did not answer, or answered something unreadable."""


class Refused(LinkError):
    """The sign answered a command with a status other than done."""

    def __init__(self, what, status, words):
        super().__init__(f"{what}: {words}")
        self.status = status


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


def name_field(name, size=NAME_BYTES):
    """A file name as the requests carry it: latin-1, NUL-padded."""
    raw = name.encode("latin-1")
    if len(raw) > size:
        raise ValueError(f"the name {name!r} is longer than {size} bytes")
    return raw.ljust(size, b"\0")


def status_words(sub, status):
    return COMMAND_WORDS.get((sub, status)) or STATUS_WORDS.get(status, f"status {status}")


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
        try:
            if self.udp:
                self.sock.bind(("127.0.0.1", 0))
            else:
                self.sock.connect(self.peer)
        except BaseException:
            self.sock.close()
            raise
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


BAUDS = {b: getattr(termios, f"B{b}") for b in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


class SerialPort:
    """A serial device or pseudo-terminal in raw mode, through termios."""

    def __init__(self, path, baud=115200):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            tty.setraw(self.fd)
            self.baudrate = baud
        except termios.error as e:
            os.close(self.fd)
            raise LinkError(f"{path}: not a serial port ({e.args[-1]})") from None
        except BaseException:
            os.close(self.fd)
            raise

    @property
    def baudrate(self):
        return self._baud

    @baudrate.setter
    def baudrate(self, baud):
        if baud not in BAUDS:
            raise ValueError(f"baud rate {baud} is not one of {', '.join(map(str, BAUDS))}")
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = BAUDS[baud]
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self._baud = baud

    def read(self, n, timeout=0.05):
        if not select.select([self.fd], [], [], timeout)[0]:
            return b""
        try:
            return os.read(self.fd, max(n, 4096))
        except BlockingIOError:
            return b""

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [], 5.0)
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                pass

    def flush(self):
        termios.tcdrain(self.fd)

    def close(self):
        os.close(self.fd)


def open_port(spec, baud=115200):
    """The transport a target names: tcp:HOST:PORT, udp:HOST:PORT or a path."""
    if spec.startswith(("tcp:", "udp:")):
        return NetPort(spec)
    return SerialPort(spec, baud)


NO_READING_C = -127  # the temperature sensor's value while it has no reading


def fahrenheit(value, offset):
    """The status reply's temperature, or None without a reading: the sign
    converts its no-reading value with the offset like a temperature (its
    integer division rounds towards zero)."""
    c = NO_READING_C + offset
    return None if value == int(c * 9 / 5) + 32 else value


class Session:
    """Requests and replies over one open port; a login made here holds for
    this session's later commands (on TCP it belongs to the connection)."""

    # A commit may write flash and inflate: more time than a plain reply,
    # and a host busy with disk writes can hold up a flash write for long.
    reply_timeout = 120.0

    def __init__(self, port, address=1):
        self.port = port
        self.address = address
        self.tag = 0
        self._raw = bytearray()
        # Bytes read past the last whole frame: the start of the next one.
        self._pending = b""

    @property
    def raw(self):
        """Every byte received, in order (kept growing in place: a long
        transfer on one session must not copy all of it for each reply)."""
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
        """An extended command in a data frame, or a large frame beyond 255
        bytes; the reply's data, or None when none came."""
        data = bytes(data)
        tag = self.next_tag()
        if len(data) <= 255:
            self.send_raw(frame(self.address, DATA, tag, data))
        else:
            # A large frame carries whole 255-byte blocks: the command reads only its own length.
            n = (len(data) + 254) // 255
            self.send_raw(frame(self.address, LARGE, tag, data.ljust(n * 255, b"\0"), n))
        r = self.read_reply_to(tag, timeout=self.reply_timeout)
        return r.data if r else None

    # -- checked commands: the reply when the sign did it, else Refused --

    def call(self, what, data, reply_size=8):
        """An extended command whose reply must say done; `what` names it in
        the error."""
        sub = data[1]
        r = self.ext(data)
        if r is None:
            raise LinkError(f"{what}: no reply from the sign")
        if len(r) < 3 or r[0] != EXTENDED:
            raise LinkError(f"{what}: an unreadable reply ({r.hex(' ')})")
        if r[1] == NOT_LOGGED_IN and r[2] == sub:
            raise Refused(what, None, "refused: not logged in (give --password)")
        if r[1] == UNKNOWN and r[2] == sub:
            raise Refused(what, None, "the sign does not know this command")
        if r[1] != sub or len(r) < reply_size:
            raise LinkError(f"{what}: a reply to another command ({r.hex(' ')})")
        if r[2] != 0:
            raise Refused(what, r[2], status_words(sub, r[2]))
        return r

    def ping(self):
        """The link's status request; the reply's data."""
        tag = self.next_tag()
        self.send_raw(frame(self.address, STATUS, tag))
        r = self.read_reply_to(tag, timeout=min(self.reply_timeout, 10.0))
        if r is None:
            raise LinkError("no reply from the sign (is this its port and address?)")
        return r.data

    def login(self, password, seconds, mode=1):
        cred = digest(password) if mode == 1 else password_field(password)
        return self.command(bytes([EXTENDED, LOGIN, mode]) + seconds.to_bytes(2, "little") + cred)

    def checked_login(self, password, seconds):
        if not 0 < seconds < 65536:
            raise ValueError("the login's time-out is 1 to 65535 seconds")
        self.call("login", bytes([EXTENDED, LOGIN, 1]) + seconds.to_bytes(2, "little") + digest(password))

    def legacy_status(self):
        """The legacy status reply (128 bytes), decoded."""
        tag = self.next_tag()
        self.send_raw(frame(self.address, DATA, tag, bytes([LEGACY_STATUS])))
        r = self.read_reply_to(tag, timeout=min(self.reply_timeout, 10.0))
        if r is None:
            raise LinkError("status: no reply from the sign (not logged in? give --password)")
        d = r.data
        if len(d) < 128 or d[0] != LEGACY_STATUS:
            raise LinkError(f"status: an unreadable reply ({d.hex(' ')})")
        sec, minute, hour, mday, mon, year = d[27:33]

        def text(b):
            return b.split(b"\0", 1)[0].decode("latin-1")

        return {
            "name": text(d[1:20]),
            "time": (1900 + year, mon + 1, mday, hour, minute, sec),
            "temperature_f": fahrenheit(*struct.unpack("<hh", d[39:41] + d[113:115])),
            "automatic": bool(d[41]),
            "brightness": d[42],
            "message": text(d[44:61]) if d[43] else "",
            "schedule_running": bool(d[61]),
            "height": struct.unpack("<H", d[103:105])[0],
            "width": struct.unpack("<H", d[105:107])[0],
        }

    # -- files --

    def send_file(self, name, content, mtime, block_size=246, compressed=False, stop_after=None, progress=None,
                  stop_on_error=False):
        """Sends a file; the statuses of the send and of each block
        (stop_after: blocks sent). progress(done, total) after each block;
        stop_on_error: no block after a refused one."""
        payload = zlib.compress(content) if compressed else bytes(content)
        blocks = max(1, (len(payload) + block_size - 1) // block_size)
        head = bytes([EXTENDED, SEND_FILE_ZLIB if compressed else SEND_FILE, 0])
        head += name.encode("latin-1")[:NAME_BYTES].ljust(NAME_BYTES, b"\0")
        head += struct.pack("<IHHII", mtime & 0xFFFFFFFF, blocks & 0xFFFF, block_size, len(payload),
                            len(content) if compressed else 0)
        head += struct.pack("<H", blocks >> 16)
        st = [self._status(self.ext(head), head[1])]
        if st[0] != 0:
            return st
        for b in range(1, blocks + 1):
            if stop_after is not None and b > stop_after:
                break
            part = payload[(b - 1) * block_size:b * block_size]
            st.append(self._status(self.ext(bytes([EXTENDED, SEND_BLOCK, 0]) + struct.pack("<I", b) + b"\0\0" + part), SEND_BLOCK))
            if progress:
                progress(min(b * block_size, len(payload)), len(payload))
            if stop_on_error and st[-1] != 0:
                break
        return st

    @staticmethod
    def _status(r, sub, what=None):
        """A file command's status; Refused, named `what` (or the file
        command), when the sign wants a login."""
        if r is None:
            raise LinkError("no reply from the sign")
        if r[1] == NOT_LOGGED_IN and r[2] == sub:
            raise Refused(what or FILE_COMMANDS.get(sub, "file"), None, "refused: not logged in (give --password)")
        return r[2]

    def retrieve_file(self, name, progress=None, what=None):
        """(status, size, modification time, content); `what` names the
        command in a refusal (default: file get)."""
        r = self.ext(bytes([EXTENDED, RETRIEVE_FILE, 0]) + name.encode("latin-1")[:NAME_BYTES].ljust(NAME_BYTES, b"\0"))
        self._status(r, RETRIEVE_FILE, what)
        if len(r) < 131:
            return (r[2] if len(r) > 2 else None), 0, 0, b""
        mtime = struct.unpack(">I", r[112:116])[0]
        blocks = struct.unpack("<H", r[116:118])[0] | struct.unpack("<H", r[129:131])[0] << 16
        size = struct.unpack("<I", r[120:124])[0]
        status = r[124]
        out = bytearray()  # grows in place: a 3 MB file is 12,788 blocks
        for b in range(1, blocks + 1 if status == 0 else 1):
            br = self.ext(bytes([EXTENDED, RETRIEVE_BLOCK_CMD, 0]) + struct.pack("<I", b))
            if br is None:
                raise LinkError("no reply from the sign")
            if br[2] != 0:
                return br[2], size, mtime, bytes(out)
            out += br[8:]
            if progress:
                progress(min(len(out), size), size)
        return status, size, mtime, bytes(out[:size])

    def delete_file(self, name):
        return self._status(self.ext(bytes([EXTENDED, DELETE_FILE, 0]) + name.encode("latin-1")[:NAME_BYTES] + b"\0"), DELETE_FILE)

    def rename_file(self, old, new):
        return self._status(self.ext(bytes([EXTENDED, RENAME_FILE, 0]) + name_field(old)
                                     + new.encode("latin-1")[:NAME_BYTES] + b"\0"), RENAME_FILE)

    # -- playlist, display, schedule, dimming, time, real-time data --

    def playlist_add(self, name, flags=0, plays=0, duration=0, fill=False, index=0, mode=1, rotate=0):
        """The new (or, with flags bit 2, the existing) entry's ID."""
        req = bytes([EXTENDED, PLAYLIST_ADD, flags]) + name_field(name)
        req += bytes([plays]) + struct.pack(">I", duration) + bytes([int(fill), index, mode, 0, rotate])
        r = self.call(f"playlist add {name}", req, 16)
        return struct.unpack("<I", r[3:7])[0]

    def playlist_remove(self, name, entry_id, delete=False):
        req = bytes([EXTENDED, PLAYLIST_REMOVE, int(delete)]) + name_field(name) + struct.pack("<I", entry_id)
        self.call(f"playlist remove {name} {entry_id}", req)

    def playlist_move(self, name, entry_id, position):
        req = bytes([EXTENDED, PLAYLIST_MOVE, 0]) + name_field(name) + struct.pack(">IB", entry_id, position)
        self.call(f"playlist move {name} {entry_id}", req)

    def running_message(self, what="playlist current"):
        """(name, entry ID, frame) of the message on display; name '' when none."""
        r = self.call(what, bytes([EXTENDED, RUNNING_MESSAGE]), 128)
        name = r[3:113].split(b"\0", 1)[0].decode("latin-1")
        entry_id, frame_no = struct.unpack("<IH", r[113:119])
        return name, entry_id, frame_no

    def file_calibration(self, name, channel, face, save=False):
        """Loads a calibration file stored on the sign for one channel of a
        face (and saves it there with save)."""
        flags = CHANNELS[channel] | (CALIBRATION_SAVE if save else 0)
        self.call(f"calibrate {name}", bytes([EXTENDED, FILE_CALIBRATION, flags, face]) + name_field(name)[:NAME_BYTES]
                  .rstrip(b"\0") + b"\0", 3)

    def blank(self):
        self.call("display blank", bytes([EXTENDED, BLANK]))

    def reset(self, clear=0):
        self.call("display reset", bytes([EXTENDED, RESET, 1, clear]))

    def display_mode(self, mode, parameter=0):
        self.call(f"display mode {mode}", bytes([EXTENDED, DISPLAY_MODE, mode, parameter]))

    def select_frame(self, frame_no, name="", only=False):
        """Shows frame_no of the message on display, or of `name` (put in
        the playlist); only: every other entry goes and the schedule stops."""
        req = bytes([EXTENDED, SELECT_FRAME, int(only), 0]) + struct.pack("<H", frame_no)
        req += name.encode("latin-1")[:NAME_BYTES] + b"\0"
        self.call(f"display frame {frame_no}", req)

    def schedule_run(self, name):
        self.call(f"schedule run {name}", bytes([EXTENDED, SCHEDULE_RUN, 0]) + name.encode("latin-1")[:NAME_BYTES] + b"\0")

    def schedule_stop(self):
        self.call("schedule stop", bytes([EXTENDED, SCHEDULE_STOP]))

    def dimming(self, automatic, level=0):
        self.call("dimming", bytes([EXTENDED, DIMMING, int(automatic), level]))

    def set_time(self, seconds):
        self.call("time set", bytes([EXTENDED, SET_TIME, 0]) + struct.pack("<I", seconds))

    def rtd_write(self, offset, text, shadow=False):
        req = bytes([EXTENDED, RTD_WRITE, int(shadow)]) + bytes(8) + struct.pack("<HH", offset, len(text))
        req += bytes(10) + bytes(text)
        self.call(f"rtd write at {offset}", req)


# -- the real-time-data protocol: the one a UDP port carries --

SYN, SOH, STX, EOT, CR, TRAILER = 0x16, 0x01, 0x02, 0x04, 0x0D, 0x17
# The sign drops a payload over 2,100 bytes; the write's own fields take 12.
RTD_TEXT_MAX = 2088

RTD_CODES = {
    b"00": "done",
    b"03": "the sign found a checksum error",
    b"04": "the sign does not know the command, or its arguments are bad",
    b"05": "another sign's address",
    b"10": "the message has no such frame",
    b"13": "outside the real-time data",
    b"14": "no message on display",
    b"15": "message not found",
}


def rtd_frame(payload, address=b"1"):
    """SYN, the address character, seven header characters, the payload,
    EOT, the sum as two upper-case hexadecimal characters, a trailer."""
    body = address + b"0000000" + payload + bytes([EOT])
    return bytes([SYN]) + body + b"%02X" % (sum(body) & 0xFF) + bytes([TRAILER])


class RtdSession:
    """Commands of the real-time-data protocol over a port; each waits for
    its 19-byte reply and is sent again (they are idempotent) when a
    datagram is lost."""

    tries = 3
    reply_timeout = 5.0

    def __init__(self, port, address=1):
        self.port = port
        self.address = address
        self._pending = b""

    def close(self):
        self.port.close()

    def _reply(self, timeout):
        buf, self._pending = self._pending, b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            buf += self.port.read(4096)
            start = buf.find(bytes([SYN]))
            if start >= 0 and len(buf) >= start + 19:
                self._pending = buf[start + 19:]
                return buf[start:start + 19]
        return None

    def call(self, what, payload):
        if SYN in payload or CR in payload:
            raise ValueError(f"{what}: the protocol cannot carry the bytes 0x16 and 0x0D")
        for _ in range(self.tries):
            self.port.write(rtd_frame(payload))
            r = self._reply(self.reply_timeout)
            if r is not None:
                break
        else:
            raise LinkError(f"{what}: no reply from the sign")
        if r[9] != SOH or r[10:13] != b"900":
            raise LinkError(f"{what}: an unreadable reply ({r.hex(' ')})")
        code = r[13:15]
        if code != b"00":
            raise Refused(what, int(code) if code.isdigit() else None,
                          RTD_CODES.get(code, f"code {code.decode('latin-1')}"))

    def rtd_write(self, offset, text, shadow=False):
        if not 0 <= offset <= 99999:
            raise ValueError("rtd write: the offset is 0 to 99999")
        if len(text) > RTD_TEXT_MAX:
            raise ValueError(f"rtd write: at most {RTD_TEXT_MAX} bytes in one frame of this protocol")
        self.call(f"rtd write at {offset}",
                  b"\x01004" + b"0" + (b"0" if shadow else b"1") + b"%05d" % offset + bytes([STX]) + bytes(text))

    def file_calibration(self, name, channel, face, save=False):
        """Loads a calibration file stored on the sign for one channel of a
        face (and saves it there with save)."""
        flags = CHANNELS[channel] | (CALIBRATION_SAVE if save else 0)
        self.call(f"calibrate {name}", bytes([EXTENDED, FILE_CALIBRATION, flags, face]) + name_field(name)[:NAME_BYTES]
                  .rstrip(b"\0") + b"\0", 3)

    def blank(self):
        self.call("display blank", b"\x01000" + b"%02d" % (self.address % 100))

    def select_frame(self, frame_no):
        if not 0 <= frame_no <= 9999:
            raise ValueError("display frame: the frame is 0 to 9999 here")
        self.call(f"display frame {frame_no}", b"\x01003" + b"%02d" % (self.address % 100) + b"%04d" % frame_no)
