#include "util/volume_space.h"

#include <windows.h>

#include "core/code_page_path.h"
#include "util/code_page.h"

namespace {

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<uint64_t> FreeSpaceOfVolume(const std::string& path) {
  std::string folder = path;
  // Up to the nearest existing folder, by characters of the code page; "C:"
  // alone is the current folder of that drive, so a drive's root keeps its
  // separator.
  while (!folder.empty() && !IsFolder(folder)) {
    folder.resize(core::LengthWithoutTrailingSeparators(folder, 0, IsSystemLeadByte));
    const std::vector<size_t> separators = core::SeparatorOffsets(folder, IsSystemLeadByte);
    if (separators.empty()) return std::nullopt;
    folder.erase(separators.back() + 1);
  }
  if (folder.empty()) return std::nullopt;
  ULARGE_INTEGER available = {};
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}
