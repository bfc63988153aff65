#!/usr/bin/env python3
"""Builds the images the firmware carries: zlib streams of the board's FPGA
logic files and boot monitor, as a C++ source of constant byte arrays.

The images are stand-ins of the stated inflated sizes: a header the
simulated FPGA (or monitor) recognises, then filler.
  FPGA logic:   "SIGNFPGA", revision byte, NUL-terminated file name
  boot monitor: "SIGNMON\\0", NUL-terminated version text
"""
import sys
import zlib

FPGA_SIZE = 444027
MONITOR_SIZE = 262144

# (symbol, file name, revision the logic reports once programmed)
LOGIC = [
    ("QB20110", "QB20110.RBF", 10),
    ("QB20145", "QB20145.RBF", 4),
    ("QB20126", "QB20126.RBF", 5),
]


def filler(seed, n):
    out = bytearray(n)
    x = seed & 0xFFFFFFFF
    for i in range(n):
        if i % 64 == 0:
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = ((x >> 16) + i) & 0xFF
    return out


def image(header, size, seed):
    body = bytearray(header)
    body += filler(seed, size - len(body))
    return bytes(body)


def array(name, data):
    lines = [f"extern const unsigned char {name}[] = {{"]
    for i in range(0, len(data), 20):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 20]) + ",")
    lines.append("};")
    lines.append(f"extern const unsigned long {name}Size = {len(data)};")
    return "\n".join(lines)


def main():
    out = sys.argv[1]
    parts = ["// Generated at build time by tools/gen_carried_images.py.", ""]
    for i, (sym, name, rev) in enumerate(LOGIC):
        raw = image(b"SIGNFPGA" + bytes([rev]) + name.encode() + b"\0", FPGA_SIZE, 17 + i)
        parts.append(array(f"kCarried{sym}", zlib.compress(raw, 9)))
    raw = image(b"SIGNMON\0" + b"Oct 10 2007 carried monitor\0", MONITOR_SIZE, 5)
    parts.append(array("kCarriedQB20094", zlib.compress(raw, 9)))
    with open(out, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
