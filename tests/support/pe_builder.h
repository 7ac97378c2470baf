// Small synthetic PE files for the checks of core/pe_image: a DOS header, the
// PE headers, and sections of 0x200 bytes of patterned raw data each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

struct PeBuildOptions {
  uint16_t machine = 0x8664;  // AMD64; 0x14C: i386
  bool pe32Plus = true;       // the optional header's form
  bool dll = true;
  uint16_t sections = 2;
  bool setChecksum = true;
};

constexpr size_t kPeBuilderHeadersSize = 0x200;
constexpr size_t kPeBuilderSectionSize = 0x200;

std::vector<uint8_t> BuildPeImage(const PeBuildOptions& options);

// Offset of the optional header's CheckSum field in a built image.
size_t PeBuilderCheckSumOffset();

// Stores the computed checksum in the CheckSum field.
void StorePeChecksum(std::vector<uint8_t>& image);

}  // namespace testing_support
