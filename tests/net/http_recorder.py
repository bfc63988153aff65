#!/usr/bin/env python3
"""A web server on 127.0.0.1:PORT for the dynamic-DNS tests.

Each request's head (request line and header lines, as received) is
appended to DIR/requests as one JSON line. The answer comes from
DIR/answers.json, {"check": [status, body], "update": [status, body]}: a
request for an absolute URL is the check service's, any other the update
service's. The whole answer goes out in one write and the connection is
closed; then a line "answered" is printed on stdout, so the test knows.
"""
import json
import os
import socket
import sys


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(8)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        with conn:
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
            with open(os.path.join(folder, "requests"), "a") as f:
                f.write(json.dumps(head) + "\n")
            with open(os.path.join(folder, "answers.json")) as f:
                answers = json.load(f)
            target = head.split(" ")[1] if " " in head else ""
            status, body = answers["check" if target.startswith("http://") else "update"]
            reply = ("HTTP/1.0 %d X\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n%s"
                     % (status, len(body), body)).encode("latin-1")
            try:
                conn.sendall(reply)
            except OSError:
                pass
        print("answered", flush=True)


if __name__ == "__main__":
    main()
