#include "core/release_path.h"

#include <cctype>

namespace core {
namespace {

bool IsDeviceName(std::string_view name) {
  // "nul.txt" and "nul .txt" open the device too: only the part before the
  // first dot counts, without the spaces that end it.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  // COM0 and LPT0 as well: newer systems reserve them too.
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// Windows gives a long name a second, short one ("PROGRA~1",
// "MORVAN~1.JSO" for "morvane-installed.json") that opens the same file: a
// release path of that form could reach a file the launcher keeps for itself
// or another path of the release under a name no check compares. Which short
// names a folder holds depends on the machine, so the form is refused.
bool IsShortNameForm(std::string_view name) {
  for (size_t tilde = name.find('~'); tilde != std::string_view::npos; tilde = name.find('~', tilde + 1)) {
    if (tilde + 1 < name.size() && name[tilde + 1] >= '0' && name[tilde + 1] <= '9') return true;
  }
  return false;
}

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "an empty name (a leading, doubled or trailing '/')";
  if (name == "." || name == "..") return "a '" + std::string(name) + "' name";
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "a control character";
    if (byte >= 0x80) return "a character outside ASCII";
    if (std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos)
      return std::string("the character '") + c + "'";
  }
  if (name.back() == '.' || name.back() == ' ') return "a name ending in a dot or a space";
  if (IsDeviceName(name)) return "the device name '" + std::string(name) + "'";
  if (IsShortNameForm(name)) return "the short name form '" + std::string(name) + "'";
  return {};
}

bool HasSuffix(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names the launcher writes in the game folder for its own work: the update's
// staging folder, journal and state at the top, a download's temporary files
// beside it.
bool IsLauncherName(std::string_view path) {
  const std::string folded = FoldedReleasePath(path);
  if (folded.compare(0, 8, "morvane-") == 0) return true;
  for (std::string_view suffix : {".download", ".unpacked", ".part", ".validator"}) {
    if (HasSuffix(folded, suffix)) return true;
  }
  return false;
}

}  // namespace

std::string ReleasePathProblem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.front() == '/') return "an absolute path";
  if (IsLauncherName(path)) return "a name the launcher keeps for itself";
  if (path.size() > kMaxReleasePathLength)
    return "longer than " + std::to_string(kMaxReleasePathLength) + " characters";
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    std::string problem = NameProblem(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (!problem.empty()) return problem;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string FoldedReleasePath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::string ReleasePathSet::Add(const std::string& path) {
  const std::string folded = FoldedReleasePath(path);
  if (const auto same = files_.find(folded); same != files_.end())
    return "the same name as '" + same->second + "' on Windows";
  if (const auto folder = folders_.find(folded); folder != folders_.end())
    return "the same name as the folder of '" + folder->second + "' on Windows";
  for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
    if (const auto file = files_.find(folded.substr(0, slash)); file != files_.end())
      return "in a folder of the same name as the file '" + file->second + "' on Windows";
  }
  for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1))
    folders_.emplace(folded.substr(0, slash), path);
  files_.emplace(folded, path);
  return {};
}

bool ReleasePathSet::Holds(std::string_view path) const { return files_.count(FoldedReleasePath(path)) != 0; }

}  // namespace core
