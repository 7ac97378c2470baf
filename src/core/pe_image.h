// Checks of a PE file's bytes before the loader sees them: the headers are
// read with every offset bounds-checked, and the file is accepted only when
// it is complete (headers and every section's raw data inside the bytes) and
// undamaged (the optional header's checksum is set and matches the bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// IMAGE_FILE_HEADER.Machine values of the two builds.
constexpr uint16_t kPeMachineI386 = 0x014C;
constexpr uint16_t kPeMachineAmd64 = 0x8664;

struct PeImageInfo {
  uint16_t machine = 0;
  bool isDll = false;
  bool is64 = false;               // PE32+ optional header
  size_t checkSumOffset = 0;       // of the optional header's CheckSum field
  uint32_t checkSum = 0;           // as stored
  uint16_t sectionCount = 0;
};

enum class PeCheck {
  kOk,
  kMalformed,         // not a PE file, or a header lies outside the bytes
  kTruncated,         // a section's raw data lies outside the bytes
  kWrongMachine,
  kNotDll,
  kNoChecksum,
  kChecksumMismatch,
};

// Reads the headers. kOk, kMalformed or kTruncated; info is filled on kOk and
// kTruncated.
PeCheck ReadPeImage(const uint8_t* data, size_t size, PeImageInfo* info);

// The standard PE checksum (as the loader's CheckSumMappedFile computes it):
// the 16-bit one's-complement-style sum of the file with the four bytes of the
// CheckSum field taken as zero, plus the file's length.
uint32_t ComputePeChecksum(const uint8_t* data, size_t size, size_t checkSumOffset);

// A complete, undamaged DLL for the given machine.
PeCheck CheckPeModule(const uint8_t* data, size_t size, uint16_t machine);

// A short English name of the result, for logs and test messages.
const char* PeCheckName(PeCheck check);

}  // namespace core
