// Decoding of QuickLZ 1.5.0 streams of compression level 3 (no streaming
// buffer), the format of the game's compressed files. Every size in a stream
// comes from the file, so every read and write is checked against the real
// sizes: no input makes the decoder touch memory outside the stream or the
// output, on 32-bit and 64-bit builds alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The header before the body: 3 bytes with 1-byte size fields, or 9 bytes
// with 4-byte little-endian size fields (bit 1 of the flags byte).
struct QuickLzHeader {
  bool compressed = false;  // bit 0 of the flags; clear: the body is stored unchanged
  size_t headerSize = 0;
  uint32_t compressedSize = 0;  // the whole stream, header included
  uint32_t decompressedSize = 0;
};

// Reads the header of a stream held in the first `available` bytes of data
// (the whole file) and checks it: the header must be there, the compressed
// size at least the header's and at most `available`, and a stored body must
// fit in `available`. A compressed body must also be able to yield the
// decompressed size: one body byte yields at most 64.5 output bytes (258 from
// a 4-byte match), so a larger stated size cannot be decoded and is refused
// here, before anything is allocated for it.
bool ReadQuickLzHeader(const uint8_t* data, size_t available, QuickLzHeader* header);

// Decodes the stream at the start of the `available` bytes at stream into
// output, which holds outputSize bytes and must not overlap the stream.
// Returns the stated decompressed size, or 0 when the header fails
// ReadQuickLzHeader, output is smaller than the stated size or the body is
// corrupt. A stream of decompressed size 0 gives 0 as well.
size_t QuickLzDecode(const uint8_t* stream, size_t available, uint8_t* output, size_t outputSize);

// Results of DecompressFile besides 0 for success. A caller only tells 0
// from the rest; the values say what failed.
enum DecompressFileResult : int {
  kDecompressOk = 0,
  kDecompressSourceNotOpened = 1,
  kDecompressTargetNotOpened = 2,
  kDecompressReadFailed = 3,
  kDecompressBadHeader = 4,
  kDecompressOutOfMemory = 5,
  kDecompressCorruptBody = 6,
  kDecompressWriteFailed = 7,
  // Not DecompressFile's: the command's refusal to write onto the source.
  kDecompressTargetIsSource = 8,
};

// Decodes the QuickLZ stream in the source file into the target file, which
// is created or truncated. Returns kDecompressOk or one of the failures;
// after a failure the target, if it could be opened, is left empty.
int DecompressFile(const std::string& sourcePath, const std::string& targetPath);
