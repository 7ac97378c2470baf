/*
 * Makes a randomly named folder for a test, gives paths inside it, and reads and writes whole
 * files through C stdio.
 */
#include "scratch_dir.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("morvane-test-" + std::to_string(random()));
    // An existing folder gives false, so a taken name leads to another draw; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch folder could be created");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports a file system failure here instead of throwing from the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::File(const std::string& name) const { return (path_ / name).string(); }

std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  // fread returns 0 at the end and on an error alike; ferror tells them apart, so a partly read
  // file gives nothing.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that it runs even after a short write; its final flush can fail too.
  return std::fclose(file) == 0 && written;
}

}  // namespace testing_support
