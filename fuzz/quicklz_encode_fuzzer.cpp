// The publisher's compressor against the launcher's decoder: whatever the
// input, its stream must decode to exactly the input, and be stored when
// compressing does not make it smaller.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/quicklz.h"
#include "core/quicklz_encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> stream = QuickLzEncode(data, size);
  QuickLzHeader header;
  Check(ReadQuickLzHeader(stream.data(), stream.size(), &header), "header refused");
  Check(header.compressedSize == stream.size(), "stated stream size");
  Check(header.decompressedSize == size, "stated data size");
  Check(header.compressed ? stream.size() < size + header.headerSize : stream.size() == size + header.headerSize,
        "stored only when compressing does not pay");
  // Exactly the stated size, so AddressSanitizer sees any write past it.
  std::vector<uint8_t> output(size);
  Check(QuickLzDecode(stream.data(), stream.size(), output.data(), output.size()) == size || size == 0,
        "decoded size");
  Check(size == 0 || std::memcmp(output.data(), data, size) == 0, "decoded bytes");
  return 0;
}
