// Which relative paths a release may hold. A release is published on one
// system and installed on Windows by the launcher, whose file commands take
// 8-bit text; a path that Windows cannot hold, that leaves the install
// folder, or that another code page reads differently is refused when
// publishing, and again when a manifest is read.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace core {

// The longest relative path accepted: the install folder and the path must
// stay within the system's 260-character limit together.
constexpr size_t kMaxReleasePathLength = 160;

// Empty when the path may be published, otherwise why not, in a few words.
// Accepted: names joined by '/', each of printable ASCII except <>:"/\|?*,
// not ending in a dot or a space, not "." or "..", not a device name of
// Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, in any case,
// also with spaces after it and with an extension: "nul .txt"), and without
// a '~' followed by a digit (the form of a short 8.3 name, which can be
// another name of a file of the folder); the whole path is not empty, not
// absolute and at most kMaxReleasePathLength characters long, and is none
// of the launcher's own names (a first name starting "morvane-", in any
// case, and names ending in .download, .unpacked, .part or .validator).
std::string ReleasePathProblem(std::string_view path);

// The path as Windows compares names: ASCII letters in lower case. Two
// paths of a release must not fold to the same text.
std::string FoldedReleasePath(std::string_view path);

// The paths of one release, checked together as Windows would hold them: no
// two fold to the same text, and none folds to a folder of another ("a"
// beside "A/b" or "a/b"), as one name cannot be a file and a folder.
class ReleasePathSet {
 public:
  // Empty when the path (acceptable alone: ReleasePathProblem) can be held
  // beside those added before, and then it is added; otherwise why not.
  std::string Add(const std::string& path);
  // True when a path added folds to the same text.
  bool Holds(std::string_view path) const;

 private:
  std::map<std::string, std::string> files_;    // folded path: the path added
  std::map<std::string, std::string> folders_;  // folded folder: the first path added in it
};

}  // namespace core
