// QuickLzDecode on a level-3 stream of game-like data against a plain memory
// copy of the same output size, both the best of several runs in this
// process. Usage: quicklz_bench [MIB] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/quicklz.h"
#include "quicklz_compressor.h"
#include "sample_data.h"

namespace {

// Times each run on its own and keeps the smallest, since other load on the machine can only add
// to a run's time. With runs at zero or below, work is not called and the starting 1e9 comes back.
template <typename Work>
double BestSeconds(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace testing_support;
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const size_t size = mib << 20;

  const std::vector<uint8_t> data = GameLikeData(size, 2024);
  QuickLzCompressStats stats;
  QuickLzCompressOptions options;
  options.body = QuickLzBodyForm::kCompressed;
  const std::vector<uint8_t> stream = QuickLzCompress(data.data(), data.size(), options, &stats);
  size_t matches = 0;
  // The compressor reports its matches as several counts, and only their sum is printed.
  for (size_t m : stats.matches) matches += m;
  std::printf("stream: %.1f MiB of game-like data in %.1f MiB (%.0f%%), %zu literals, %zu matches\n",
              size / 1048576.0, stream.size() / 1048576.0, 100.0 * stream.size() / size, stats.literals, matches);

  // Both targets written once before timing, so no run pays for page faults.
  std::vector<uint8_t> output(size, 1);
  std::vector<uint8_t> copy(size, 1);
  // One decode is checked in full before the clock starts, so the comparison with the data costs
  // the timed runs nothing.
  if (QuickLzDecode(stream.data(), stream.size(), output.data(), output.size()) != size || output != data) {
    std::fprintf(stderr, "decoded output differs from the data\n");
    return 1;
  }
  size_t produced = 0;
  // Adding up the returned sizes lets one test after the timing cover every run: 7 runs of 64 MiB
  // must give 469762048.
  const double decode = BestSeconds(runs, [&] {
    produced += QuickLzDecode(stream.data(), stream.size(), output.data(), output.size());
  });
  const double memcpyTime = BestSeconds(runs, [&] { std::memcpy(copy.data(), data.data(), size); });
  // Reading both results here also keeps the timed work from being optimized away as unused.
  if (produced != size * static_cast<size_t>(runs) || copy != data) return 1;

  // Bytes per second in decimal megabytes: 67108864 bytes in 0.1 s print as 671 MB/s.
  const double decodeRate = size / decode / 1e6, copyRate = size / memcpyTime / 1e6;
  std::printf("QuickLzDecode: %8.0f MB/s (best of %d: %.2f ms)\n", decodeRate, runs, decode * 1e3);
  std::printf("memcpy:        %8.0f MB/s (best of %d: %.2f ms)\n", copyRate, runs, memcpyTime * 1e3);
  std::printf("ratio: %.1f%% of memcpy (the reference decoder, without bounds checks: about 5%%)\n",
              100.0 * decodeRate / copyRate);
  return 0;
}
