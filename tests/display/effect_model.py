#!/usr/bin/env python3
"""A model of the effect catalogue written from the catalogue's description
(not from the C++ code), in plain integer arithmetic and numpy float32 where
the rotations use single precision. It draws every case of effect_cases.txt
and writes or checks golden/effects.txt (the work image's bytes, hex), and it
checks the mask tables in display/effect_masks.cpp: the rule-made masks are
regenerated from their rules, the literal ones compared with the words of
the description.

  effect_model.py --write   make the golden file (checked in)
  effect_model.py --check   the golden file and the mask tables still match
"""
import math
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OFF, FULL_ON, INVERT = "off", "on", "invert"


# ---------------------------------------------------------------- images
def lcg_bytes(seed, n):
    out = bytearray(n)
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (seed >> 16) & 0xFF
    return out


def make_image(depth, w, h, seed):
    bpp = (depth + 7) // 8
    data = lcg_bytes(seed, w * h * bpp)
    if depth == 6:
        data = bytearray(b & 0x3F for b in data)
    return np.frombuffer(bytes(data), dtype=np.uint8).reshape(h, w, bpp).copy()


class Rng:
    """The seedable generator: the classic linear congruential one."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def fill_pixel(depth, what):
    bpp = (depth + 7) // 8
    if what == OFF:
        return [0] * bpp
    # full on: every bit the depth shows
    v = {1: 1, 2: 3, 3: 7, 6: 0x3F, 8: 0xFF, 15: 0x7FFF, 24: 0xFFFFFF}[depth]
    return [(v >> (8 * i)) & 0xFF for i in range(bpp)]


def span(t, n, lo, hi):
    a, b = max(t, lo), min(t + n, hi)
    return a, b - a


class Ctx:
    def __init__(self, x, y, h, w, s, k, old, work, inc, spare, depth, legacy=False, rng=None):
        self.x, self.y, self.h, self.w, self.s, self.k = x, y, h, w, s, k
        self.old, self.work, self.inc, self.spare = old, work, inc, spare
        self.depth, self.legacy, self.rng = depth, legacy, rng
        self.cx, self.cy = x + w // 2, y + h // 2
        self.clip = (x, y, w, h)

    def copy(self, tx, ty, w, h, src, sx, sy, dst=None, clip=None):
        dst = self.work if dst is None else dst
        cxw, cyw, cww, chw = clip or self.clip
        if w <= 0 or h <= 0:
            return
        dx, dy = sx - tx, sy - ty
        tx, w = span(tx, w, cxw, cxw + cww)
        ty, h = span(ty, h, cyw, cyw + chw)
        tx, w = span(tx, w, 0, dst.shape[1])
        ty, h = span(ty, h, 0, dst.shape[0])
        tx, w = span(tx, w, -dx, src.shape[1] - dx)
        ty, h = span(ty, h, -dy, src.shape[0] - dy)
        if w <= 0 or h <= 0:
            return
        dst[ty:ty + h, tx:tx + w] = src[ty + dy:ty + dy + h, tx + dx:tx + dx + w]

    def fill(self, tx, ty, w, h, what, clip=None):
        cxw, cyw, cww, chw = clip or self.clip
        if w <= 0 or h <= 0:
            return
        tx, w = span(tx, w, cxw, cxw + cww)
        ty, h = span(ty, h, cyw, cyw + chw)
        tx, w = span(tx, w, 0, self.work.shape[1])
        ty, h = span(ty, h, 0, self.work.shape[0])
        if w <= 0 or h <= 0:
            return
        if what == INVERT:
            self.work[ty:ty + h, tx:tx + w] ^= 0xFF
        else:
            self.work[ty:ty + h, tx:tx + w] = fill_pixel(self.depth, what)

    def masked(self, rows, clip=None):
        """Incoming pixels whose mask bit is set; the mask rows are anchored
        to the image (row r uses rows[r mod len]), column c uses bit c mod 16."""
        cx0, cy0, cw, ch = clip or self.clip
        H = min(self.work.shape[0], self.inc.shape[0])
        W = min(self.work.shape[1], self.inc.shape[1])
        for r in range(max(cy0, 0), min(cy0 + ch, H)):
            word = rows[r % len(rows)]
            for c in range(max(cx0, 0), min(cx0 + cw, W)):
                if (word >> (c % 16)) & 1:
                    self.work[r, c] = self.inc[r, c]


# ---------------------------------------------------------------- masks
def dbl(b):
    return (b << 8) | b


def bits(lo, hi):
    return sum(1 << c for c in range(lo, hi + 1))


TWINKLE_B = """1 4 3 6 0 2 7 5 6 7 1 4 6 1 5 1|0 1 7 5 3 4 6 2 2 5 2 3 7 5 2 7|5 2 0 7 5 7 3 6 5 2 0 7 5 7 3 6|
7 3 6 0 2 3 0 4 1 4 3 6 0 2 7 5|2 5 2 3 7 5 2 7 4 6 5 1 4 0 1 0|3 0 4 2 1 6 4 1 3 0 4 2 1 6 4 1|
6 7 1 4 6 1 5 3 7 3 6 0 2 3 0 4|4 6 5 1 4 0 1 0 0 1 7 5 3 4 6 2|0 1 7 5 3 4 6 2 4 6 5 1 4 0 1 0|
7 3 6 0 2 3 0 4 6 7 1 4 6 1 5 3|3 0 4 2 1 6 4 1 3 0 4 2 1 6 4 1|4 6 5 1 4 0 1 0 2 5 2 3 7 5 2 7|
1 4 3 6 0 2 7 5 7 3 6 0 2 3 0 4|5 2 0 7 5 7 3 6 5 2 0 7 5 7 3 6|2 5 2 3 7 5 2 7 0 1 7 5 3 4 6 2|
6 7 1 4 6 1 5 1 1 4 3 6 0 2 7 5"""
CSC_WORDS = ("02 10 08 40 01 04 80 20; 01 02 80 20 08 10 40 04; 20 04 01 80 20 80 08 40; "
             "80 08 40 01 04 08 01 10; 04 20 04 08 80 20 04 80; 08 01 10 04 02 40 10 02; "
             "40 80 02 10 40 02 20 08; 10 40 20 02 10 01 02 01")
KSP_PAIRS = ["00 00 30 00", "00 00 3C 00", "00 0C 3C 00", "00 3C 3C 00", "00 FC 3C 00", "00 FC FC 00",
             "00 FC FC C0", "00 FC FC F0", "00 FC FC FC", "00 FC FC FF", "00 FC FF FF", "00 FF FF FF",
             "03 FF FF FF", "0F FF FF FF", "3F FF FF FF", "FF FF FF FF"]
KZZ_PAIRS = ["00 00 00 C0", "00 00 00 F0", "00 00 00 FC", "00 00 00 FF", "00 00 03 FF", "00 00 0F FF",
             "00 00 3F FF", "00 00 FF FF", "00 C0 FF FF", "00 F0 FF FF", "00 FC FF FF", "00 FF FF FF",
             "03 FF FF FF", "0F FF FF FF", "3F FF FF FF", "FF FF FF FF"]


def twinkle():
    groups = [g.split() for g in TWINKLE_B.replace("\n", "").split("|")]
    assert len(groups) == 16 and all(len(g) == 16 for g in groups)
    return [dbl(0xFF & ~(1 << int(b))) for g in groups for b in g]


def kld():
    out = []
    for k in range(1, 17):
        for r in range(16):
            e = 7 - r if r <= 7 else r - 8
            m = min(8, k - e)
            out.append(bits(8 - m, 7 + m) if m >= 1 else 0)
    return out


def ksd():
    out = []
    for k in range(1, 9):
        for r in range(8):
            e = 3 - r if r <= 3 else r - 4
            m = min(4, k - e)
            out.append(dbl(bits(4 - m, 3 + m)) if k <= 7 and m >= 1 else 0)
    return out


def kdi():
    return [dbl(sum(1 << ((r + j) % 8) for j in range(k))) for k in range(1, 9) for r in range(8)]


def csc():
    masks = [[int(b, 16) for b in g.split()] for g in CSC_WORDS.split(";")]
    masks += [list(masks[i - 1]) for i in (2, 4, 6, 8, 1, 3, 5, 7)]
    masks[15][7] = 0x02
    return [dbl(b) for m in masks for b in m]


def pairs(table):
    return [dbl(int(b, 16)) for mask in table for b in mask.split() for _ in range(2)]


MASKS = {
    "kTwinkleAndLargeDiamond": twinkle() + kld(),
    "kCoalesce": csc(),
    "kSmallDiamond": ksd(),
    "kSpiral": pairs(KSP_PAIRS),
    "kZigZag": pairs(KZZ_PAIRS),
    "kDiagonal": kdi(),
}


def check_masks():
    # What the description states outright about the tables.
    t = MASKS["kTwinkleAndLargeDiamond"]
    assert t[:4] == [0xFDFD, 0xEFEF, 0xF7F7, 0xBFBF]
    assert t[256 + 7] == t[256 + 8] == 0x0180
    assert all(v == 0xFFFF for v in t[256 + 14 * 16:])
    assert MASKS["kSmallDiamond"][3] == MASKS["kSmallDiamond"][4] == 0x1818
    assert all(v == 0xFFFF for v in MASKS["kSmallDiamond"][48:56]) and not any(MASKS["kSmallDiamond"][56:])
    assert [MASKS["kDiagonal"][r] for r in range(8)] == [dbl(1 << r) for r in range(8)]
    first8 = 0
    for i in range(64):
        first8 |= MASKS["kCoalesce"][i] << (16 * (i % 8))
    assert first8 == (1 << 128) - 1, "the first 8 coalesce masks set every pixel"
    text = open(os.path.join(ROOT, "display", "effect_masks.cpp")).read()
    bad = 0
    for name, words in MASKS.items():
        m = re.search(r"%s\[\d+\]\s*=\s*\{([^}]*)\}" % name, text)
        if not m:
            print("missing table", name)
            bad += 1
            continue
        got = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]+)", m.group(1))]
        if got != words:
            diff = [i for i in range(max(len(got), len(words))) if i >= len(got) or i >= len(words) or got[i] != words[i]]
            print("table %s differs at words %s" % (name, diff[:8]))
            bad += 1
    return bad


# ---------------------------------------------------------------- catalogue
def change(c):
    c.copy(c.x, c.y, c.w, c.h, c.inc, c.x, c.y)


def blank(c):
    c.fill(c.x, c.y, c.w, c.h, OFF)


def old_in_place(c):
    c.copy(c.x, c.y, c.w, c.h, c.old, c.x, c.y)


def roll(c, d):
    x, y, h, w, s = c.x, c.y, c.h, c.w, c.s
    old_in_place(c)
    if d == "L":
        c.copy(x + w - s, y, s, h, c.inc, x, y)
    elif d == "R":
        c.copy(x, y, s, h, c.inc, x + w - s, y)
    elif d == "U":
        c.copy(x, y + h - s, w, s, c.inc, x, y)
    else:
        c.copy(x, y, w, s, c.inc, x, y + h - s)


def scroll(c, d):
    x, y, h, w, s, k = c.x, c.y, c.h, c.w, c.s, c.k
    if d == "L":
        c.copy(x, y, w - s, h, c.old, x + k, y)
        c.copy(x + w - s, y, s, h, c.inc, x, y)
    elif d == "R":
        c.copy(x + s, y, w - s, h, c.old, x + s - k, y)
        c.copy(x, y, s, h, c.inc, x + w - s, y)
    elif d == "U":
        c.copy(x, y, w, h - s, c.old, x, y + k)
        c.copy(x, y + h - s, w, s, c.inc, x, y)
    else:
        c.copy(x, y + s, w, h - s, c.old, x, y + s - k)
        c.copy(x, y, w, s, c.inc, x, y + h - s)


def close_step(c):
    return c.s + 4 if c.k == 8 and c.s == c.h // 2 - 1 else c.s


def unveil(c, d):
    x, y, h, w, s, k, cx, cy = c.x, c.y, c.h, c.w, c.s, c.k, c.cx, c.cy
    I, O = c.inc, c.old
    if d == "L":
        c.copy(x + w - s, y, s, h, I, x + w - s, y)
        c.copy(x, y, w - s, h, O, x + k, y)
    elif d == "R":
        c.copy(x, y, s, h, I, x, y)
        c.copy(x + s, y, w - s, h, O, x + s - k, y)
    elif d == "U":
        c.copy(x, y + h - s, w, s, I, x, y + h - s)
        c.copy(x, y, w, h - s, O, x, y + k)
    elif d == "D":
        c.copy(x, y, w, s, I, x, y)
        c.copy(x, y + s, w, h - s, O, x, y + s - k)
    elif d == "IN":
        c.copy(x, y, s, h, I, x, y)
        c.copy(x + w - s, y, s, h, I, x + w - s, y)
        c.copy(x + s, y, w // 2 - s, h, O, x + s - k, y)
        c.copy(cx, y, w // 2 - s, h, O, cx + k, y)
    elif d == "OUT":
        c.copy(cx - s, y, 2 * s, h, I, cx - s, y)
        c.copy(x, y, w // 2 - s, h, O, x + k, y)
        c.copy(cx + s, y, w - w // 2 - s, h, O, cx + s - k, y)
    elif d == "CL":
        t = close_step(c)
        c.copy(x, y, w, t, I, x, y)
        c.copy(x, y + h - t, w, t, I, x, y + h - t)
        c.copy(x, y + t, w, h // 2 - t, O, x, y + t - k)
        c.copy(x, cy, w, h // 2 - t, O, x, cy + k)
    else:
        t = close_step(c)
        c.copy(x, cy - t, w, 2 * t, I, x, cy - t)
        c.copy(x, y, w, h // 2 - t, O, x, y + k)
        c.copy(x, cy + t, w, h - h // 2 - t, O, x, cy + t - k)


def wand(c, d):
    x, y, h, w, s, cx, cy = c.x, c.y, c.h, c.w, c.s, c.cx, c.cy
    old_in_place(c)
    parts = {
        "L": [(x + w - s, y, s, h)], "R": [(x, y, s, h)], "U": [(x, y + h - s, w, s)], "D": [(x, y, w, s)],
        "IN": [(x, y, s, h), (x + w - s, y, s, h)], "OUT": [(cx - s, y, 2 * s, h)],
    }
    if d in parts:
        for (tx, ty, tw, th) in parts[d]:
            c.copy(tx, ty, tw, th, c.inc, tx, ty)
        return
    t = close_step(c)
    if d == "CL":
        c.copy(x, y, w, t, c.inc, x, y)
        c.copy(x, y + h - t, w, t, c.inc, x, y + h - t)
    else:
        c.copy(x, cy - t, w, 2 * t, c.inc, x, cy - t)


def diamond(c, radius, src):
    a, b = c.h // 2 - 1, c.w // 2 - 1
    for j in range(radius + 1):
        n = 2 * (radius - j) + 2
        start = max(c.x + b - radius + j, c.x)
        for row in (c.y + a - j, c.y + a + 1 + j):
            c.copy(start, row, n, 1, src, start, row)


def wand_diamond_out(c):
    if c.k in (4, 8) and c.s == (c.h + c.w) // 2 - 1:
        change(c)
        return
    old_in_place(c)
    diamond(c, c.s, c.inc)


def wand_diamond_in(c):
    change(c)
    if c.s == (c.h + c.w) // 2 - 1:
        return
    diamond(c, (c.h + c.w) // 2 - c.s, c.old)


def splice_v(c, div):
    x, y, h, w, s, k = c.x, c.y, c.h, c.w, c.s, c.k
    b = max(w // div, 1)
    for band, bx in enumerate(range(x, x + w, b)):
        bw = min(b, x + w - bx)
        if band % 2 == 0:
            c.copy(bx, y, bw, s, c.inc, bx, y + h - s)
            c.copy(bx, y + s, bw, h - s, c.old, bx, y + s - k)
        else:
            c.copy(bx, y + h - s, bw, s, c.inc, bx, y)
            c.copy(bx, y, bw, h - s, c.old, bx, y + k)


def splice_h(c, div):
    x, y, h, w, s, k = c.x, c.y, c.h, c.w, c.s, c.k
    b = max(h // div, 1)
    for band, by in enumerate(range(y, y + h, b)):
        bh = min(b, y + h - by)
        if band % 2 == 0:
            c.copy(x, by, s, bh, c.inc, x + w - s, by)
            c.copy(x + s, by, w - s, bh, c.old, x + s - k, by)
        else:
            c.copy(x + w - s, by, s, bh, c.inc, x, by)
            c.copy(x, by, w - s, bh, c.old, x + k, by)


def venetian(c, d):
    x, y, h, w, s = c.x, c.y, c.h, c.w, c.s
    if d in "LR" and c.legacy:
        blank(c)
    else:
        old_in_place(c)
    if d == "D":
        for sy in range(y, y + h, 8):
            c.copy(x, sy, w, s, c.inc, x, sy + 8 - s)
    elif d == "U":
        for sy in range(y, y + h, 8):
            c.copy(x, sy + 8 - s, w, s, c.inc, x, sy)
    elif d == "R":
        for sx in range(x, x + w, 8):
            c.copy(sx, y, s, h, c.inc, sx + 8 - s, y)
    else:
        for sx in range(x, x + w, 8):
            c.copy(sx + 8 - s, y, s, h, c.inc, sx, y)


def zoom(c, kind):
    x, y, h, w, s, cx, cy = c.x, c.y, c.h, c.w, c.s, c.cx, c.cy
    n = max((w + 7) // 8, 1)
    I, O = c.inc, c.old
    if kind in ("CO", "TO", "BO"):
        old_in_place(c)
        a = s * (w // 2) // n
        if kind == "CO":
            b = s * (h // 2) // n
            c.copy(cx - a, cy - b, a, b, I, x, y)
            c.copy(cx - a, cy, a, b, I, x, y + h - b)
            c.copy(cx, cy - b, a, b, I, x + w - a, y)
            c.copy(cx, cy, a, b, I, x + w - a, y + h - b)
        elif kind == "TO":
            b = s * h // n
            c.copy(cx - a, y, a, b, I, x, y + h - b)
            c.copy(cx, y, a, b, I, x + w - a, y + h - b)
        else:
            b = s * h // n
            c.copy(cx - a, y + h - b, a, b, I, x, y)
            c.copy(cx, y + h - b, a, b, I, x + w - a, y)
        return
    change(c)
    dx = (w // 2) // n
    if kind == "CI":
        dy = (h // 2) // n
        ax, ay = s * dx, s * dy
        qw, qh = w // 2 - ax, h // 2 - ay
        c.copy(x + ax, y + ay, qw, qh, O, x + ax - dx, y + ay - dy)
        c.copy(x + ax, cy, qw, qh, O, x + ax - dx, cy + dy)
        c.copy(cx, y + ay, qw, qh, O, cx + dx, y + ay - dy)
        c.copy(cx, cy, qw, qh, O, cx + dx, cy + dy)
        return
    dy = (h - (h & 1)) // n
    hw, hh = w // 2 - s * dx, h - s * dy
    if kind == "TI":
        c.copy(x + s * dx, y, hw, hh, O, x + s * dx - dx, y + dy)
        c.copy(cx, y, hw, hh, O, cx + dx, y + dy)
    else:
        c.copy(x + s * dx, y + s * dy, hw, hh, O, x + s * dx - dx, y + s * dy - dy)
        c.copy(cx, y + s * dy, hw, hh, O, cx + dx, y + s * dy - dy)


def page_turn(c, corner):
    x, y, h, w = c.x, c.y, c.h, c.w
    d = 8 * c.s * c.k
    m, M, e = min(w, d), min(h, d), max(d - h, 0)
    left, bottom = corner in ("BL", "TL"), corner in ("BL", "BR")
    old_in_place(c)
    if d <= h:
        bx = x if left else x + w - d
        by = y + h - d if bottom else y
        c.copy(bx, by, d, d, c.inc, bx, by)
    else:
        bx = x if left else x + w - m
        c.copy(bx, y, m, h, c.inc, bx, y)
    n = d if d <= h else max(h + m - d, 0)
    for i in range(n):
        if corner == "BL":
            c.fill(x + e + i, y + h - M + i, M - i, 1, FULL_ON)
        elif corner == "BR":
            c.fill(x + w - m, y + h - M + i, n - i, 1, FULL_ON)
        elif corner == "TL":
            c.fill(x + m - 1 - i, y + d - m + i, i + 1, 1, FULL_ON)
        else:
            c.fill(x + w - m, y + d - m + i, i + 1, 1, FULL_ON)


def slot_machine(c):
    x, y, h, w, s, k = c.x, c.y, c.h, c.w, c.s, c.k
    if c.spare is None:
        return
    if h < 7:
        change(c)
        return
    if s == k:
        c.copy(x, y, w, h, c.old, x, y, dst=c.spare)
    q, r = (w // 8) // 3, (w // 8) % 3
    ws = {0: (q, q, q), 1: (q, q + 1, q), 2: (q + 1, q, q + 1)}[r]
    w1, w2, w3 = (8 * v for v in ws)
    reels = [(x, w1), (x + w - w3 - w2, w2), (x + w - w3, w3)]
    hp = h + (h & 1)
    B = (hp + 1) // 8
    p = s * k
    stops = [hp // 4 + hp // 8, hp - hp // 4, hp]
    for i, (rx, rw) in enumerate(reels):
        clip = (rx, y, rw, h)
        if p >= stops[i]:
            c.copy(rx, y, rw, h, c.inc, rx, y, clip=clip)
            continue
        P = s * (i + 1) * k
        o = 8 * (B - P % B) - 8
        old_upper = P % (2 * B) >= B
        if i == 1 and k % 2 == 0:
            old_upper = not old_upper
        if i == 2 and (2 * k + 1) % 3 != 0:
            old_upper = not old_upper
        up, low = (c.spare, c.inc) if old_upper else (c.inc, c.spare)
        c.copy(rx, y, rw, h - o, up, rx, y + o, clip=clip)
        c.copy(rx, y + h - o, rw, o, low, rx, y, clip=clip)


def pattern(table, masks, rows):
    def op(c):
        i = (c.s + masks - 1) % masks
        c.masked(table[i * rows:(i + 1) * rows])
    return op


def radar(c):
    x, y, h, w, s, cx, cy = c.x, c.y, c.h, c.w, c.s, c.cx, c.cy
    old_in_place(c)
    if s >= 24:
        change(c)
        return
    q, i = s // 6, s % 6
    hw, hh = w // 2, h // 2
    if i == 5:
        qx = cx if q in (0, 3) else cx - hw
        qy = cy if q <= 1 else cy - hh
        c.copy(qx, qy, hw, hh, c.inc, qx, qy)
        return
    # horizontal run per row: 4, 2, 1 1/4, 1, 1/2 (or the reverse)
    runs = [lambda j: 4 * j, lambda j: 2 * j, lambda j: j + j // 4, lambda j: j, lambda j: j // 2]
    f = runs[i] if q in (0, 2) else runs[4 - i]
    for j in range(hh):
        if q == 0:
            row, a, b = cy + j, cx + f(j), x + w
        elif q == 1:
            row, a, b = cy + j, cx - f(j), cx
        elif q == 2:
            row, a, b = cy - 1 - j, x, cx - f(j)
        else:
            row, a, b = cy - 1 - j, cx, cx + f(j)
        c.copy(a, row, b - a, 1, c.inc, a, row)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def towards(o, n, num, den):
    if num >= den:
        return n
    return o + tdiv((n - o) * num, den)


def blend(depth, o, n, k, d):
    """One pixel's bytes moved from o towards n by k / d."""
    if depth == 24:
        return [towards(int(o[i]), int(n[i]), k, d) for i in range(3)]
    if depth == 15:
        ov, nv = int(o[0]) | int(o[1]) << 8, int(n[0]) | int(n[1]) << 8
        r = 0
        for sh in (0, 5, 10):
            r |= towards((ov >> sh) & 31, (nv >> sh) & 31, k, d) << sh
        return [r & 0xFF, r >> 8]
    if depth == 8:
        r = 0
        for sh in (0, 4):
            ol, nl = (int(o[0]) >> sh) & 15, (int(n[0]) >> sh) & 15
            r |= (ol + tdiv(tdiv(nl - ol, 2), d)) << sh
        return [r]
    return [towards(int(o[0]), int(n[0]), 2, d) & 0x3F]


def blend_rect(c, x, y, w, h, k, d):
    H = min(c.work.shape[0], c.old.shape[0], c.inc.shape[0])
    W = min(c.work.shape[1], c.old.shape[1], c.inc.shape[1])
    for r in range(max(y, 0), min(y + h, H)):
        for col in range(max(x, 0), min(x + w, W)):
            c.work[r, col] = blend(c.depth, c.old[r, col], c.inc[r, col], k, d)


def fade(c):
    if c.s % 2 == 1:
        old_in_place(c)
        return
    d = tdiv(31 - c.s, 2)
    if d < 1 or c.depth not in (6, 8, 15, 24):
        change(c)
        return
    blend_rect(c, c.x, c.y, c.w, c.h, c.k, d)


def gradient(direction):
    def op(c):
        x, y, h, w, s = c.x, c.y, c.h, c.w, c.s
        size = c.work.shape[0] if direction <= 1 else c.work.shape[1]
        d = tdiv(size - s, 2)
        if d < 1 or c.depth not in (6, 8, 15, 24):
            change(c)
            return
        old_in_place(c)
        sh, sw = min(s, h), min(s, w)
        band = [(x, y + h - sh, w, sh), (x, y, w, sh), (x + w - sw, y, sw, h), (x, y, sw, h)][direction]
        blend_rect(c, *band, c.k, d)
    return op


F32 = np.float32


def trunc(v):
    return int(math.trunc(float(v)))


def rotate(mode):
    def op(c):
        x, y, h, w, s = c.x, c.y, c.h, c.w, c.s
        last = 36 if mode <= 2 else 18
        if s == last:
            change(c)
            return
        old = c.spare if mode <= 2 else c.old
        c.copy(x, y, w, h, old, x, y)
        px, py = {1: (c.cx, c.cy), 2: (c.cx, c.cy)}.get(mode, (x + w, y + h) if mode in (5, 6) else (x, y + h))
        angle = {1: 175 + 5 * s, 2: 185 - 5 * s, 3: 270 + 5 * s, 4: -5 * s, 5: 90 - 5 * s, 6: 5 * s}[mode]
        rad = F32(angle) * F32(3.141592) / F32(180.0)
        # sinf and cosf round the exact value to single precision
        sn, cs = F32(math.sin(float(rad))), F32(math.cos(float(rad)))
        H = min(c.work.shape[0], old.shape[0], c.inc.shape[0])
        W = min(c.work.shape[1], old.shape[1], c.inc.shape[1])
        for r in range(max(y, 0), min(y + h, H)):
            v = F32(r - py - 1)
            tv, tc = trunc(v * sn), trunc(v * cs)
            for col in range(max(x, 0), min(x + w, W)):
                u = F32(col - px - 1)
                sx = px + trunc(u * cs + F32(tv))
                sy = py + trunc(-u * sn + F32(tc))
                if x <= sx < x + w and y <= sy < y + h and sx < c.inc.shape[1] and sy < c.inc.shape[0]:
                    c.work[r, col] = c.inc[sy, sx]
    return op


def wave(c):
    x, y, h, w, s = c.x, c.y, c.h, c.w, c.s
    start, n = x, s
    if s > h:
        c.copy(x, y, s - h, h, c.inc, x, y)
        start, n = x + s - h, h
    for i in range(n):
        col = start + i
        c.copy(col, y + h - s + (start - x) + i, 1, n - i, c.inc, col, y)


def quake(c):
    j = c.s % 3
    blank(c)
    c.copy(c.x, c.y, c.w - j, c.h - j, c.inc, c.x + j, c.y + j)


def flash(what):
    def op(c):
        if what == INVERT or c.s % 2 == 0:
            change(c)
        if c.s % 2 == 1:
            c.fill(c.x, c.y, c.w, c.h, what)
    return op


class Twinkle:
    last = 0xFFFFFFFF  # one value for the whole renderer


def twinkle_op(c):
    if c.s == c.state.last:
        return
    c.state.last = c.s
    blank(c)
    table = MASKS["kTwinkleAndLargeDiamond"]
    for ty in range(c.y, c.y + c.h, 16):
        for column, tx in enumerate(range(c.x, c.x + c.w, 16)):
            start = 16 * (c.rng.next() % 16) + column % 16
            rows = [0] * 16
            for r in range(16):
                rows[(ty + r) % 16] = table[start + r]
            c.masked(rows, clip=(tx, ty, min(16, c.x + c.w - tx), min(16, c.y + c.h - ty)))


def bijou(t, cw):
    def op(c):
        x, y, h, w = c.x, c.y, c.h, c.w
        p = 4 * t
        s = c.s if t == 1 else 2 * c.s
        change(c)
        for (a, b, ww, hh) in ((x, y, w, t), (x, y + h - t, w, t), (x, y, t, h), (x + w - t, y, t, h)):
            c.fill(a, b, ww, hh, OFF)
        lamps = []
        def fwd(off, base):  # along a side from its start
            j = 0
            while base + j * p < base + (w if base == x else h) - off:
                lamps.append(j)
                j += 1
        if cw:
            off = s % p; j = 0
            while x + j * p < x + w - off:
                c.fill(x + off + j * p, y, t, t, FULL_ON); j += 1
            off = s % p; j = 0
            while y + h - t - j * p > y + p:
                c.fill(x, y + h - t - off - j * p, t, t, FULL_ON); j += 1
            off = (s + t) % p; j = 0
            while y + j * p < y + h - off:
                c.fill(x + w - t, y + off + j * p, t, t, FULL_ON); j += 1
            off = (s + 3 * t) % p; j = 0
            while x + w - t - j * p > x + p:
                c.fill(x + w - t - off - j * p, y + h - t, t, t, FULL_ON); j += 1
        else:
            off = (s + t) % p; j = 0
            while x + w - t - j * p > x + p:
                c.fill(x + w - t - off - j * p, y, t, t, FULL_ON); j += 1
            off = (s + t) % p; j = 0
            while y + j * p < y + h - off:
                c.fill(x, y + off + j * p, t, t, FULL_ON); j += 1
            off = s % p; j = 0
            while y + h - t - j * p > y + p:
                c.fill(x + w - t, y + h - t - off - j * p, t, t, FULL_ON); j += 1
            off = (s + 2 * t) % p; j = 0
            while True:
                c.fill(x + off + j * p, y + h - t, t, t, FULL_ON); j += 1
                if not x + j * p < x + w - off:
                    break
    return op


M = MASKS
OPS = {
    "INS": change, "BLA": blank, "CSC": pattern(M["kCoalesce"], 16, 8),
    "VLT": lambda c: venetian(c, "L"), "VRT": lambda c: venetian(c, "R"),
    "VUP": lambda c: venetian(c, "U"), "VDN": lambda c: venetian(c, "D"),
    "RLT": lambda c: roll(c, "L"), "RRT": lambda c: roll(c, "R"), "RUP": lambda c: roll(c, "U"),
    "RDN": lambda c: roll(c, "D"),
    "SLT": lambda c: scroll(c, "L"), "SRT": lambda c: scroll(c, "R"), "SUP": lambda c: scroll(c, "U"),
    "SDN": lambda c: scroll(c, "D"),
    "WLT": lambda c: wand(c, "L"), "WRT": lambda c: wand(c, "R"), "WUP": lambda c: wand(c, "U"),
    "WDN": lambda c: wand(c, "D"), "WIN": lambda c: wand(c, "IN"), "WOT": lambda c: wand(c, "OUT"),
    "WCL": lambda c: wand(c, "CL"), "WOP": lambda c: wand(c, "OP"),
    "ULT": lambda c: unveil(c, "L"), "URT": lambda c: unveil(c, "R"), "UUP": lambda c: unveil(c, "U"),
    "UDN": lambda c: unveil(c, "D"), "UIN": lambda c: unveil(c, "IN"), "UOT": lambda c: unveil(c, "OUT"),
    "UCL": lambda c: unveil(c, "CL"), "UOP": lambda c: unveil(c, "OP"),
    "ZOT": lambda c: zoom(c, "TO"), "ZOC": lambda c: zoom(c, "CO"), "ZOB": lambda c: zoom(c, "BO"),
    "ZIT": lambda c: zoom(c, "TI"), "ZIC": lambda c: zoom(c, "CI"), "ZIB": lambda c: zoom(c, "BI"),
    "PBL": lambda c: page_turn(c, "BL"), "PBR": lambda c: page_turn(c, "BR"),
    "PTL": lambda c: page_turn(c, "TL"), "PTR": lambda c: page_turn(c, "TR"),
    "SVN": lambda c: splice_v(c, 16), "SVW": lambda c: splice_v(c, 8), "SLM": slot_machine, "RAD": radar,
    "KLD": pattern(M["kTwinkleAndLargeDiamond"][256:], 16, 16), "KSD": pattern(M["kSmallDiamond"], 8, 8),
    "KSP": pattern(M["kSpiral"], 16, 8), "KZZ": pattern(M["kZigZag"], 16, 8), "KDI": pattern(M["kDiagonal"], 8, 8),
    "WDO": wand_diamond_out, "WDI": wand_diamond_in, "GRA": gradient(0), "FAD": fade,
    "SHN": lambda c: splice_h(c, 8), "SHW": lambda c: splice_h(c, 4),
    "RC1": rotate(1), "RC2": rotate(2), "RL1": rotate(3), "RL2": rotate(4), "RR1": rotate(6), "RR2": rotate(5),
    "TLR": change, "GRD": gradient(1), "GRL": gradient(2), "GRR": gradient(3), "WV1": wave, "HST": change,
    "HTW": twinkle_op, "HF1": flash(OFF), "HF2": flash(FULL_ON), "HF3": flash(INVERT),
    "X90": change, "HB1": bijou(1, True), "HB2": bijou(1, False), "HB3": bijou(2, True), "HB4": bijou(2, False), "RMB": quake,
}


# ---------------------------------------------------------------- cases
def load_cases():
    cases = []
    for line in open(os.path.join(HERE, "effect_cases.txt")):
        line = line.split(";")[0].strip()
        if not line:
            continue
        f = line.split()
        case = dict(name=f[0], code=f[1], depth=int(f[2]), iw=int(f[3]), ih=int(f[4]), x=int(f[5]), y=int(f[6]),
                    w=int(f[7]), h=int(f[8]), steps=[int(v) for v in f[9].split(",")], k=int(f[10]),
                    flags=f[11:] if len(f) > 11 else [])
        cases.append(case)
    return cases


def run_case(case):
    d, iw, ih = case["depth"], case["iw"], case["ih"]
    shown, work = make_image(d, iw, ih, 1), make_image(d, iw, ih, 2)
    inc, spare = make_image(d, iw, ih, 3), make_image(d, iw, ih, 4)
    if "nospare" in case["flags"]:
        spare = None
    state = Twinkle()
    rng = Rng(7)
    for s in case["steps"]:
        c = Ctx(case["x"], case["y"], case["h"], case["w"], s, case["k"], shown, work, inc, spare, d,
                legacy="legacy" in case["flags"], rng=rng)
        c.state = state
        if c.w > 0 and c.h > 0:
            OPS[case["code"]](c)
        # each drawn step is kept as the shown picture, as the sequencing does
        c.copy(c.x, c.y, c.w, c.h, work, c.x, c.y, dst=shown)
    return work


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--check"
    golden = os.path.join(HERE, "golden", "effects.txt")
    lines = ["%s %s" % (case["name"], run_case(case).tobytes().hex()) for case in load_cases()]
    text = "\n".join(lines) + "\n"
    if mode == "--write":
        open(golden, "w").write(text)
        print("wrote", len(lines), "cases")
        return 0
    bad = check_masks()
    have = open(golden).read()
    if have != text:
        old = dict(l.split(" ", 1) for l in have.splitlines())
        for l in lines:
            n, v = l.split(" ", 1)
            if old.get(n) != v:
                print("case", n, "differs from the golden file")
        bad += 1
    print("mask tables and", len(lines), "cases:", "ok" if not bad else "FAILED")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
