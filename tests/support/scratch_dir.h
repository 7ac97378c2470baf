// Real files for the platform-free tests, through the C library only, so
// the same tests run natively and under Wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh, empty folder under the system's temporary folder; removed with
// its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of a file in the folder, as 8-bit text for fopen.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The file's bytes; nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path);
// Creates or replaces the file; false when it cannot be written.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace testing_support
