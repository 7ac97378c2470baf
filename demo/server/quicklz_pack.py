#!/usr/bin/env python3
"""QuickLZ 1.5.0 level-3 streams, as the launcher's decoder reads them.

A stream is a header and a body. The header is 3 bytes with 1-byte sizes or
9 bytes with 4-byte little-endian sizes: flags (bit 0 compressed, bit 1 long
header, bits 2-3 the level, bit 6 always set), the stream's whole size, the
decompressed size. A stored body is the data itself. A compressed body is a
sequence of items, literals (one byte) and matches (1 to 4 bytes), with a
32-bit control word before every 31 items: bit i set when the i-th item is a
match, bit 31 set as the stop mark.

The decoder's rules that shape what is written here:
  - a match copies from 3 to 131071 bytes back, 3 to 258 bytes long, and
    leaves at least 4 output bytes after it;
  - once 11 or fewer output bytes are left at a literal, everything else is
    literals (control words are still placed every 31 items);
  - it reads 4 bytes ahead, so a body is at least 9 bytes long.

Usage: quicklz_pack.py SOURCE TARGET   (TARGET '-' writes to stdout)
"""

import argparse
import sys

MAX_OFFSET = 131071
MAX_LENGTH = 258
FREE_AFTER_MATCH = 4
LAST_MATCH_START = 11  # matches only while this many bytes or more are left
MIN_BODY = 9
SEARCH_DEPTH = 8
# The format's compressor switches to the long header from this size on.
LONG_HEADER_FROM = 216

FLAG_COMPRESSED = 1
FLAG_LONG_HEADER = 2
FLAG_LEVEL_3 = 3 << 2
FLAG_ALWAYS = 1 << 6


def _match_bytes(offset, length):
    """The shortest of the five match forms that holds offset and length."""
    if length == 3 and offset < 64:
        return (offset << 2).to_bytes(1, "little")
    if length == 3 and offset < 16384:
        return (offset << 2 | 1).to_bytes(2, "little")
    if length <= 18 and offset < 1024:
        return (offset << 6 | (length - 3) << 2 | 2).to_bytes(2, "little")
    if length <= 33:
        return (offset << 7 | (length - 2) << 2 | 3).to_bytes(3, "little")
    return (offset << 15 | (length - 3) << 7 | 3).to_bytes(4, "little")


class _BodyWriter:
    def __init__(self):
        self.body = bytearray()
        self.control_pos = 0
        self.control = 0
        self.items = 31

    def _start_item(self, match):
        if self.items == 31:
            self.control_pos = len(self.body)
            self.body += b"\0\0\0\0"
            self.control = 0
            self.items = 0
        if match:
            self.control |= 1 << self.items
        self.items += 1
        word = self.control | 1 << 31
        self.body[self.control_pos:self.control_pos + 4] = word.to_bytes(4, "little")

    def literal(self, byte):
        self._start_item(False)
        self.body.append(byte)

    def match(self, offset, length):
        self._start_item(True)
        self.body += _match_bytes(offset, length)

    def finish(self):
        if not self.body:
            self.body += (1 << 31).to_bytes(4, "little")
        if len(self.body) < MIN_BODY:
            self.body += bytes(MIN_BODY - len(self.body))
        return bytes(self.body)


def _longest_match(data, pos, candidates, max_length):
    """The longest match at pos among the candidates (nearest first)."""
    best_length = 0
    best_offset = 0
    for candidate in candidates:
        offset = pos - candidate
        if offset > MAX_OFFSET:
            break
        if offset < 3:
            continue
        # Compare in growing slices first; byte by byte only at the end.
        # Overlapping matches (offset < length) compare correctly because
        # the bytes they copy are already in data.
        length = 0
        step = 32
        while length < max_length:
            n = min(step, max_length - length)
            if data[candidate + length:candidate + length + n] == data[pos + length:pos + length + n]:
                length += n
                continue
            while length < max_length and data[candidate + length] == data[pos + length]:
                length += 1
            break
        if length > best_length:
            best_length, best_offset = length, offset
            if length == max_length:
                break
    return best_length, best_offset


def compress_body(data):
    """A compressed body: greedy matches from short hash chains."""
    writer = _BodyWriter()
    chains = {}  # 3-byte prefix -> its latest positions, newest last
    size = len(data)
    pos = 0

    def remember(at):
        key = data[at:at + 3]
        chain = chains.get(key)
        if chain is None:
            chains[key] = [at]
        else:
            chain.append(at)
            if len(chain) > SEARCH_DEPTH:
                del chain[0]

    while size - pos >= LAST_MATCH_START:
        chain = chains.get(data[pos:pos + 3])
        length = 0
        if chain:
            max_length = min(MAX_LENGTH, size - pos - FREE_AFTER_MATCH)
            length, offset = _longest_match(data, pos, reversed(chain), max_length)
        if length < 3:
            writer.literal(data[pos])
            remember(pos)
            pos += 1
            continue
        writer.match(offset, length)
        for at in range(pos, pos + length):
            remember(at)
        pos += length
    for at in range(pos, size):
        writer.literal(data[at])
    return writer.finish()


def stream(compressed, decompressed_size, body):
    long_header = decompressed_size >= LONG_HEADER_FROM or len(body) + 3 > 255
    header_size = 9 if long_header else 3
    total = header_size + len(body)
    if total > 0xFFFFFFFF:
        raise ValueError("too large for a QuickLZ stream")
    flags = FLAG_LEVEL_3 | FLAG_ALWAYS | (FLAG_COMPRESSED if compressed else 0)
    if long_header:
        header = bytes([flags | FLAG_LONG_HEADER]) + total.to_bytes(4, "little") + \
            decompressed_size.to_bytes(4, "little")
    else:
        header = bytes([flags, total, decompressed_size])
    return header + body


def pack(data):
    """The stream of data: compressed when that makes the body smaller."""
    data = bytes(data)
    if len(data) > 0xFFFFFFFF - 400:
        raise ValueError("too large for a QuickLZ stream")
    body = compress_body(data)
    if len(body) < len(data):
        return stream(True, len(data), body)
    return stream(False, len(data), data)


def is_compressed(packed):
    return bool(packed[0] & FLAG_COMPRESSED)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Pack a file as a QuickLZ level-3 stream.")
    parser.add_argument("source")
    parser.add_argument("target", help="output file, '-' for stdout")
    args = parser.parse_args(argv)
    with open(args.source, "rb") as f:
        packed = pack(f.read())
    if args.target == "-":
        sys.stdout.buffer.write(packed)
    else:
        with open(args.target, "wb") as f:
            f.write(packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
