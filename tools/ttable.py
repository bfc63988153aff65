#!/usr/bin/env python3
"""TRANSLATIONTABLE.HEX for the display link, written from the file's
description and independent of the firmware: makes a table from a small JSON
description, and checks one (every record, CR LF endings, the end record,
and the header's and the data's 24-bit checksums).

  tools/ttable.py make DESCRIPTION.json TRANSLATIONTABLE.HEX [FAULT...]
  tools/ttable.py check TRANSLATIONTABLE.HEX

"check" prints "NAME: header checksum ok, data checksum ok, N data values"
and exits 0, or names the first fault and exits 1.

Faults, for tests (every record stays well-formed): --change-header (a
header value changed after the header checksum was taken), --change-data
(a data value changed after the data checksum was taken), --no-eof (the
end record left out).

The description (every key optional but "ports" and "data"):
  {"revision": 1, "dd": 0, "face": 0, "sign": 0, "rows": 16, "columns": 64,
   "outputs": 2, "title": "...", "creation": "...", "contract": "...",
   "sensors": {"count": 0, "solar_gain": 0},
   "ports": [{"port": 0, "start": 0, "end": 4095, "enabled": true,
              "reverse": false, "logic_cards": 1, "repeaters": 0,
              "pixel_drivers": 0, "panels": 0, "fans": 0, "mlcs": 1,
              "modules": 2, "omka": 0,
              "mlc": [{"type": 1, "address": 0, "omka": 0,
                       "outputs": [{"dat0": 16, "dat1": 16, "modules": 1}]}]}],
   "data": [1, 2, 3]}
Counts are given as counts; the file stores count - 1 (so 0 is stored as
all ones: none)."""
import argparse
import json
import sys

# Record addresses of the header sections: the general one is at 0, the
# others are found by these addresses, which the general section names.
ADDR_TITLE, ADDR_CREATION, ADDR_CONTRACT = 0x0010, 0x0020, 0x0030
ADDR_SENSORS, ADDR_PORTS, ADDR_NODES = 0x0040, 0x0050, 0x0100
TEXT_WORDS = 26  # each text section spans 26 words of the header image
MASK = 0xFFFFFF


def record(rtype, address, values=(), raw=b""):
    """One record; the length counts 3-byte units (raw must be a multiple)."""
    data = b"".join((v & MASK).to_bytes(3, "big") for v in values) + raw
    assert len(data) % 3 == 0
    n = len(data) // 3
    body = bytes([n, address >> 8, address & 0xFF, rtype]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF) + "\r\n"


def count(x):
    return (x - 1) & MASK if x else MASK


def text_record(address, number, text):
    raw = text.encode("ascii")[: (TEXT_WORDS - 1) * 4 - 1]
    # At least one unit of text: a header record of length 1 is skipped by
    # the reader without moving on to the next section.
    raw += b"\0" * ((-len(raw)) % 3 or (3 if not raw else 0))
    return (7, address, [number], raw)


def port_values(p):
    return [14 * 3, p["port"], p.get("start", 0), p.get("end", 0), count(p.get("logic_cards", 0)),
            count(p.get("repeaters", 0)), count(p.get("pixel_drivers", 0)), count(p.get("panels", 0)),
            count(p.get("fans", 0)), 1 if p.get("enabled", True) else 0, 1 if p.get("reverse", False) else 0,
            count(p.get("mlcs", 0)), count(p.get("modules", 0)), count(p.get("omka", 0))]


def node_values(p):
    values = [226 * 3, p["port"]]
    mlcs = p.get("mlc", [])
    for i in range(8):
        m = mlcs[i] if i < len(mlcs) else None
        if m is None:
            values += [MASK] * 28
            continue
        values += [28, m.get("type", 0), m.get("address", i), count(m.get("omka", 0))]
        outs = m.get("outputs", [])
        for o in range(8):
            out = outs[o] if o < len(outs) else {}
            values += [count(out.get("dat0", 0)), count(out.get("dat1", 0)), count(out.get("modules", 0))]
    return values


def words_of(rec):
    _, _, values, raw = rec
    data = b"".join((v & MASK).to_bytes(3, "big") for v in values) + raw
    return [int.from_bytes(data[i:i + 3], "big") for i in range(0, len(data), 3)]


def make(desc, faults=()):
    ports = desc["ports"]
    data = [v & MASK for v in desc["data"]]
    header = [
        text_record(ADDR_TITLE, 1, desc.get("title", "")),
        text_record(ADDR_CREATION, 2, desc.get("creation", "")),
        text_record(ADDR_CONTRACT, 3, desc.get("contract", "")),
        (7, ADDR_SENSORS, [9, desc.get("sensors", {}).get("count", 0), desc.get("sensors", {}).get("solar_gain", 0)], b""),
    ]
    for i, p in enumerate(ports):
        header.append((7, ADDR_PORTS + 0x10 * i, port_values(p), b""))
    for i, p in enumerate(ports):
        header.append((7, ADDR_NODES + 0x100 * i, node_values(p), b""))
    data_sum = (-sum(data)) & MASK
    general = [13 * 3, desc.get("revision", 1), desc.get("dd", 0), desc.get("face", 0), desc.get("sign", 0),
               count(desc.get("rows", 16)), count(desc.get("columns", 64)), ADDR_PORTS, ADDR_NODES, ADDR_SENSORS,
               0, data_sum, count(desc.get("outputs", len(ports)))]
    others = sum(general) + sum(sum(words_of(r)) for r in header)
    general[10] = (-others) & MASK
    if "--change-header" in faults:
        general[1] = (general[1] + 1) & MASK
    if "--change-data" in faults:
        data[0] = (data[0] + 1) & MASK
    out = record(7, 0, general)
    for r in header:
        out += record(r[0], r[1], r[2], r[3])
    for i in range(0, len(data), 16):
        out += record(0, i & 0xFFFF, data[i:i + 16])
    if "--no-eof" not in faults:
        out += ":00000001FF\r\n"
    return out


def parse(text):
    """The records, or raises ValueError naming the first fault."""
    recs, pos, eof = [], 0, False
    while pos < len(text):
        end = text.find("\r\n", pos)
        if end < 0:
            raise ValueError(f"record at {pos} does not end with CR LF")
        line = text[pos:end]
        pos = end + 2
        if not line.startswith(":"):
            raise ValueError(f"record at {pos} has no colon")
        body = bytes.fromhex(line[1:])
        if sum(body) & 0xFF:
            raise ValueError(f"record checksum at {pos}")
        n, rtype = body[0], body[3]
        wide = rtype in (0, 1, 5, 7)
        if len(body) != 5 + (3 * n if wide else n):
            raise ValueError(f"record length at {pos}")
        if rtype == 1:
            eof = True
        recs.append((rtype, body[1] << 8 | body[2], body[4:-1]))
    if not eof:
        raise ValueError("no end-of-file record")
    return recs


def check(text):
    recs = parse(text)
    def words(kind):
        return [int.from_bytes(d[i:i + 3], "big") for t, _, d in recs if t == kind for i in range(0, len(d) - 2, 3)]
    general = next(d for t, a, d in recs if t == 7 and a == 0)
    stored_header = int.from_bytes(general[30:33], "big")
    stored_data = int.from_bytes(general[33:36], "big")
    header_ok = ((-sum(words(7))) + stored_header) & MASK == stored_header
    data_ok = (-sum(words(0))) & MASK == stored_data
    return header_ok, data_ok, len(words(0))


def main(argv):
    ap = argparse.ArgumentParser(
        prog="ttable.py", formatter_class=argparse.RawDescriptionHelpFormatter,
        description=__doc__.split("\n\n", 1)[0], epilog=__doc__.split("\n\n", 1)[1])
    sub = ap.add_subparsers(dest="command", required=True)
    mk = sub.add_parser("make", help="write a table from a JSON description")
    mk.add_argument("description", help="the JSON description")
    mk.add_argument("table", help="the table to write (TRANSLATIONTABLE.HEX)")
    for fault in ("--change-header", "--change-data", "--no-eof"):
        mk.add_argument(fault, action="append_const", const=fault, dest="faults", help=argparse.SUPPRESS)
    ck = sub.add_parser("check", help="check a table's records and checksums")
    ck.add_argument("table")
    args = ap.parse_args(argv[1:])
    if args.command == "make":
        with open(args.description) as f:
            desc = json.load(f)
        with open(args.table, "w", newline="") as f:
            f.write(make(desc, args.faults or ()))
        return 0
    try:
        with open(args.table, newline="") as f:
            h, d, n = check(f.read())
    except (ValueError, StopIteration) as e:
        print(f"{args.table}: {e or 'no general header record'}")
        return 1
    print(f"{args.table}: header checksum {'ok' if h else 'BAD'}, data checksum {'ok' if d else 'BAD'}, "
          f"{n} data values")
    return 0 if h and d else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
