#!/usr/bin/env python3
"""The sign's RSA key checked from outside: KEY.XML made on an empty flash is
read with xml.etree and base64, its numbers checked with python3's integers
and `openssl prime`, its signature verified with `openssl pkeyutl`, the
private fields never in the clear; a second run reuses the key; collector
signatures made here are accepted only when exact."""
import base64
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

VALUE = "AAECAwQFBgcICQoLDA0ODxAREhM="
PREFIX = bytes.fromhex("3021300906052b0e03021a05000414")


def b2i(b):
    return int.from_bytes(b, "big")


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def der_int(x):
    b = x.to_bytes((x.bit_length() + 8) // 8, "big")
    return b"\x02" + der_len(len(b)) + b


def public_pem(n, e):
    rsa = der_int(n) + der_int(e)
    rsa = b"\x30" + der_len(len(rsa)) + rsa
    alg = bytes.fromhex("300d06092a864886f70d0101010500")
    bits = b"\x03" + der_len(len(rsa) + 1) + b"\x00" + rsa
    spki = alg + bits
    spki = b"\x30" + der_len(len(spki)) + spki
    body = base64.encodebytes(spki).decode()
    return "-----BEGIN PUBLIC KEY-----\n" + body + "-----END PUBLIC KEY-----\n"


def run_probe(probe, data, keys, *extra):
    out = subprocess.run([probe, data, keys, VALUE, *extra], capture_output=True, text=True, check=True).stdout
    res = {"confirm": []}
    for line in out.splitlines():
        k, _, v = line.partition(" ")
        if k == "confirm":
            res["confirm"].append(int(v))
        else:
            res[k] = v
    return res


def is_prime_openssl(x):
    out = subprocess.run(["openssl", "prime", str(x)], capture_output=True, text=True, check=True).stdout
    return "is prime" in out


def der_read(b, i):
    """One DER element at i: tag, contents, the next element's index."""
    tag, n = b[i], b[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], "big")
        i += k
    return tag, b[i:i + n], i + n


def openssl_key(tmp, name="own.pem"):
    """n, e, d, p, q of a fresh 512-bit key made by `openssl genrsa`."""
    pem = os.path.join(tmp, name)
    subprocess.run(["openssl", "genrsa", "-out", pem, "512"], capture_output=True, check=True)
    der = subprocess.run(["openssl", "rsa", "-in", pem, "-outform", "DER", "-traditional"], capture_output=True,
                         check=True).stdout
    # RSAPrivateKey: SEQUENCE { version, n, e, d, p, q, ... }
    _, seq, _ = der_read(der, 0)
    values, i = [], 0
    while i < len(seq) and len(values) < 6:
        _, v, i = der_read(seq, i)
        values.append(b2i(v))
    _, n, e, d, p, q = values
    return n, e, d, p, q


def collector_key(tmp):
    return openssl_key(tmp, "collector.pem")[:3]


def sign_block(n, d, value, delta=0):
    size = (n.bit_length() + 31) // 32 * 4
    block = b"\x00\x01" + b"\xff" * (size - 38 + delta) + b"\x00" + PREFIX + value
    block = block[:size].ljust(size, b"\x00")
    return base64.b64encode(pow(b2i(block), d, n).to_bytes(size, "big").lstrip(b"\x00")).decode()


def main():
    probe = sys.argv[1]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as tmp:
        data, keys = os.path.join(tmp, "data"), os.path.join(tmp, "keys")
        os.makedirs(data)
        os.makedirs(keys)
        first = run_probe(probe, data, keys)
        text = open(os.path.join(keys, "KEY.XML"), "rb").read()
        root = ET.fromstring(text)
        n_b = base64.b64decode(root.find("Modulus").text)
        check(len(n_b) == 48, f"modulus of 48 bytes ({len(n_b)})")
        check(root.find("Exponent").text == "AQAB", "exponent AQAB")
        n, e = b2i(n_b), 65537
        p, q, d = (int(first[k], 16) for k in ("P", "Q", "D"))
        check(p < q, "P < Q")
        check(p * q == n, "P x Q = modulus")
        check((e * d) % ((p - 1) * (q - 1)) == 1, "e x D = 1 mod (P-1)(Q-1)")
        check(is_prime_openssl(p) and is_prime_openssl(q), "P and Q prime per openssl")
        for name, x in (("P", p), ("Q", q), ("D", d)):
            raw = x.to_bytes((x.bit_length() + 31) // 32 * 4, "big")
            check(base64.b64encode(raw) not in text and raw.hex().encode() not in text.lower(), f"{name} not in clear")
        check(all(root.find(k).text.startswith("sealed1:") for k in ("P", "Q", "D")), "private fields sealed")

        # The signature, by openssl: PKCS #1 v1.5 over the SHA-1 DigestInfo.
        sig = base64.b64decode(first["signature"])
        size = len(n_b)
        pub = os.path.join(tmp, "pub.pem")
        open(pub, "w").write(public_pem(n, e))
        open(os.path.join(tmp, "sig.bin"), "wb").write(sig.rjust(size, b"\x00"))
        value = base64.b64decode(VALUE)
        open(os.path.join(tmp, "value.bin"), "wb").write(value)
        v = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in",
                            os.path.join(tmp, "value.bin"), "-sigfile", os.path.join(tmp, "sig.bin"),
                            "-pkeyopt", "digest:sha1"], capture_output=True, text=True)
        check(v.returncode == 0 and "Verified Successfully" in v.stdout, "openssl pkeyutl -verify: " + v.stdout + v.stderr)
        r = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub, "-in",
                            os.path.join(tmp, "sig.bin"), "-pkeyopt", "rsa_padding_mode:none"],
                           capture_output=True, check=True).stdout
        want = b"\x00\x01" + b"\xff" * (size - 38) + b"\x00" + PREFIX + value
        check(r == want, "recovered block: " + r.hex())

        # A second start reuses the key.
        again = run_probe(probe, data, keys)
        check(open(os.path.join(keys, "KEY.XML"), "rb").read() == text, "KEY.XML unchanged on the second run")
        check(again["signature"] == first["signature"], "same signature after a restart")

        # Collector signatures made here.
        cn, ce, cd = collector_key(tmp)
        cx = os.path.join(tmp, "collector.xml")
        def b64i(x):
            return base64.b64encode(x.to_bytes((x.bit_length() + 31) // 32 * 4, "big")).decode()
        open(cx, "w").write(f"<RSAKeyValue><Modulus>{b64i(cn)}</Modulus><Exponent>"
                            f"{base64.b64encode(ce.to_bytes(3, 'big')).decode()}</Exponent></RSAKeyValue>")
        sigs = [sign_block(cn, cd, value), sign_block(cn, cd, value, -1), sign_block(cn, cd, value, 1),
                sign_block(cn, cd, bytes(20))]
        res = run_probe(probe, data, keys, cx, *sigs)
        check(res["confirm"] == [1, 0, 0, 0], f"collector signatures: {res['confirm']}")
    print("rsa key:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
