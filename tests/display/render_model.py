#!/usr/bin/env python3
"""A model of the renderer's text drawing, written from the description of
colour values, fills and styled text runs (not from the C++ code). It draws
golden/styled_text.txt at depths 1, 8, 15 and 24 and writes or checks
golden/styled_d<depth>.png (RGB, the sign's LEDs as image_kit shows them).

  render_model.py --write   make the golden images (done once, checked in)
  render_model.py --check   the checked-in images still match the model
"""
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEPTHS = (1, 8, 15, 24)

OFF, FULL_ON, DEFAULT, INVERT = 0x0FFFFFE0, 0x0FFFFFE7, 0x0FFFFFFF, 0x0FFFFFF7
BOLD, ITALIC, SHADOW, OUTLINE, FLASH, SINGLE = 0x01, 0x02, 0x04, 0x08, 0x20, 0x40


def load_font(path):
    height = vsep = hsep = 0
    glyphs = {}
    current = None
    for line in open(path, encoding="latin-1").read().splitlines():
        if not line or line.startswith(";"):
            continue
        words = line.split()
        if words[0] == "font":
            height, vsep, hsep = (int(w) for w in words[1:4])
        elif words[0] == "glyph":
            current = glyphs.setdefault(int(words[1]), [])
        else:
            current.append(line)
    return {"height": height, "hsep": hsep, "glyphs": glyphs}


def glyph_width(font, code):
    rows = font["glyphs"].get(code)
    return len(rows[0]) if rows else 0


def glyph_bit(font, code, c, r):
    rows = font["glyphs"].get(code)
    return bool(rows) and 0 <= c < len(rows[0]) and 0 <= r < font["height"] and rows[r][c] == "#"


def bytes_per_pixel(depth):
    return (depth + 7) // 8


def to_pixel(v, d):
    """Colour value to pixel value; invert is tested first at every depth."""
    if v == INVERT:
        return INVERT
    if v == OFF:
        return 0
    if v == FULL_ON:
        return {6: 63, 8: 255, 15: 0xFFFF, 24: 0xFFFFFF}.get(d, 7)
    if v == DEFAULT:
        return 0x0421 if d in (15, 24) else 133
    if d not in (6, 8, 15, 24):
        return v
    tag = v >> 28
    if tag == 1:
        # At 24 bits each 5-bit level is shifted up to 8 bits.
        return {6: (v >> 9) & 0xFE, 8: ((v >> 7) & 0xF0) | ((v >> 6) & 0x0F),
                24: ((v & 0x7C00) << 9) | ((v & 0x03E0) << 6) | ((v & 0x1F) << 3)}.get(d, v)
    if tag == 2:
        return {6: (v >> 2) & 0x3C, 8: v & 0xFF, 15: ((v & 0xF0) << 7) | ((v & 0x0F) << 6),
                24: ((v & 0xF0) << 16) | ((v & 0x0F) << 12)}[d]
    if tag == 3:
        return {6: v & 0xFF, 8: (v & 0x3C) << 2, 15: ((v & 0x3E) << 9) | ((v & 1) << 15),
                24: (v & 0x3F) << 18}[d]
    if tag in (4, 5, 6):
        r, g, b = v & 1, v & 2, v & 4
        if d == 6:
            return 63 if r else 0
        if d == 8:
            return (0xF0 if r else 0) | (0x0F if g else 0)
        if d == 15:
            return (0xFC00 if r else 0) | (0x03E0 if g else 0) | (0x001F if b else 0)
        return (0xFF0000 if r else 0) | (0x00FF00 if g else 0) | (0x0000FF if b else 0)
    return v & 0xFF if d in (6, 8) else v


class Image:
    def __init__(self, depth, width, height):
        self.depth, self.width, self.height = depth, width, height
        self.mask = (1 << (8 * bytes_per_pixel(depth))) - 1
        self.pixels = [0] * (width * height)

    def put(self, x, y, pixel):
        """SetPixel: a one-pixel fill, clipped to the image only."""
        if 0 <= x < self.width and 0 <= y < self.height:
            i = y * self.width + x
            self.pixels[i] = (self.pixels[i] ^ self.mask) if pixel == INVERT else (pixel & self.mask)


def utf8_char(data, i):
    """(bytes used or -1, code) for the character at data[i]."""
    lead = data[i]
    left = len(data) - i
    if lead < 0x80:
        if lead == ord("&"):
            for name, code in ((b"amp;", "&"), (b"quot;", '"'), (b"lt;", "<"), (b"gt;", ">")):
                if data[i + 1:i + 1 + len(name)] == name:
                    return 1 + len(name), ord(code)
        return 1, lead
    for lo, hi, n, bits in ((0xC0, 0xDF, 2, 5), (0xE0, 0xEF, 3, 4), (0xF0, 0xF7, 4, 3),
                            (0xF8, 0xFB, 5, 2), (0xFC, 0xFD, 6, 1)):
        if lo <= lead <= hi:
            if left < n:
                return -1, 0
            code = lead & ((1 << bits) - 1)
            for b in data[i + 1:i + n]:
                if b & 0xC0 != 0x80:
                    return -1, 0
                code = (code << 6) | (b & 0x3F)
            return n, code
    return -1, 0


def characters(data, raw):
    i = 0
    while i < len(data):
        if raw:
            yield data[i]
            i += 1
            continue
        used, code = utf8_char(data, i)
        if used < 0:
            i += 1
            continue
        i += used
        yield code & 0xFF


def render_text(img, window, font, run):
    """One drawing call of RenderTextString (no flash counter, so no flash)."""
    style, fg, second = run["style"] & ~FLASH, run["fg"], run["effect"]
    fh, sep = font["height"], font["hsep"]
    bold, italic = bool(style & BOLD), bool(style & ITALIC)
    shadow, outline = bool(style & SHADOW), bool(style & OUTLINE)
    line_x, voff = run["x"], 0
    if outline:
        line_x += 1
        voff -= 1
    if shadow:
        voff -= 1
    top = run["y"] + voff - fh
    wx, wy, ww, wh = window
    codes = list(characters(run["text"], bool(style & SINGLE)))

    if style == 0:
        # The glyph blitter: the colour converted once, the glyph placed whole
        # or not at all, cut at the image's and the window's right and bottom.
        pixel = to_pixel(fg, img.depth)
        right, bottom = min(img.width, wx + ww), min(img.height, wy + wh)
        advance = 0
        for code in codes:
            gw = glyph_width(font, code)
            x = line_x + advance
            if gw and 0 <= x < right and 0 <= top < bottom:
                for c in range(min(gw, right - x)):
                    for r in range(min(fh, bottom - top)):
                        if glyph_bit(font, code, c, r):
                            img.put(x + c, top + r, pixel)
            advance += gw + sep
        return

    left, upper = max(0, wx), max(0, wy)
    right, bottom = min(img.width, wx + ww), min(img.height, wy + wh)
    fgp, sp = to_pixel(fg, img.depth), to_pixel(second, img.depth)
    dx, dy = run["sx"], run["sy"]
    extra = 1 if bold else 0
    for second_pass in ((False, True) if (shadow or outline) else (True,)):
        advance = 0
        for code in codes:
            gw = glyph_width(font, code)
            for c in range(gw):
                for r in range(fh):
                    if not glyph_bit(font, code, c, r):
                        continue
                    x = (c - r // 2 + fh // 2) + line_x + advance + 1 if italic else line_x + advance + c
                    y = top + r
                    if x < left or y < upper or x >= right or y >= bottom:
                        continue
                    if second_pass:
                        img.put(x, y, fgp)
                        if bold:
                            img.put(x + 1, y, fgp)
                        continue
                    if shadow and x + dx + 1 <= right and y + dy < bottom:
                        for b in range(extra + 1):
                            img.put(x + dx + b, y + dy, sp)
                            img.put(x + b, y + dy, sp)
                            img.put(x + dx + b, y, sp)
                    if outline and x + 2 <= right and y + 1 < bottom:
                        for oy in (-1, 0, 1):
                            for ox in range(-1, 2 + extra):
                                if ox or oy:
                                    img.put(x + ox, y + oy, sp)
            advance += gw + sep + extra


def led_rgb(depth, v):
    def scale(level, top):
        return (level * 255 + top // 2) // top
    if depth in (1, 2, 3):
        return (255 if v & 1 else 0, 255 if v & 2 else 0, 255 if v & 4 else 0)
    if depth == 6:
        g = scale(v & 63, 63)
        return (g, g, g)
    if depth == 8:
        return (scale((v >> 4) & 15, 15), scale(v & 15, 15), 0)
    if depth == 15:
        red = (((v >> 10) & 31) << 1) | ((v >> 15) & 1)
        return (scale(red, 63), scale((v >> 5) & 31, 31), scale(v & 31, 31))
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def rgb_rows(img):
    rows = []
    for y in range(img.height):
        row = bytearray()
        for x in range(img.width):
            row.extend(led_rgb(img.depth, img.pixels[y * img.width + x]))
        rows.append(bytes(row))
    return rows


def png_bytes(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_rows(data):
    """Rows of an 8-bit RGB PNG without filters, as png_bytes writes them."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    i, idat, width, height = 8, b"", 0, 0
    while i < len(data):
        n, kind = struct.unpack(">I4s", data[i:i + 8])
        body = data[i + 8:i + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
            assert body[8:10] == b"\x08\x02", "8-bit RGB only"
        elif kind == b"IDAT":
            idat += body
        i += 12 + n
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "unfiltered rows only"
        rows.append(bytes(line[1:]))
    return width, height, rows


def parse_scene(path):
    scene = {"runs": []}
    for line in open(path, encoding="latin-1").read().splitlines():
        if not line or line.startswith(";"):
            continue
        words = line.split(None, 8 if line.startswith("run") else 5)
        if words[0] == "image":
            scene["size"] = (int(words[1]), int(words[2]))
        elif words[0] == "window":
            scene["window"] = tuple(int(w) for w in words[1:5])
        elif words[0] == "run":
            text = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), words[8])
            scene["runs"].append({"x": int(words[1]), "y": int(words[2]), "style": int(words[3], 0),
                                  "fg": int(words[4], 0), "effect": int(words[5], 0), "sx": int(words[6]),
                                  "sy": int(words[7]), "text": text.encode("latin-1")})
    return scene


def draw(depth):
    font = load_font(os.path.join(HERE, "render_font.txt"))
    scene = parse_scene(os.path.join(HERE, "golden", "styled_text.txt"))
    img = Image(depth, *scene["size"])
    for run in scene["runs"]:
        render_text(img, scene["window"], font, run)
    return img


def main(argv):
    if len(argv) != 2 or argv[1] not in ("--write", "--check"):
        print(__doc__)
        return 2
    bad = 0
    for depth in DEPTHS:
        img = draw(depth)
        path = os.path.join(HERE, "golden", f"styled_d{depth}.png")
        rows = rgb_rows(img)
        if argv[1] == "--write":
            with open(path, "wb") as f:
                f.write(png_bytes(img.width, img.height, rows))
            continue
        width, height, stored = png_rows(open(path, "rb").read())
        if (width, height, stored) != (img.width, img.height, rows):
            print(f"{path}: differs from the model")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
