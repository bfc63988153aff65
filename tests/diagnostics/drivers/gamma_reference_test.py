#!/usr/bin/env python3
"""The gamma table's entries against a reference in python3: the ratio
i / 255 and the gamma in single precision (float32 through struct), the power
and the product by 65535 in double precision, truncated. Then a gamma file of
one-value lines made here: objcopy reads it as Intel HEX, and the firmware
loads the same 256 values from it.

usage: gamma_reference_test.py path/to/gamma_probe
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

GAMMAS = ["0", "0.45", "1", "1.8", "2.2", "2.5", "3.3", "4"]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def table(gamma):
    g = f32(float(gamma))
    return [int(f32(i / 255) ** g * 65535) for i in range(256)]


def main():
    out = subprocess.run([sys.argv[1], *GAMMAS], capture_output=True, check=True, timeout=60).stdout.decode()
    lines = out.split("\n")
    bad = 0
    for gamma, line in zip(GAMMAS, lines):
        got = [int(v) for v in line.split()]
        want = table(gamma)
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print("gamma %s entry %d: firmware %d, reference %d" % (gamma, i, g, w))
                bad += 1
        if len(got) != 256:
            print("gamma %s: %d entries" % (gamma, len(got)))
            bad += 1
    assert table("2.2")[128] == 14386
    print("%d gammas, %d differences" % (len(GAMMAS), bad))
    return 1 if bad or file_check(table("2.2")) else 0


def record(rtype, data, address=0):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ":%s%02X\r\n" % (body.hex().upper(), (-sum(body)) & 0xFF)


def file_check(values):
    """1 when objcopy refuses the file or the firmware loads other values."""
    text = "".join(record(0, [v >> 8, v & 0xFF], 2 * i) for i, v in enumerate(values)) + record(1, [])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gamma.hex")
        with open(path, "w", newline="") as f:
            f.write(text)
        if shutil.which("objcopy"):
            out = os.path.join(tmp, "gamma.bin")
            subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", path, out], check=True, timeout=60)
            with open(out, "rb") as f:
                binary = f.read()
            if binary != b"".join(struct.pack(">H", v) for v in values):
                print("objcopy reads other bytes")
                return 1
        else:
            print("objcopy not installed: the file's format is not checked")
        out = subprocess.run([sys.argv[1], "--file", path], capture_output=True, check=True, timeout=60).stdout
        lines = out.decode().split("\n")
        loaded = [int(v) for v in lines[0].split()]
        if loaded != values or lines[1] != "result 3":
            print("the firmware loaded %d values, %s" % (len(loaded), lines[1]))
            return 1
    print("a file of 256 one-value lines: objcopy and the firmware agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
