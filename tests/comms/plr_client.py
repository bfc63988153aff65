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
import os
import sys

# The framing, the login and the file commands are tools/signctl's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from signlink import (  # noqa: E402,F401
    ACK, BAUD, BLOCK_SIZE, DATA, GROUP_GOOD, GROUP_OFF, GROUP_ON, GROUPS, LARGE, LARGE_REPLY, NAK, STATUS,
    UNSUPPORTED, WITH_DATA, NetPort, Reply, SerialPort, Session, checksum, digest, frame, password_field)


class Client(Session):
    """A session on a serial port or a network target, through signctl's
    ports: a read returns what has come as soon as it is there."""

    def __init__(self, port, baud=115200, address=1):
        if port.startswith(("tcp:", "udp:")):
            opened = NetPort(port)
        else:
            opened = SerialPort(port, baud)
        super().__init__(opened, address)

    def send_file(self, name, content, block_size=246, compressed=False, mtime=1700000000, stop_after=None):
        """Sends a file; the statuses of the send and of each block (stop_after: blocks sent)."""
        return super().send_file(name, content, mtime, block_size=block_size, compressed=compressed,
                                 stop_after=stop_after)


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
