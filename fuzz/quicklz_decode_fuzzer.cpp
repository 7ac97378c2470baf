// Each input is taken twice: as a stream, which the decoder must handle like
// the plain model of the format (same result, same bytes, no access outside
// either buffer), and as data, which the test compressor's stream of it must
// give back exactly.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/quicklz.h"
#include "fuzz_check.h"
#include "quicklz_compressor.h"
#include "quicklz_model.h"

namespace {

// A header that ReadQuickLzHeader refuses for its stated size is checked
// against the model up to this size (larger ones cost too much time).
constexpr size_t kRefusedModelLimit = 1 << 20;

void CheckStream(const uint8_t* data, size_t size) {
  QuickLzHeader header;
  if (!ReadQuickLzHeader(data, size, &header)) {
    // Refused for a size no body of this length yields: the model fails it too.
    const ModelResult model = ModelDecode(data, size, kRefusedModelLimit);
    Check(!model.headerFits || model.tooLarge || model.result == 0, "header refused, model decodes it");
    return;
  }
  const ModelResult model = ModelDecode(data, size, header.decompressedSize);
  Check(model.headerFits && !model.tooLarge, "header accepted, model refuses it");
  // Exactly the stated size, so AddressSanitizer sees any write past it.
  std::vector<uint8_t> output(header.decompressedSize);
  const size_t result = QuickLzDecode(data, size, output.data(), output.size());
  Check(result == model.result, "result differs from the model");
  if (result != 0) Check(output == model.output, "output differs from the model");
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  if (size == 0) return;
  using namespace testing_support;
  const uint8_t choice = data[0];
  ++data, --size;
  QuickLzCompressOptions options;
  options.header = static_cast<QuickLzHeaderForm>(choice % 3);
  if (options.header == QuickLzHeaderForm::kShort && size >= 216) options.header = QuickLzHeaderForm::kLong;
  options.body = static_cast<QuickLzBodyForm>(choice / 3 % 3);
  options.searchDepth = 1 + choice / 9 % 16;
  const std::vector<uint8_t> stream = QuickLzCompress(data, size, options);
  std::vector<uint8_t> output(size);
  Check(QuickLzDecode(stream.data(), stream.size(), output.data(), output.size()) == size, "round trip size");
  Check(std::equal(output.begin(), output.end(), data), "round trip bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckStream(data, size);
  CheckRoundTrip(data, size);
  return 0;
}
