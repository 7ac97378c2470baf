#include "util/volume_space.h"

#include <windows.h>

namespace {

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<uint64_t> FreeSpaceOfVolume(const std::string& path) {
  std::string folder = path;
  // Up to the nearest existing folder; "C:" alone is the current folder of
  // that drive, so a drive's root keeps its separator.
  while (!folder.empty() && !IsFolder(folder)) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    const size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos) return std::nullopt;
    folder.erase(separator + 1);
  }
  if (folder.empty()) return std::nullopt;
  ULARGE_INTEGER available = {};
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}
