#!/usr/bin/env python3
"""The HTTP diagnostics client of a running board (the test image, which
starts it) against a collector played here: http.server on 127.0.0.1 with
the board's port 80 mapped onto it. The collector records every request as
it came (request line, header lines in order, body), answers SecurityInit
with its public key and signs every later answer with openssl. Checked: the
SecurityInit request byte for byte, the StartSession signature with
`openssl pkeyutl` against the key the sign sent (the one in KEY.XML), every
body with `xmllint --noout`, and the collector's write and read commands
carried out (acknowledged, uploaded).

usage: http_client_signfw_test.py path/to/signfw_http_client path/to/examples/hello
"""
import base64
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
import card_config_boot_test as board  # noqa: E402

EXAMPLE = None
TFS = os.path.join(HERE, "..", "..", "tools", "tfs")
WAIT = 120
NEW_AUTHORIZATION = bytes(range(20))
COMMANDS = (b'<CMDS><RCMDS CLID="5" HT="16" GT="0" CMDID="61" RT="12" PT="2"/>'
            b'<WCMDS WCID="7" HT="16" GT="4" CMDID="61" RT="12" PRMS="7"/></CMDS>')


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + length + body


def der_int(x):
    b = x.to_bytes(x.bit_length() // 8 + 1, "big")
    return der(0x02, b)


def public_pem(modulus, exponent):
    """SubjectPublicKeyInfo of an RSA key, as PEM."""
    rsa = der(0x30, der_int(modulus) + der_int(exponent))
    algorithm = der(0x30, der(0x06, bytes.fromhex("2a864886f70d010101")) + b"\x05\x00")
    info = der(0x30, algorithm + der(0x03, b"\x00" + rsa))
    text = base64.encodebytes(info).decode()
    return "-----BEGIN PUBLIC KEY-----\n" + text + "-----END PUBLIC KEY-----\n"


def key_numbers(xml):
    m = re.search(rb"<Modulus>([^<]*)</Modulus>", xml)
    e = re.search(rb"<Exponent>([^<]*)</Exponent>", xml)
    return (int.from_bytes(base64.b64decode(m.group(1)), "big"), int.from_bytes(base64.b64decode(e.group(1)), "big"))


class Collector:
    def __init__(self, tmp):
        self.tmp = tmp
        self.key = os.path.join(tmp, "collector.pem")
        subprocess.run(["openssl", "genrsa", "-out", self.key, "512"], check=True, capture_output=True)
        modulus = subprocess.run(["openssl", "rsa", "-in", self.key, "-noout", "-modulus"], check=True,
                                 capture_output=True).stdout.decode().strip().split("=")[1]
        n = bytes.fromhex(modulus)
        self.public_xml = (b"<RSAKeyValue><Modulus>" + base64.b64encode(n) + b"</Modulus><Exponent>" +
                           base64.b64encode(b"\x01\x00\x01") + b"</Exponent></RSAKeyValue>")
        self.requests = []
        self.polls = 0
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        # Set once the board's first connection is taken.
        self.contacted = threading.Event()

    def sign(self, value):
        path = os.path.join(self.tmp, "value.bin")
        with open(path, "wb") as f:
            f.write(value)
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.key, "-pkeyopt", "digest:sha1", "-in",
                              path], check=True, capture_output=True).stdout
        return base64.b64encode(out).decode()

    def answer(self, action):
        """Header lines and body of the answer to a request."""
        signed = [("CallAuthorization", base64.b64encode(NEW_AUTHORIZATION).decode()),
                  ("Signature", self.sign(NEW_AUTHORIZATION))]
        if action == "SecurityInit":
            return [], self.public_xml
        if action == "Poll":
            self.polls += 1
            if self.polls == 1:
                return signed + [("ChangeFlag", "1")], COMMANDS
        return signed, b""

    def wait_for(self, action, timeout=WAIT):
        end = time.monotonic() + timeout
        with self.arrived:
            while True:
                found = [r for r in self.requests if r["headers"].get("DiagAction") == action]
                if found or time.monotonic() > end:
                    return found
                self.arrived.wait(1)

    def serve(self):
        collector = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def setup(self):
                collector.contacted.set()
                super().setup()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                record = {"line": self.requestline, "lines": list(self.headers.items()),
                          "headers": dict(self.headers.items()), "body": body}
                headers, reply = collector.answer(record["headers"].get("DiagAction"))
                self.send_response(200)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
                with collector.arrived:
                    collector.requests.append(record)
                    collector.arrived.notify_all()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self.server.server_address[1]


def example(name):
    with open(os.path.join(EXAMPLE, name), "rb") as f:
        return f.read()


def collector_config():
    """The example's CONFIG.XML with the diagnostics client on, reporting to
    the collector on this host."""
    config = re.sub(rb"<DSC [^>]*/>", b'<DSC id="G-7" url="http://127.0.0.1/diag" client="ON"/>',
                    example("CONFIG.XML"))
    # The network settings' id, when given, names the sign instead.
    return re.sub(rb'(<ADDR [^>]*)id="[^"]*"', rb"\1", config)


class HttpClientFromOutside(unittest.TestCase):
    def test_a_session_with_a_collector_on_loopback(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            board.seed_data(data)
            board.Board(data).run(1)
            path = os.path.join(tmp, "CONFIG.XML")
            with open(path, "wb") as f:
                f.write(collector_config())
            subprocess.run([sys.executable, TFS, "add", os.path.join(data, "tfs.img"), path],
                           check=True, capture_output=True)
            collector = Collector(tmp)
            port = collector.serve()
            proc = subprocess.Popen(
                [board.SIGNFW, "--data", data, "--card", "none", "--console", "none", "--uart0", "none", "--uart1",
                 "none", "--port-map", "80=%d,3001=%d" % (port, board.free_port())],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=data)
            try:
                uploads = collector.wait_for("UploadData")
            finally:
                board.Board.stop(proc)
                collector.server.shutdown()
            requests = collector.requests
            actions = [r["headers"].get("DiagAction") for r in requests]
            self.assertTrue(uploads, actions)
            self.assertEqual(actions[:4], ["SecurityInit", "StartSession", "GetConfig", "Poll"], actions)

            init = requests[0]
            self.assertEqual(init["line"], "POST http://127.0.0.1/diag HTTP/1.0")
            self.assertEqual([n for n, _ in init["lines"]],
                             ["DataCollectorId", "ClientType", "PrivateIP", "DiagAction", "DataCollectorName",
                              "Content-Length", "Connection", "Host"])
            self.assertEqual(init["headers"]["DataCollectorId"], "G-7")
            self.assertEqual(init["headers"]["DataCollectorName"], "Z6Session")
            self.assertEqual(int(init["headers"]["Content-Length"]), len(init["body"]))
            # The key sent is the one KEY.XML holds.
            key_file = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), "KEY.XML",
                                       "-"], capture_output=True, check=True).stdout
            modulus, exponent = key_numbers(init["body"])
            self.assertEqual(key_numbers(key_file), (modulus, exponent))

            start = requests[1]
            names = [n for n, _ in start["lines"]]
            self.assertEqual(names[3:7], ["SessionName", "CallAuthorization", "Signature", "DiagAction"])
            pem = os.path.join(tmp, "sign.pem")
            with open(pem, "w") as f:
                f.write(public_pem(modulus, exponent))
            value, signature = os.path.join(tmp, "ca.bin"), os.path.join(tmp, "sig.bin")
            with open(value, "wb") as f:
                f.write(base64.b64decode(start["headers"]["CallAuthorization"]))
            with open(signature, "wb") as f:
                f.write(base64.b64decode(start["headers"]["Signature"]))
            verified = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem, "-pkeyopt",
                                       "digest:sha1", "-in", value, "-sigfile", signature], capture_output=True)
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            # Later requests carry the authorization the collector handed out.
            self.assertEqual(requests[2]["headers"]["CallAuthorization"], base64.b64encode(NEW_AUTHORIZATION).decode())

            # The poll carries the configuration; the write is acknowledged
            # (the sign judges its health itself: status 1) and the read
            # command's value uploaded.
            self.assertIn(b"<PollRequestDataset>", requests[3]["body"])
            acks = collector.wait_for("WriteCmdAck", 0)
            self.assertEqual(acks[0]["body"], b'<WriteCmdAck>\r\n<WCMDACK wcid="7" rc="1"/>\r\n</WriteCmdAck>')
            self.assertRegex(uploads[0]["body"],
                             rb'^<UploadDataset>\r\n<VQ>\r\n<CLID val="5" cv="\d+" rc="0"/>\r\n</VQ>\r\n</UploadDataset>$')
            for r in requests:
                if r["body"]:
                    lint = subprocess.run(["xmllint", "--noout", "-"], input=r["body"], capture_output=True)
                    self.assertEqual(lint.returncode, 0, (r["headers"].get("DiagAction"), lint.stderr, r["body"][:300]))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board.SIGNFW = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
