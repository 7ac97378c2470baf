#include "core/root_path.h"

#include "core/text.h"

namespace core {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
}

// How many folder levels below its root a rooted path reaches.
size_t Depth(std::string_view belowRoot) {
  size_t depth = 0;
  for (std::string_view name : SplitTokens(belowRoot, "\\/")) {
    if (name == "..") {
      if (depth > 0) --depth;
    } else if (name.find_first_not_of(". ") != std::string_view::npos) {
      ++depth;
    }
  }
  return depth;
}

// After "X:": nothing is the bare drive, a separator starts the drive's
// root, anything else is relative to the drive's current folder.
bool IsDriveRoot(std::string_view afterDrive) {
  if (afterDrive.empty()) return true;
  return IsSeparator(afterDrive[0]) && Depth(afterDrive) == 0;
}

// Below "\\": the server and the share are the root.
bool IsShareRoot(std::string_view afterPrefix) { return Depth(afterPrefix) <= 2; }

bool IsDevicePrefix(std::string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && (IsSeparator(path[1]) || path[1] == '?') &&
         (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]);
}

bool IsUncPrefix(std::string_view path) {
  return path.size() >= 4 && (path[0] == 'U' || path[0] == 'u') && (path[1] == 'N' || path[1] == 'n') &&
         (path[2] == 'C' || path[2] == 'c') && IsSeparator(path[3]);
}

}  // namespace

bool IsRootPath(std::string_view path) {
  if (IsDevicePrefix(path)) {
    const std::string_view device = path.substr(4);
    if (StartsWithDrive(device)) return IsDriveRoot(device.substr(2));
    if (IsUncPrefix(device)) return IsShareRoot(device.substr(4));
    return true;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return IsShareRoot(path.substr(2));
  if (StartsWithDrive(path)) return IsDriveRoot(path.substr(2));
  if (!path.empty() && IsSeparator(path[0])) return Depth(path) == 0;
  return path.empty();
}

}  // namespace core
