#!/usr/bin/env python3
"""Golden frames of a time field laid out in a window, drawn with the
renderer's model (render_model.py) from the layout rules: the field's text
measured glyph by glyph (width plus separator each), centred in a 40 x 16
window ((40 - width) // 2) and placed in its middle (bottom row 7 + (16 - 8)
// 2 with line spacing 1). Two frames a minute apart: 12:19 and 12:20.

  text_layout_golden.py --write   make the golden images (done once, checked in)
  text_layout_golden.py --check   the checked-in images still match the model
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_model as rm  # noqa: E402

WIDTH, HEIGHT, DEPTH = 40, 16, 8
FRAMES = {"text_layout_time_1219.png": "12:19", "text_layout_time_1220.png": "12:20"}


def frame(font, text):
    img = rm.Image(DEPTH, WIDTH, HEIGHT)
    width = sum(rm.glyph_width(font, ord(ch)) + font["hsep"] for ch in text)
    x = (WIDTH - width) // 2
    bottom = 7 + (HEIGHT - (7 + 1)) // 2
    run = {"x": x, "y": bottom, "style": 0, "fg": 255, "effect": 0, "sx": 1, "sy": 1, "text": text.encode()}
    rm.render_text(img, (0, 0, WIDTH, HEIGHT), font, run)
    return img


def main(argv):
    if len(argv) != 2 or argv[1] not in ("--write", "--check"):
        print(__doc__)
        return 2
    font = rm.load_font(os.path.join(HERE, "text_layout_font.txt"))
    bad = 0
    for name, text in FRAMES.items():
        img = frame(font, text)
        rows = rm.rgb_rows(img)
        path = os.path.join(HERE, "golden", name)
        if argv[1] == "--write":
            with open(path, "wb") as f:
                f.write(rm.png_bytes(img.width, img.height, rows))
            continue
        if rm.png_rows(open(path, "rb").read()) != (img.width, img.height, rows):
            print(f"{path}: differs from the model")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
