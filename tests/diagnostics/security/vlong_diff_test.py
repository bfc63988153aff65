#!/usr/bin/env python3
"""The big-number arithmetic against python3's integers: random operands up
to 1,536 bits of both signs, every operator the key uses, each result equal.
Division truncates and the remainder takes the dividend's sign."""
import random
import subprocess
import sys


def hx(n):
    return ("-" if n < 0 else "") + format(abs(n), "x")


def tdiv(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def tmod(a, b):
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def rnd(rng, bits):
    n = rng.getrandbits(rng.randint(1, bits))
    return -n if rng.random() < 0.5 else n


def cases(rng, count):
    for _ in range(count):
        a, b = rnd(rng, 1536), rnd(rng, 1536)
        yield "add", a, b, None, a + b
        yield "sub", a, b, None, a - b
        yield "mul", a, b, None, a * b
        yield "cmp", a, b, None, (1 if a < b else 0) + (2 if a == b else 0) + (4 if a > b else 0)
        if b:
            yield "div", a, b, None, tdiv(a, b)
            yield "mod", a, b, None, tmod(a, b)
        s = rng.randint(0, 300)
        yield "shl", abs(a), s, None, abs(a) << s
        yield "shr", abs(a), s, None, abs(a) >> s
        yield "and", abs(a), abs(b), None, abs(a) & abs(b)
        yield "xor", abs(a), abs(b), None, abs(a) ^ abs(b)
        yield "bits", abs(a), 0, None, abs(a).bit_length()
    for _ in range(count // 4):
        m = rng.getrandbits(rng.randint(2, 1536)) | 1
        if m < 3:
            m = 3
        x, e = rng.getrandbits(1536) % m, rng.getrandbits(rng.randint(1, 1536))
        yield "modexp", x, e, m, pow(x, e, m)
        a = rng.getrandbits(rng.randint(1, 1536)) % m
        try:
            inv = pow(a, -1, m)
        except ValueError:
            inv = None
        if inv is not None:
            yield "modinv", a, m, None, inv
        from math import gcd
        yield "gcd", a, m, None, gcd(a, m)


def main():
    calc = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    rng = random.Random(20261224)
    todo = list(cases(rng, count))
    lines = "".join(f"{op} {hx(a)} {hx(b)}{' ' + hx(m) if m is not None else ''}\n" for op, a, b, m, _ in todo)
    out = subprocess.run([calc], input=lines, capture_output=True, text=True, check=True).stdout.split("\n")
    bad = 0
    for (op, a, b, m, want), got in zip(todo, out):
        if got != hx(want):
            bad += 1
            if bad <= 5:
                print(f"MISMATCH {op} a={hx(a)} b={hx(b)} m={m and hx(m)}: got {got}, want {hx(want)}")
    print(f"{len(todo)} operations, {bad} mismatches")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
