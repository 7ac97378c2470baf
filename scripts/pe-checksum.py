#!/usr/bin/env python3
"""Stores the standard PE checksum in a PE file's optional header.

Usage: pe-checksum.py FILE

The player modules must carry it: the Flash component kit refuses a module
whose checksum is missing or does not match its bytes. The sum is the one the
loader's CheckSumMappedFile computes: 16-bit little-endian words with the
carry folded back, the CheckSum field taken as zero, plus the file's length.
"""
import struct
import sys


def checksum_offset(data):
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise ValueError("no DOS header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 + 68 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError("unknown optional header 0x%X" % magic)
    return optional + 64


def pe_checksum(data, offset):
    body = bytearray(data)
    body[offset:offset + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    total = sum(struct.unpack_from("<%dH" % (len(body) // 2), body))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: pe-checksum.py FILE\n")
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        offset = checksum_offset(data)
    except ValueError as error:
        sys.stderr.write("pe-checksum.py: %s: %s\n" % (path, error))
        return 1
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<I", pe_checksum(data, offset)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
