#!/usr/bin/env python3
"""Assembles the frames that effect_frames wrote into one animated picture
for review (needs python3-pil).

  effect_animate.py FOLDER OUT.gif|OUT.png [MILLISECONDS_PER_FRAME [SCALE]]
"""
import glob
import os
import sys

from PIL import Image


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    folder, out = sys.argv[1], sys.argv[2]
    ms = int(sys.argv[3]) if len(sys.argv) > 3 else 80
    scale = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    paths = sorted(glob.glob(os.path.join(folder, "frame*.png")))
    if not paths:
        print("no frames in", folder)
        return 1
    frames = []
    for p in paths:
        im = Image.open(p).convert("RGB")
        frames.append(im.resize((im.width * scale, im.height * scale), Image.NEAREST))
    # the last frame stays a little longer
    durations = [ms] * (len(frames) - 1) + [ms * 10]
    frames[0].save(out, save_all=True, append_images=frames[1:], duration=durations, loop=0)
    print("wrote", out, len(frames), "frames")
    return 0


if __name__ == "__main__":
    sys.exit(main())
