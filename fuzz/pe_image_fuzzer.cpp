// The PE checks on any bytes: no access outside them (AddressSanitizer), and
// the results agree with each other: an accepted module's stored checksum is
// the computed one, and a readable DLL whose checksum is stored anew is
// accepted for its machine. Seeds: small images from tests/support/pe_builder.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/pe_image.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so any read past the end is seen.
  std::vector<uint8_t> bytes(data, data + size);
  core::PeImageInfo info;
  const core::PeCheck read = core::ReadPeImage(bytes.data(), bytes.size(), &info);
  for (uint16_t machine : {core::kPeMachineI386, core::kPeMachineAmd64}) {
    const core::PeCheck check = core::CheckPeModule(bytes.data(), bytes.size(), machine);
    if (check == core::PeCheck::kOk) {
      Check(read == core::PeCheck::kOk && info.machine == machine && info.isDll, "accepted, headers disagree");
      Check(core::ComputePeChecksum(bytes.data(), bytes.size(), info.checkSumOffset) == info.checkSum,
            "accepted with a wrong checksum");
    }
  }
  if (read != core::PeCheck::kOk) return 0;
  Check(info.checkSumOffset + 4 <= size, "checksum field outside the bytes");
  const uint32_t sum = core::ComputePeChecksum(bytes.data(), bytes.size(), info.checkSumOffset);
  for (int i = 0; i < 4; ++i) bytes[info.checkSumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));
  const bool fits = info.is64 == (info.machine == core::kPeMachineAmd64) &&
                    (info.machine == core::kPeMachineAmd64 || info.machine == core::kPeMachineI386);
  if (info.isDll && fits && sum != 0) {
    Check(core::CheckPeModule(bytes.data(), bytes.size(), info.machine) == core::PeCheck::kOk,
          "resummed DLL refused");
  }
  return 0;
}
