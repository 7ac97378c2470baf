// QuickLzEncode, the publisher's compressor, on game-like data: writes the
// data to a file for the baseline (scripts/bench.sh runs `gzip -6` on it)
// and prints the encoder's best time and its output size, having checked
// that the launcher's decoder gives the data back.
// Usage: quicklz_encode_bench DATA_FILE [MIB] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/quicklz.h"
#include "core/quicklz_encode.h"
#include "sample_data.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quicklz_encode_bench DATA_FILE [MIB] [RUNS]\n");
    return 2;
  }
  const size_t size = (argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 64) << 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::vector<uint8_t> data = testing_support::GameLikeData(size, 2024);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || std::fwrite(data.data(), 1, size, file) != size || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }

  std::vector<uint8_t> stream;
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = QuickLzEncode(data.data(), data.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::vector<uint8_t> output(size);
  if (QuickLzDecode(stream.data(), stream.size(), output.data(), output.size()) != size || output != data) {
    std::fprintf(stderr, "decoded output differs from the data\n");
    return 1;
  }
  std::printf("best_ns %.0f\n", best * 1e9);
  std::printf("packed_bytes %zu\n", stream.size());
  return 0;
}
