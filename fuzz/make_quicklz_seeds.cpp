// Writes the fuzzers' seed corpus into a folder: streams made by the test
// compressor from every kind of sample data, in every header and body form,
// around the sizes where the decoder changes its ways.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quicklz_compressor.h"
#include "sample_data.h"
#include "scratch_dir.h"

int main(int argc, char** argv) {
  using namespace testing_support;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const SampleKind kinds[] = {SampleKind::kText, SampleKind::kRecords, SampleKind::kImage, SampleKind::kRuns,
                              SampleKind::kRandom};
  int written = 0;
  auto write = [&](const std::vector<uint8_t>& stream) {
    const std::string name = "seed-" + std::to_string(written++);
    if (!WriteBytes((folder / name).string(), stream)) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      std::exit(1);
    }
  };
  for (SampleKind kind : kinds) {
    for (size_t size : {size_t{0}, size_t{3}, size_t{11}, size_t{12}, size_t{40}, size_t{200}, size_t{3000}}) {
      const std::vector<uint8_t> data = SampleData(kind, size, static_cast<uint32_t>(size));
      QuickLzCompressOptions options;
      options.body = QuickLzBodyForm::kCompressed;
      write(QuickLzCompress(data.data(), data.size(), options));
      if (size == 40) {
        options.header = QuickLzHeaderForm::kLong;
        write(QuickLzCompress(data.data(), data.size(), options));
        options.body = QuickLzBodyForm::kStored;
        write(QuickLzCompress(data.data(), data.size(), options));
      }
    }
  }
  const std::vector<uint8_t> mixed = GameLikeData(20000, 1);
  write(QuickLzCompress(mixed.data(), mixed.size()));
  std::printf("%d seeds in %s\n", written, folder.string().c_str());
  return 0;
}
