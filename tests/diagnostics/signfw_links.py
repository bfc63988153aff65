"""A running signfw's TCP links as a user reaches them: the maintenance
console (a line typed, the answer up to the next prompt), the sign command
protocol's client once the board answers it, and the board's stop."""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "comms"))
import plr_client as plr  # noqa: E402

WAIT = 60.0  # seconds; only a hung board reaches it
CONSOLE = 3004  # the maintenance console's TCP port in TABLE_CONFIG
# CONFIG.XML opening the sign command protocol and the console on TCP and
# naming the display link's translation table.
TABLE_CONFIG = ('<CFG>\r\n<ADDR sw="" ip="172.16.192.25" msk="255.255.0.0"/>\r\n'
                '<PORT type="TCPIP" num="3001" protocol="Plr"/>\r\n'
                f'<PORT type="TCPIP" num="{CONSOLE}" protocol="DEBUG"/>\r\n'
                '<AV4 ttable="TRANSLATIONTABLE.HEX"/>\r\n</CFG>\r\n')
# A node boot image of one data record.
NODE_IMAGE = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"


class Console:
    def __init__(self, port, wait=WAIT):
        self.wait = wait
        deadline = time.monotonic() + wait
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=wait)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        # The first byte brings the prompt, the empty line another one.
        self.sock.sendall(b"\r")
        self.read_prompt(b"\n\rZ6>")

    def read_prompt(self, end=b"Z6>"):
        got = b""
        deadline = time.monotonic() + self.wait
        while not got.endswith(end):
            if time.monotonic() > deadline:
                raise AssertionError(f"no prompt, got {got!r}")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"console closed, got {got!r}")
            got += chunk
        return got

    def run(self, line):
        """The answer to one line, without its echo and the prompt."""
        self.sock.sendall(line.encode() + b"\r")
        out = self.read_prompt()
        echo = line.encode() + b"\n\r"
        assert out.startswith(echo), out
        return out[len(echo):-3]

    def close(self):
        self.sock.close()


def stop(board):
    board.terminate()
    try:
        board.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        board.kill()
        board.communicate()


def connect_plr(port):
    """The sign command protocol's client once the board answers it."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                pass
            c = plr.Client(f"tcp:127.0.0.1:{port}")
            if c.request(plr.STATUS):
                return c
            c.close()
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError("the sign command protocol never answered")
        time.sleep(0.2)


def boot_linked(case, signfw, data, console=3004, stderr=subprocess.DEVNULL):
    """signfw on `data` without serial ports, console or card, its sign
    command protocol (TCP 3001) and its maintenance console (TCP `console`)
    on free host ports: (board, client, console). Each undoing is registered
    on `case` (a test class) as its step is taken, so a set-up that fails
    half-way still stops the board."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "boot"))
    from board_process import free_port

    plr_port, console_port = free_port(), free_port()
    board = subprocess.Popen(
        [signfw, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none",
         "--card", "none", "--port-map", f"3001={plr_port},{console}={console_port}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    case.addClassCleanup(stop, board)
    client = connect_plr(plr_port)
    case.addClassCleanup(client.close)
    line = Console(console_port)
    case.addClassCleanup(line.close)
    return board, client, line
