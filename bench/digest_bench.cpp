// A file digest on one file, the best of several runs: Md5HexOfFile, or with
// DIGEST_SHA256 defined Sha256HexOfFile (libsodium).
// Usage: md5_bench|sha256_bench FILE [RUNS]; prints the digest and the best
// time in ns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(DIGEST_SHA256)
#include "util/sha256_file.h"
#else
#include "core/md5.h"
#endif

namespace {

#if defined(DIGEST_SHA256)
std::string DigestOf(const char* path) { return Sha256HexOfFile(path).value_or("failed"); }
#else
std::string DigestOf(const char* path) { return Md5HexOfFile(path); }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string digest;
  long long best = -1;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    digest = DigestOf(argv[1]);
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || ns < best) best = ns;
  }
  std::printf("digest %s\nbest_ns %lld\n", digest.c_str(), best);
  return 0;
}
