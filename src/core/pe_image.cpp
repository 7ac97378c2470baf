/*
 * Validates the bytes of a PE file in stages, each of which makes the reads of the next one legal.
 * ReadPeImage walks from the DOS header through the file and optional headers to the section table
 * and tells broken headers from missing content. CheckPeModule builds on its result and returns
 * the first failure it meets; the checksum, which has to read the whole file, comes last. No state
 * is kept between calls.
 */
#include "core/pe_image.h"

namespace core {
namespace {

constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kNewHeaderOffsetField = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// The optional header up to and including NumberOfRvaAndSizes.
constexpr size_t kPe32FixedSize = 96;
constexpr size_t kPe32PlusFixedSize = 112;
constexpr size_t kSizeOfHeadersField = 60;
constexpr size_t kCheckSumField = 64;
constexpr uint16_t kFileDll = 0x2000;

uint16_t Read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Read32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// True when [offset, offset + length) lies inside size, without overflow.
bool Inside(uint64_t offset, uint64_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

PeCheck ReadPeImage(const uint8_t* data, size_t size, PeImageInfo* info) {
  *info = PeImageInfo();
  // The size test must come before the signature reads; 0x40 bytes also cover the four-byte offset
  // field at 0x3C.
  if (data == nullptr || size < kDosHeaderSize || data[0] != 'M' || data[1] != 'Z') return PeCheck::kMalformed;
  const uint64_t peOffset = Read32(data + kNewHeaderOffsetField);
  // The offset comes from the file and can be anything up to 2^32 - 1, so it is checked before a
  // pointer is formed from it.
  if (!Inside(peOffset, 4 + kFileHeaderSize, size)) return PeCheck::kMalformed;
  const uint8_t* pe = data + peOffset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return PeCheck::kMalformed;
  const uint8_t* fileHeader = pe + 4;
  info->machine = Read16(fileHeader);
  info->sectionCount = Read16(fileHeader + 2);
  const size_t optionalSize = Read16(fileHeader + 16);
  info->isDll = (Read16(fileHeader + 18) & kFileDll) != 0;

  const uint64_t optionalOffset = peOffset + 4 + kFileHeaderSize;
  if (!Inside(optionalOffset, optionalSize, size) || optionalSize < 2) return PeCheck::kMalformed;
  const uint8_t* optional = data + optionalOffset;
  const uint16_t magic = Read16(optional);
  if (magic == kPe32Magic) {
    // This minimum also covers the later reads at offsets 60 and 64.
    if (optionalSize < kPe32FixedSize) return PeCheck::kMalformed;
  } else if (magic == kPe32PlusMagic) {
    if (optionalSize < kPe32PlusFixedSize) return PeCheck::kMalformed;
    info->is64 = true;
  } else {
    return PeCheck::kMalformed;
  }
  // One offset serves both layouts: PE32+ drops the 4-byte BaseOfData and widens ImageBase by the
  // same 4 bytes, so the later fields stay in place.
  info->checkSumOffset = static_cast<size_t>(optionalOffset + kCheckSumField);
  info->checkSum = Read32(optional + kCheckSumField);

  const uint64_t sectionTable = optionalOffset + optionalSize;
  const uint64_t sectionTableSize = uint64_t{info->sectionCount} * kSectionHeaderSize;
  if (!Inside(sectionTable, sectionTableSize, size)) return PeCheck::kMalformed;

  // From here on the headers are readable; what is missing is file content.
  const uint64_t headersSize = Read32(optional + kSizeOfHeadersField);
  if (headersSize < sectionTable + sectionTableSize) return PeCheck::kMalformed;
  // Too few bytes for the stated headers counts as truncation: 0x400 bytes of headers in a
  // 0x300-byte file give kTruncated, provided the section table itself fits.
  bool complete = headersSize <= size;
  for (uint16_t i = 0; i < info->sectionCount; ++i) {
    const uint8_t* section = data + sectionTable + uint64_t{i} * kSectionHeaderSize;
    const uint64_t rawSize = Read32(section + 16);
    const uint64_t rawOffset = Read32(section + 20);
    // A section without raw data, such as uninitialized data, takes nothing from the file, so its
    // offset is ignored.
    if (rawSize == 0) continue;
    complete = complete && Inside(rawOffset, rawSize, size);
  }
  return complete ? PeCheck::kOk : PeCheck::kTruncated;
}

uint32_t ComputePeChecksum(const uint8_t* data, size_t size, size_t checkSumOffset) {
  // Folding once at the end gives the same sum as folding after each word:
  // the end-around carry makes the addition associative.
  auto byteAt = [&](size_t i) -> uint64_t {
    // Unsigned wrap makes one comparison do for both ends: with the field at 216, i = 218 gives 2
    // and reads as zero, while i = 215 wraps to a huge value and reads the data.
    return i - checkSumOffset < 4 ? 0 : data[i];
  };
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) sum += byteAt(i) | byteAt(i + 1) << 8;
  // An odd last byte counts as the low half of a word whose high half is zero.
  if (i < size) sum += byteAt(i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after folding, so the result may exceed 16 bits. Bytes 01 02 03, with the
  // field elsewhere, give 0x0201 + 0x03 + 3 = 0x0207.
  return static_cast<uint32_t>(sum + size);
}

PeCheck CheckPeModule(const uint8_t* data, size_t size, uint16_t machine) {
  PeImageInfo info;
  const PeCheck read = ReadPeImage(data, size, &info);
  if (read != PeCheck::kOk) return read;
  if (info.machine != machine) return PeCheck::kWrongMachine;
  // The optional header's width must agree with the machine field; any machine but AMD64 is
  // expected to use PE32.
  if (info.is64 != (machine == kPeMachineAmd64)) return PeCheck::kMalformed;
  if (!info.isDll) return PeCheck::kNotDll;
  if (info.checkSum == 0) return PeCheck::kNoChecksum;
  if (ComputePeChecksum(data, size, info.checkSumOffset) != info.checkSum) return PeCheck::kChecksumMismatch;
  return PeCheck::kOk;
}

const char* PeCheckName(PeCheck check) {
  switch (check) {
    case PeCheck::kOk: return "ok";
    case PeCheck::kMalformed: return "malformed";
    case PeCheck::kTruncated: return "truncated";
    case PeCheck::kWrongMachine: return "wrong machine";
    case PeCheck::kNotDll: return "not a DLL";
    case PeCheck::kNoChecksum: return "no checksum";
    case PeCheck::kChecksumMismatch: return "checksum mismatch";
  }
  return "unknown";
}

}  // namespace core
