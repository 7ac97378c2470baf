/*
 * Lays out a PE file in a zero-filled buffer: DOS header, PE headers and section table in the
 * first 0x200 bytes, then the sections back to back. Fields that are not written stay zero. The
 * checksum goes in last, because it covers all the rest.
 */
#include "pe_builder.h"

#include "core/pe_image.h"

namespace testing_support {
namespace {

constexpr size_t kPeOffset = 0x40;
constexpr size_t kOptionalOffset = kPeOffset + 4 + 20;

void Put16(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  Put16(image, at, value & 0xFFFF);
  Put16(image, at + 2, value >> 16);
}

}  // namespace

// PE32 and PE32+ both keep CheckSum 64 bytes into the optional header, so one offset serves both:
// 0x58 + 64 = 0x98.
size_t PeBuilderCheckSumOffset() { return kOptionalOffset + 64; }

std::vector<uint8_t> BuildPeImage(const PeBuildOptions& options) {
  std::vector<uint8_t> image(kPeBuilderHeadersSize + options.sections * kPeBuilderSectionSize);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPeOffset);
  image[kPeOffset] = 'P';
  image[kPeOffset + 1] = 'E';
  const size_t fileHeader = kPeOffset + 4;
  Put16(image, fileHeader, options.machine);
  Put16(image, fileHeader + 2, options.sections);
  const uint32_t optionalSize = options.pe32Plus ? 0xF0 : 0xE0;
  Put16(image, fileHeader + 16, optionalSize);
  Put16(image, fileHeader + 18, 0x0002 | (options.dll ? 0x2000 : 0));  // executable image
  Put16(image, kOptionalOffset, options.pe32Plus ? 0x20B : 0x10B);
  Put32(image, kOptionalOffset + 56, static_cast<uint32_t>(image.size()));  // SizeOfImage
  Put32(image, kOptionalOffset + 60, kPeBuilderHeadersSize);
  Put32(image, kOptionalOffset + (options.pe32Plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
  // The table must end within the 0x200 header bytes: PE32+ starts it at 0x148 and has room for 4
  // entries, PE32 at 0x138 for 5.
  const size_t sectionTable = kOptionalOffset + optionalSize;
  for (uint16_t i = 0; i < options.sections; ++i) {
    const size_t header = sectionTable + i * 40u;
    image[header] = '.';
    image[header + 1] = static_cast<uint8_t>('a' + i % 26);
    // File offset and virtual address are the same number, so section 1 is at 0x400 in both.
    const uint32_t raw = static_cast<uint32_t>(kPeBuilderHeadersSize + i * kPeBuilderSectionSize);
    Put32(image, header + 8, kPeBuilderSectionSize);   // VirtualSize
    Put32(image, header + 12, raw);                    // VirtualAddress
    Put32(image, header + 16, kPeBuilderSectionSize);  // SizeOfRawData
    Put32(image, header + 20, raw);                    // PointerToRawData
    // Section 0 starts 1, 8, 15 and section 1 starts 14, 21, 28, so their bytes differ at equal
    // offsets.
    for (size_t b = 0; b < kPeBuilderSectionSize; ++b) image[raw + b] = static_cast<uint8_t>(b * 7 + i * 13 + 1);
  }
  if (options.setChecksum) StorePeChecksum(image);
  return image;
}

void StorePeChecksum(std::vector<uint8_t>& image) {
  const size_t offset = PeBuilderCheckSumOffset();
  Put32(image, offset, core::ComputePeChecksum(image.data(), image.size(), offset));
}

}  // namespace testing_support
