#!/usr/bin/env python3
"""Builds the default boot sectors the card format can restore (its mode
255): the master boot record of a 512 MB card and the partition boot sector
at sector 233, each as a zlib stream in a C++ source of constant arrays."""
import struct
import sys
import zlib

PARTITION_START = 233
PARTITION_SECTORS = 1002263


def master_boot_record():
    s = bytearray(512)
    # Partition entry 1: status, start CHS, type FAT16, end CHS, first, count.
    s[446:462] = bytes([0x00, 0x03, 0x2D, 0x00, 0x06, 0x08, 0xE8, 0xE2]) + struct.pack(
        "<II", PARTITION_START, PARTITION_SECTORS)
    s[510:512] = b"\x55\xAA"
    return bytes(s)


def partition_boot_sector():
    s = bytearray(512)
    s[0:3] = b"\xEB\x3C\x90"
    s[3:11] = b" " * 8
    struct.pack_into("<HBHBHHBHHHII", s, 11,
                     512,      # bytes per sector
                     32,       # sectors per cluster
                     1,        # reserved sectors
                     2,        # FATs
                     512,      # root entries
                     0,        # 16-bit total
                     0xF8,     # media
                     123,      # sectors per FAT
                     63,       # sectors per track
                     16,       # heads
                     PARTITION_START,
                     PARTITION_SECTORS)
    s[36] = 0x80  # drive number
    s[38] = 0x29  # extended signature
    s[39:43] = bytes([0xA9, 0x3D, 0x30, 0xFC])
    s[43:54] = b"NO NAME    "
    s[54:62] = b"FAT16   "
    s[510:512] = b"\x55\xAA"
    return bytes(s)


def array(name, data):
    body = ",".join(str(b) for b in data)
    return (f"extern const unsigned char {name}[] = {{{body}}};\n"
            f"extern const unsigned long {name}Size = {len(data)};\n")


def main():
    with open(sys.argv[1], "w") as f:
        f.write("// Generated at build time by tools/gen_boot_sectors.py.\n")
        f.write(array("kDefaultMasterBootRecord", zlib.compress(master_boot_record(), 9)))
        f.write(array("kDefaultPartitionBootSector", zlib.compress(partition_boot_sector(), 9)))


if __name__ == "__main__":
    main()
