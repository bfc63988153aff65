#!/usr/bin/env python3
"""Decodes a log of the display link's diagnostic register writes.

Input: one write a line, "ADDRESS VALUE" in hexadecimal, for the diagnostic
FIFO (0xF0500014), the expected reply length (0xF0500018) and the diagnostic
control word (0xF050001C: port-select mask in bits 15-8, mode in bits 7-0:
0 idle, 1 transmit, 2 receive, 4 reset FIFO).

A transfer is: the control word with mode 1; the words of two frames pushed
into the FIFO; the reply length; the control word with mode 2. Frame 1:
start 0x1FB01, five header words (command, device type, address, reserved,
payload count), the payload, fill 0x1BC05 up to 13 words after the start,
0x1BC06 0 0, end 0x1FD02, sixteen idle words 0x1BC80. Frame 2: 0x1FB01,
0x1BC13, four pairs 0x1BC10 0, 0x1BC08, 0x1BC06 0 0, 0x1FD02, sixteen
0x1BC80.

Prints one line per transfer:
  tx mask=01 before=0101 cmd=1bc07 type=0 addr=3 count=3 payload=1,0,0 words=65 length=7 after=0102
and "reset" for a FIFO reset (mode 4 then 0). Exit 1 on anything else.
"""
import sys

FIFO, LENGTH, CONTROL = 0xF0500014, 0xF0500018, 0xF050001C
SOF, EOF_, FILL, TAIL, IDLE = 0x1FB01, 0x1FD02, 0x1BC05, 0x1BC06, 0x1BC80
REQUESTS = {0x1BC07, 0x1BC0C, 0x1BC0A, 0x1BC0E}
SECOND = [SOF, 0x1BC13] + [0x1BC10, 0] * 4 + [0x1BC08, TAIL, 0, 0, EOF_] + [IDLE] * 16


def fail(msg):
    print("bad: " + msg)
    sys.exit(1)


def first_frame(words):
    if len(words) < 34 or words[0] != SOF:
        fail("frame 1 does not start with 0x1FB01")
    cmd, typ, addr, _reserved, count = words[1:6]
    if cmd not in REQUESTS:
        fail("unknown request word %05x" % cmd)
    if not 1 <= count <= 4:
        fail("payload count %d" % count)
    payload = words[6:6 + count]
    fill = words[6 + count:14]
    if fill != [FILL] * (8 - count):
        fail("fill words %s" % fill)
    if words[14:18] != [TAIL, 0, 0, EOF_] or words[18:34] != [IDLE] * 16:
        fail("frame 1 end")
    return cmd, typ, addr, count, payload


def main():
    writes = []
    with open(sys.argv[1]) as f:
        for line in f:
            a, v = line.split()
            writes.append((int(a, 16), int(v, 16)))
    i = 0
    out = []
    while i < len(writes):
        a, v = writes[i]
        if a == CONTROL and v & 0xFF == 4:
            if i + 1 >= len(writes) or writes[i + 1][0] != CONTROL or writes[i + 1][1] & 0xFF != 0:
                fail("reset without idle after it")
            out.append("reset")
            i += 2
            continue
        if a != CONTROL or v & 0xFF != 1:
            fail("write %08x %x outside a transfer" % (a, v))
        before = v
        i += 1
        words = []
        while i < len(writes) and writes[i][0] == FIFO:
            words.append(writes[i][1])
            i += 1
        if i + 1 >= len(writes) or writes[i][0] != LENGTH or writes[i + 1][0] != CONTROL:
            fail("transfer not closed by the reply length and the receive mode")
        length, after = writes[i][1], writes[i + 1][1]
        if after & 0xFF != 2 or (after >> 8) != (before >> 8):
            fail("receive mode %04x after %04x" % (after, before))
        i += 2
        cmd, typ, addr, count, payload = first_frame(words)
        if words[34:] != SECOND:
            fail("frame 2 differs")
        out.append("tx mask=%02x before=%04x cmd=%05x type=%d addr=%d count=%d payload=%s words=%d length=%d after=%04x"
                   % (before >> 8, before, cmd, typ, addr, count, ",".join("%x" % p for p in payload),
                      len(words), length, after))
    print("\n".join(out))


if __name__ == "__main__":
    main()
