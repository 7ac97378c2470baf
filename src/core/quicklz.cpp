#include "core/quicklz.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A match never starts closer than this behind the output position.
constexpr uint32_t kMinOffset = 3;
// The last 4 output bytes are always literals: a match must leave them free.
constexpr size_t kFreeAfterMatch = 4;
// From the first literal at which this many output bytes or fewer remain,
// the rest of the output is literals.
constexpr size_t kTailLength = 11;
// Room that word copies need after the bytes they copy.
constexpr size_t kCopySlack = 16;

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Copy4(uint8_t* to, const uint8_t* from) {
  uint32_t word;
  std::memcpy(&word, from, 4);
  std::memcpy(to, &word, 4);
}

// Reads all 8 bytes before writing any, so the source may lie 8 or more
// bytes behind the destination within the same buffer.
void Copy8(uint8_t* to, const uint8_t* from) {
  uint64_t word;
  std::memcpy(&word, from, 8);
  std::memcpy(to, &word, 8);
}

// Number of literals that follow in the control value (its low zero bits),
// at most 4 at a time, as the format's decoder copies them.
constexpr uint8_t kLiteralRun[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

// How a match's bytes (read as one little-endian word) hold its fields, by
// the low 2 bits, or all 7 low bits for the 4-byte form:
//   ..00                 1 byte   offset bits 2-7    length 3
//   ..01                 2 bytes  offset bits 2-15   length 3
//   ..10                 2 bytes  offset bits 6-15   length bits 2-5 + 3
//   ..11, not 0000011    3 bytes  offset bits 7-23   length bits 2-6 + 2
//   0000011              4 bytes  offset bits 15-31  length bits 7-14 + 3
// Looked up in a table rather than tested bit by bit: the forms follow each
// other unpredictably, and a missed branch per match costs more than the
// decoding itself.
struct MatchForm {
  uint8_t size;
  uint8_t offsetShift;
  uint8_t lengthShift;
  uint8_t lengthBase;
  uint32_t offsetMask;
  uint32_t lengthMask;
};

constexpr MatchForm kForm1 = {1, 2, 0, 3, 0x3f, 0};
constexpr MatchForm kForm2Short = {2, 2, 0, 3, 0x3fff, 0};
constexpr MatchForm kForm2Long = {2, 6, 2, 3, 0x3ff, 0xf};
constexpr MatchForm kForm3 = {3, 7, 2, 2, 0x1ffff, 0x1f};
constexpr MatchForm kForm4 = {4, 15, 7, 3, 0x1ffff, 0xff};

struct MatchFormTable {
  MatchForm forms[128];
  constexpr MatchFormTable() : forms() {
    for (int low = 0; low < 128; ++low) {
      switch (low & 3) {
        case 0: forms[low] = kForm1; break;
        case 1: forms[low] = kForm2Short; break;
        case 2: forms[low] = kForm2Long; break;
        default: forms[low] = low == 3 ? kForm4 : kForm3; break;
      }
    }
  }
  constexpr const MatchForm& operator[](uint32_t low) const { return forms[low]; }
};
constexpr MatchFormTable kMatchForms;

int TrailingZeros(uint32_t value) {  // value != 0
#if defined(__GNUC__)
  return __builtin_ctz(value);
#else
  int n = 0;
  while ((value & 1) == 0) {
    value >>= 1;
    ++n;
  }
  return n;
#endif
}

// Copies a match of `length` bytes from `offset` bytes back (3 <= offset,
// offset <= bytes already produced). With `slack`, at least kCopySlack
// output bytes follow the match, and the word copies may scribble on them:
// later items write them again.
void CopyMatch(uint8_t* to, uint32_t offset, uint32_t length, bool slack) {
  const uint8_t* from = to - offset;
  if (!slack) {
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    return;
  }
  if (offset >= 8) {
    // Most matches are short: two words without a loop cover them.
    Copy8(to, from);
    Copy8(to + 8, from + 8);
    for (uint32_t i = 16; i < length; i += 8) Copy8(to + i, from + i);
    return;
  }
  // The copy repeats the last `offset` bytes, so it also repeats itself at
  // any multiple of offset. Once the bytes before the first such multiple of
  // 8 or more are in place, whole words can be copied from that far back.
  static constexpr uint8_t kStride[8] = {0, 0, 0, 9, 8, 10, 12, 14};
  const uint32_t stride = kStride[offset];
  const uint32_t head = stride - offset < length ? stride - offset : length;
  uint32_t i = 0;
  for (; i < head; ++i) to[i] = from[i];
  for (; i < length; i += 8) Copy8(to + i, to + i - stride);
}

// The compressed body: in holds inSize bytes (up to the stream's last byte),
// out exactly the decompressed size. Positions are kept as indices, so no
// pointer is ever formed outside either buffer and no difference can
// overflow.
size_t DecodeBody(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  size_t ip = 0;  // ip <= inSize
  size_t op = 0;  // op <= outSize
  uint32_t control = 1;
  for (;;) {
    if (control == 1) {
      if (inSize - ip < 4) return 0;
      control = Load32(in + ip);
      ip += 4;
    }
    if (inSize - ip < 4) return 0;
    const uint32_t fetch = Load32(in + ip);

    if (control & 1) {
      control >>= 1;
      const MatchForm& form = kMatchForms[fetch & 127];
      const uint32_t offset = (fetch >> form.offsetShift) & form.offsetMask;
      const uint32_t length = ((fetch >> form.lengthShift) & form.lengthMask) + form.lengthBase;
      ip += form.size;
      const size_t left = outSize - op;
      if (offset < kMinOffset || offset > op || left < kFreeAfterMatch || length > left - kFreeAfterMatch)
        return 0;
      CopyMatch(out + op, offset, length, left - length >= kCopySlack);
      op += length;
      continue;
    }

    const size_t left = outSize - op;
    if (left <= kTailLength) break;
    // A run of literals up to the control value's next set bit, copied at
    // once where the format's 4-at-a-time steps would all come out the same:
    // each step starts at most run - 1 bytes on, so with run + 11 bytes left
    // none reaches the tail, and the body holds the 4 bytes each step reads.
    // The word copy stays within both buffers.
    if (control != 0) {
      const size_t run = static_cast<size_t>(TrailingZeros(control));
      if (left >= run + kTailLength && inSize - ip >= run + kCopySlack) {
        Copy8(out + op, in + ip);
        for (size_t i = 8; i < run; i += 8) Copy8(out + op + i, in + ip + i);
        op += run;
        ip += run;
        control >>= run;
        continue;
      }
    }
    const unsigned run = kLiteralRun[control & 15];
    Copy4(out + op, in + ip);
    op += run;
    ip += run;
    control >>= run;
  }

  // The tail: literals only, control words skipped unread.
  while (op < outSize) {
    if (control == 1) {
      if (inSize - ip < 4) return 0;
      ip += 4;
      control = 1u << 31;
    }
    if (ip == inSize) return 0;
    out[op++] = in[ip++];
    control >>= 1;
  }
  return outSize;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The file's length in bytes, also beyond 2 GiB (where long is 32 bits).
bool FileLength(std::FILE* file, uint64_t* length) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  const long long end = _ftelli64(file);
  if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0) return false;
#else
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return false;
#endif
  *length = static_cast<uint64_t>(end);
  return true;
}

}  // namespace

bool ReadQuickLzHeader(const uint8_t* data, size_t available, QuickLzHeader* header) {
  if (available < 1) return false;
  const bool longHeader = (data[0] & 2) != 0;
  const size_t headerSize = longHeader ? 9 : 3;
  if (available < headerSize) return false;
  const uint32_t compressedSize = longHeader ? Load32(data + 1) : data[1];
  const uint32_t decompressedSize = longHeader ? Load32(data + 5) : data[2];
  if (compressedSize < headerSize || compressedSize > available) return false;
  const bool compressed = (data[0] & 1) != 0;
  if (compressed) {
    const uint64_t body = compressedSize - headerSize;
    if (2 * static_cast<uint64_t>(decompressedSize) > 129 * body) return false;
  } else if (headerSize + static_cast<uint64_t>(decompressedSize) > available) {
    return false;
  }
  header->compressed = compressed;
  header->headerSize = headerSize;
  header->compressedSize = compressedSize;
  header->decompressedSize = decompressedSize;
  return true;
}

size_t QuickLzDecode(const uint8_t* stream, size_t available, uint8_t* output, size_t outputSize) {
  QuickLzHeader header;
  if (!ReadQuickLzHeader(stream, available, &header) || header.decompressedSize > outputSize) return 0;
  const uint8_t* body = stream + header.headerSize;
  if (!header.compressed) {
    if (header.decompressedSize != 0) std::memcpy(output, body, header.decompressedSize);
    return header.decompressedSize;
  }
  return DecodeBody(body, header.compressedSize - header.headerSize, output, header.decompressedSize);
}

int DecompressFile(const std::string& sourcePath, const std::string& targetPath) {
  const UniqueFile source(std::fopen(sourcePath.c_str(), "rb"));
  UniqueFile target(std::fopen(targetPath.c_str(), "wb"));
  if (!source) return kDecompressSourceNotOpened;
  if (!target) return kDecompressTargetNotOpened;

  uint64_t fileLength = 0;
  if (!FileLength(source.get(), &fileLength)) return kDecompressReadFailed;
  const size_t length = static_cast<size_t>(fileLength);
  if (length != fileLength) return kDecompressOutOfMemory;
  const std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[length]);
  if (!data) return kDecompressOutOfMemory;
  if (std::fread(data.get(), 1, length, source.get()) != length) return kDecompressReadFailed;

  QuickLzHeader header;
  if (!ReadQuickLzHeader(data.get(), length, &header)) return kDecompressBadHeader;
  const size_t size = header.decompressedSize;
  const std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[size]);
  if (!output) return kDecompressOutOfMemory;
  if (QuickLzDecode(data.get(), length, output.get(), size) != size) return kDecompressCorruptBody;

  const bool written = std::fwrite(output.get(), 1, size, target.get()) == size;
  if (std::fclose(target.release()) != 0 || !written) {
    // A short or failed write (a full disk) leaves no partial file behind.
    if (std::FILE* again = std::fopen(targetPath.c_str(), "wb")) std::fclose(again);
    return kDecompressWriteFailed;
  }
  return kDecompressOk;
}
