#!/usr/bin/env python3
"""Where the key's sealing secret lives, seen from outside. A board with its
card seals a key put on its flash and signs with it, also after a restart;
the secret is in neither the card image nor the flash image. The card and the
flash moved to another board (a new data folder holding only SDCARD.IMG and
tfs.img) do not carry the key: that board logs the key unreadable and the
collector gets no valid signature from it. With the card, the
configuration and the log are the card's.

usage: device_secret_signfw_test.py path/to/signfw_http_client path/to/examples/hello
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "sim", "boot"))
sys.path.insert(0, os.path.join(TESTS, "diagnostics", "http"))
from board_process import Board, free_port, seed_data  # noqa: E402
import http_client_signfw_test as http  # noqa: E402
import key_file_signfw_test as keys  # noqa: E402

HTTP_IMAGE = None
UNREADABLE = b"KEY.XML private key unreadable on this device"


def session(tmp, data, until):
    """The test image with its card on `data`, with a collector; the
    collector's requests once `until` arrived (or it waited in vain)."""
    collector = http.Collector(tmp)
    port = collector.serve()
    proc = subprocess.Popen(
        [HTTP_IMAGE, "--data", data, "--console", "none", "--uart0", "none", "--uart1", "none", "--port-map",
         "80=%d,3001=%d" % (port, free_port())],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=data)
    try:
        collector.wait_for(until)
    finally:
        http.board.Board.stop(proc)
        collector.server.shutdown()
    return collector.requests


def card_volume(data):
    """The card image's first partition, as mtools names it."""
    image = os.path.join(data, "SDCARD.IMG")
    with open(image, "rb") as f:
        mbr = f.read(512)
    return "%s@@%d" % (image, int.from_bytes(mbr[0x1C6:0x1CA], "little") * 512)


def card_read(data, name):
    r = subprocess.run(["mtype", "-i", card_volume(data), "::" + name], capture_output=True)
    return r.stdout if r.returncode == 0 else b""


def card_add(tmp, data, name, content):
    """A file onto the card, with mtools."""
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(content)
    subprocess.run(["mcopy", "-o", "-i", card_volume(data), path, "::" + name], check=True,
                   capture_output=True)


def signature_verifies(tmp, n, e, request):
    pem, value, signature = (os.path.join(tmp, f) for f in ("sign.pem", "ca.bin", "sig.bin"))
    with open(pem, "w") as f:
        f.write(http.public_pem(n, e))
    with open(value, "wb") as f:
        f.write(base64.b64decode(request["headers"]["CallAuthorization"]))
    with open(signature, "wb") as f:
        f.write(base64.b64decode(request["headers"]["Signature"]).rjust(64, b"\0"))
    return subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pem, "-pkeyopt", "digest:sha1",
                           "-in", value, "-sigfile", signature], capture_output=True).returncode == 0


def starts(requests):
    return [r for r in requests if r["headers"].get("DiagAction") == "StartSession"]


def holds(path, secret):
    """Whether the (sparse) image file holds `secret` anywhere."""
    tail = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 22)
            if not chunk:
                return False
            if secret in tail + chunk:
                return True
            tail = chunk[-len(secret):]


class DeviceSecretFromOutside(unittest.TestCase):
    def test_the_key_stays_with_the_board_not_with_its_card_or_flash(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            seed_data(data)
            b = Board(HTTP_IMAGE, data)
            ok = b.started()
            b.stop()
            self.assertTrue(ok, b.text)
            config = re.sub(rb"<DSC [^>]*/>", b'<DSC id="G-7" url="http://127.0.0.1/diag" client="ON"/>',
                            http.example("CONFIG.XML"))
            config = re.sub(rb'(<ADDR [^>]*)id="[^"]*"', rb"\1", config)
            card_add(tmp, data, "CONFIG.XML", config)
            n, e, d, p, q = keys.openssl_key(tmp)
            keys.tfs_add(data, "KEY.XML", keys.key_file(n, e, d, p, q))

            for start in range(2):  # sealed at the first, opened again at the second
                with self.subTest(start=start):
                    got = starts(session(tmp, data, "StartSession"))
                    self.assertTrue(got, "no session at start %d" % start)
                    self.assertTrue(signature_verifies(tmp, n, e, got[0]))
            kept = keys.tfs_extract(data, "KEY.XML")
            self.assertIn(b"<D>sealed1:", kept)
            self.assertNotIn(UNREADABLE, card_read(data, "LOG.XML"))

            with open(os.path.join(data, "device-secret.bin"), "rb") as f:
                secret = f.read()
            self.assertEqual(len(secret), 32)
            for image in ("SDCARD.IMG", "tfs.img"):
                with self.subTest(image=image):
                    self.assertFalse(holds(os.path.join(data, image), secret), "the secret is on " + image)

            # Card and flash in another board: the sealed fields do not open.
            other = os.path.join(tmp, "other")
            os.mkdir(other)
            for image in ("SDCARD.IMG", "tfs.img"):
                shutil.copy(os.path.join(data, image), os.path.join(other, image))
            got = starts(session(tmp, other, "SecurityInit"))
            self.assertFalse([r for r in got if signature_verifies(tmp, n, e, r)], "signed with a moved key")
            self.assertIn(UNREADABLE, card_read(other, "LOG.XML"))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    HTTP_IMAGE = os.path.abspath(sys.argv.pop(1))
    http.EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
