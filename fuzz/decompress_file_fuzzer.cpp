// DecompressFile on each input as a real file: its result and target must
// agree with QuickLzDecode on the same bytes, and a failure leaves the
// target empty.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/quicklz.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

namespace {

// Owns a temporary folder and the two paths in it that every input reuses.
class Files {
 public:
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name only after this
    // call.
    Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    dir_ = pattern;
    source = (dir_ / "source.qlz").string();
    target = (dir_ / "target.bin").string();
  }
  ~Files() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string source, target;

 private:
  std::filesystem::path dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the folder is made on the first input and removed at normal exit, not once per
  // input.
  static Files files;
  const std::vector<uint8_t> input(data, data + size);
  Check(testing_support::WriteBytes(files.source, input), "write the source");
  // Starting from old content makes an empty target prove that DecompressFile cleared it.
  Check(testing_support::WriteBytes(files.target, {'o', 'l', 'd'}), "write the target");

  const int result = DecompressFile(files.source, files.target);
  const auto target = testing_support::ReadBytes(files.target);
  Check(target.has_value(), "target missing");

  QuickLzHeader header;
  if (!ReadQuickLzHeader(data, size, &header)) {
    Check(result == kDecompressBadHeader && target->empty(), "bad header not refused");
    return 0;
  }
  std::vector<uint8_t> expected(header.decompressedSize);
  const size_t decoded = QuickLzDecode(data, size, expected.data(), expected.size());
  // Any count other than the header's size means a corrupt body. A header stating 0 bytes with 0
  // decoded takes the good branch and expects an empty target.
  if (decoded == expected.size()) {
    Check(result == kDecompressOk && *target == expected, "good stream, other target");
  } else {
    Check(result == kDecompressCorruptBody && target->empty(), "corrupt body not refused");
  }
  return 0;
}
