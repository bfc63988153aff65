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
import os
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
import http_client_signfw_test as http  # noqa: E402
import key_file_signfw_test as keys  # noqa: E402

HTTP_IMAGE = None
UNREADABLE = b"KEY.XML private key unreadable on this device"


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
    return keys.verify_signature(tmp, n, e, request).returncode == 0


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
            keys.first_start(HTTP_IMAGE, data)
            card_add(tmp, data, "CONFIG.XML", http.collector_config())
            n, e, d, p, q = keys.openssl_key(tmp)
            keys.tfs_add(data, "KEY.XML", keys.key_file(n, e, d, p, q))

            for start in range(2):  # sealed at the first, opened again at the second
                with self.subTest(start=start):
                    got = starts(keys.session(tmp, data, "StartSession"))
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
            got = starts(keys.session(tmp, other, "SecurityInit"))
            self.assertFalse([r for r in got if signature_verifies(tmp, n, e, r)], "signed with a moved key")
            self.assertIn(UNREADABLE, card_read(other, "LOG.XML"))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    HTTP_IMAGE = keys.HTTP_IMAGE = os.path.abspath(sys.argv.pop(1))
    http.EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
