// Which relative paths a release may hold. A release is published on one
// system and installed on Windows by the launcher, whose file commands take
// 8-bit text; a path that Windows cannot hold, that leaves the install
// folder, or that another code page reads differently is refused when
// publishing, and again when a manifest is read.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The longest relative path accepted: the install folder and the path must
// stay within the system's 260-character limit together.
constexpr size_t kMaxReleasePathLength = 160;

// Empty when the path may be published, otherwise why not, in a few words.
// Accepted: names joined by '/', each of printable ASCII except <>:"/\|?*,
// not ending in a dot or a space, not "." or "..", and not a device name
// of Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, also
// with an extension, in any case); the whole path is not empty, not
// absolute and at most kMaxReleasePathLength characters long, and is none
// of the launcher's own names (a first name starting "morvane-", in any
// case, and names ending in .download, .unpacked, .part or .validator).
std::string ReleasePathProblem(std::string_view path);

// The path as Windows compares names: ASCII letters in lower case. Two
// paths of a release must not fold to the same text.
std::string FoldedReleasePath(std::string_view path);

}  // namespace core
