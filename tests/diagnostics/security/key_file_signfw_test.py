#!/usr/bin/env python3
"""KEY.XML on a running board, seen from outside. A key made by `openssl
genrsa`, its values wrapped in CR LF lines as base64 writers lay them out,
is put on the board's flash with tools/tfs: the HTTP diagnostics client of
the test image publishes that key to a collector played here, its signature
verifies with `openssl pkeyutl` against it, and the file is still there
afterwards, sealed. A file with a value that is not base64 is left byte for
byte and logged. Over the sign command protocol (tools/signctl, no login,
no card) a host can neither replace, rename, delete nor read KEY.XML.

usage: key_file_signfw_test.py path/to/signfw path/to/signfw_http_client path/to/examples/hello
"""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "sim", "boot"))
sys.path.insert(0, os.path.join(TESTS, "diagnostics", "http"))
from board_process import Board, ClockedBoard, free_port, seed_data  # noqa: E402
import http_client_signfw_test as http  # noqa: E402
from rsa_key_test import openssl_key  # noqa: E402,F401  (device_secret_signfw_test takes it from here)

TFS = os.path.join(TESTS, "..", "tools", "tfs")
SIGNCTL = os.path.join(TESTS, "..", "tools", "signctl")
SIGNFW = None
HTTP_IMAGE = None
LIMIT = 60.0  # board seconds a start or the client's first attempt takes at most; only a hung board reaches them


def wrapped(x, width=64):
    """x's big-endian bytes as base64 in CR LF lines of `width`."""
    text = base64.b64encode(x.to_bytes((x.bit_length() + 7) // 8, "big")).decode()
    return "\r\n" + "".join(text[i:i + width] + "\r\n" for i in range(0, len(text), width))


def key_file(n, e, d, p, q, d_text=None):
    return ("<RSAKeyValue>\r\n<Modulus>%s</Modulus>\r\n<Exponent>%s</Exponent>\r\n<P>%s</P>\r\n<Q>%s</Q>\r\n"
            "<D>%s</D>\r\n</RSAKeyValue>\r\n" % (wrapped(n), wrapped(e), wrapped(p), wrapped(q),
                                                 d_text if d_text is not None else wrapped(d))).encode()


def tfs_add(data, name, content):
    path = os.path.join(data, name + ".in")
    with open(path, "wb") as f:
        f.write(content)
    subprocess.run([sys.executable, TFS, "add", "--name", name, os.path.join(data, "tfs.img"), path], check=True,
                   capture_output=True)


def tfs_extract(data, name):
    r = subprocess.run([sys.executable, TFS, "extract", os.path.join(data, "tfs.img"), name, "-"],
                       capture_output=True)
    return r.stdout if r.returncode == 0 else None


def verify_signature(tmp, n, e, request):
    """`openssl pkeyutl -verify` of a request's signature of its call
    authorization against the key (n, e)."""
    pem, value, signature = (os.path.join(tmp, f) for f in ("sign.pem", "ca.bin", "sig.bin"))
    with open(pem, "w") as f:
        f.write(http.public_pem(n, e))
    with open(value, "wb") as f:
        f.write(base64.b64decode(request["headers"]["CallAuthorization"]))
    with open(signature, "wb") as f:
        f.write(base64.b64decode(request["headers"]["Signature"]).rjust(64, b"\0"))
    return subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem, "-pkeyopt", "digest:sha1",
                           "-in", value, "-sigfile", signature], capture_output=True)


def first_start(image, data, *options):
    """A data folder with the flash image (and the card, unless `options`
    say --card none) a first start makes, its start-up moved through on the
    board's clock."""
    seed_data(data)
    b = ClockedBoard(image, data, *options)
    ok = b.advance_until(lambda: b.started(timeout=0.01), LIMIT)
    b.stop()
    assert ok, b.text


def session(tmp, data, until, *options):
    """The test image on `data` (its card unless `options` say --card none)
    with a collector; the collector's requests once `until` arrived (or it
    waited in vain). The board's idle seconds before the client's first
    attempt are moved through on its clock; from the collector's first
    contact on the board runs on the host's time, as the collector answers
    in it."""
    collector = http.Collector(tmp)
    port = collector.serve()
    board = ClockedBoard(HTTP_IMAGE, data, *options, "--console", "none", "--port-map",
                         "80=%d,3001=%d" % (port, free_port()))
    try:
        board.advance_until(collector.contacted.is_set, LIMIT)
        collector.wait_for(until)
    finally:
        board.stop()
        collector.server.shutdown()
    return collector.requests


class KeyFileFromOutside(unittest.TestCase):
    def session(self, tmp, key_text, until):
        """The test image on a flash holding key_text as KEY.XML, without a
        card, with a collector; the collector's requests once `until`
        arrived."""
        data = os.path.join(tmp, "data")
        first_start(HTTP_IMAGE, data, "--card", "none")
        tfs_add(data, "CONFIG.XML", http.collector_config())
        tfs_add(data, "KEY.XML", key_text)
        return data, session(tmp, data, until, "--card", "none")

    def test_a_wrapped_key_is_the_one_published_and_signs_and_stays(self):
        with tempfile.TemporaryDirectory() as tmp:
            n, e, d, p, q = openssl_key(tmp)
            data, requests = self.session(tmp, key_file(n, e, d, p, q), "StartSession")
            actions = [r["headers"].get("DiagAction") for r in requests]
            self.assertEqual(actions[:2], ["SecurityInit", "StartSession"], actions)
            self.assertEqual(http.key_numbers(requests[0]["body"]), (n, e))
            verified = verify_signature(tmp, n, e, requests[1])
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            kept = tfs_extract(data, "KEY.XML")
            self.assertIsNotNone(kept, "KEY.XML lost")
            self.assertEqual(http.key_numbers(kept), (n, e))
            for field in (b"P", b"Q", b"D"):
                self.assertIn(b"<" + field + b">sealed1:", kept)

    def test_a_value_that_is_not_base64_leaves_the_file_as_it_is(self):
        with tempfile.TemporaryDirectory() as tmp:
            n, e, d, p, q = openssl_key(tmp)
            text = wrapped(d)
            broken = key_file(n, e, d, p, q, d_text=text[:20] + "!" + text[20:])
            data, requests = self.session(tmp, broken, "SecurityInit")
            self.assertTrue(requests)
            self.assertEqual(tfs_extract(data, "KEY.XML"), broken)
            self.assertIn(b"KEY.XML refused: a value is not base64", tfs_extract(data, "LOG.XML") or b"")

    def test_a_host_cannot_replace_move_remove_or_read_the_key(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            first_start(SIGNFW, data, "--card", "none")
            kept = b"<RSAKeyValue>\r\n<Modulus>AQAB</Modulus>\r\n</RSAKeyValue>\r\n"
            tfs_add(data, "KEY.XML", kept)
            mine = os.path.join(tmp, "KEY.XML")
            with open(mine, "wb") as f:
                f.write(b"<RSAKeyValue>a host's own</RSAKeyValue>")
            port = free_port()
            board = Board(SIGNFW, data, "--card", "none", "--port-map", f"3001={port}")
            try:
                self.assertTrue(board.started(), board.text)
                self.assertTrue(board.listening(port), board.text)
                target = f"tcp:127.0.0.1:{port}"

                def signctl(*args):
                    r = subprocess.run([sys.executable, SIGNCTL, target, *args], stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=300)
                    return r.returncode, r.stderr.decode("latin-1")

                self.assertEqual(signctl("file", "send", mine, "MINE.XML"), (0, ""))
                for args in (("file", "send", mine), ("file", "send", "--zlib", mine),
                             ("file", "rename", "MINE.XML", "KEY.XML"), ("file", "rename", "KEY.XML", "OLD.XML"),
                             ("file", "delete", "KEY.XML"), ("file", "get", "KEY.XML", os.path.join(tmp, "got"))):
                    with self.subTest(args=args):
                        rc, err = signctl(*args)
                        self.assertEqual(rc, 1, err)
            finally:
                board.stop()
            self.assertEqual(tfs_extract(data, "KEY.XML"), kept)
            self.assertIsNone(tfs_extract(data, "OLD.XML"))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    HTTP_IMAGE = os.path.abspath(sys.argv.pop(1))
    http.EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
