/*
 * Turns the commit of an update into a list of renames and removals, and that list into JSON text
 * and back. PlanCommit builds the list from the two manifests and the staged paths,
 * FormatUpdateJournal prints it, and ParseUpdateJournal rebuilds it, checking the version and
 * every path before the caller's journal is changed. The shorter state text holds the version
 * alone and goes through the same version check.
 */
#include "core/update_journal.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <memory>
#include <set>

#include "core/release_path.h"

namespace core {
namespace {

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

constexpr int kJournalFormat = 1;

std::string StagedFilePath(const std::string& path) { return std::string(kStagedFilesFolder) + "/" + path; }

std::string SignaturePath(const std::string& path) { return path + kSignatureSuffix; }

// A path a journal may name: a release's file, a staged one, or one of the
// launcher's own files of the update.
bool IsJournalPath(const std::string& path) {
  // The closing slash is part of the prefix, so "morvane-staging/filesystem" is not cut as a
  // staged file. What follows the prefix must pass as a release path by itself.
  const std::string staged = std::string(kStagedFilesFolder) + "/";
  if (path.compare(0, staged.size(), staged) == 0) return ReleasePathProblem(path.substr(staged.size())).empty();
  // These four names are compared as exact text, letter case included.
  const std::string own[] = {kStagedManifest, SignaturePath(kStagedManifest), kInstalledManifestName,
                             SignaturePath(kInstalledManifestName)};
  for (const std::string& name : own) {
    if (path == name) return true;
  }
  return ReleasePathProblem(path).empty();
}

bool ReadVersion(const cJSON* object, uint64_t* version) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, "version");
  if (!cJSON_IsNumber(item)) return false;
  const double number = item->valuedouble;
  // The negated comparison also turns away NaN, for which >= is false. The range is checked before
  // the cast because converting a double that does not fit the integer type is undefined. 2.5
  // fails the floor test, and 0 the lower bound.
  if (!(number >= 1) || number > static_cast<double>(kMaxManifestNumber) || std::floor(number) != number)
    return false;
  *version = static_cast<uint64_t>(number);
  return true;
}

// The returned pointer belongs to the parsed JSON tree and is valid only as long as that is. Null
// means either an item that is not a string or a path that is not allowed.
const char* PathOf(const cJSON* item) {
  const char* text = cJSON_GetStringValue(item);
  return text && IsJournalPath(text) ? text : nullptr;
}

}  // namespace

UpdateJournal PlanCommit(const ReleaseManifest* installed, const ReleaseManifest& next,
                         const std::vector<std::string>& stagedPaths) {
  UpdateJournal journal;
  journal.version = next.version;
  for (const std::string& path : stagedPaths) journal.moves.push_back({StagedFilePath(path), path});
  // The manifest and its signature come after the game's files, so a commit that follows the list
  // in order renames them last.
  journal.moves.push_back({kStagedManifest, kInstalledManifestName});
  journal.moves.push_back({SignaturePath(kStagedManifest), SignaturePath(kInstalledManifestName)});
  if (installed) {
    // Names are compared folded so that a file whose name changed only in letter case is not
    // listed for removal: to Windows both spellings are one file, and the removal would delete
    // what a move has just put there. Without an installed manifest the removals stay empty.
    std::set<std::string> kept;
    for (const ReleaseFile& file : next.files) kept.insert(FoldedReleasePath(file.path));
    for (const ReleaseFile& file : installed->files) {
      if (kept.count(FoldedReleasePath(file.path)) == 0) journal.removals.push_back(file.path);
    }
  }
  return journal;
}

std::string FormatUpdateJournal(const UpdateJournal& journal) {
  Json root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", kJournalFormat);
  // Printed as an integer: cJSON's own printing of a double loses the last
  // digits of the largest versions.
  cJSON_AddRawToObject(root.get(), "version", std::to_string(journal.version).c_str());
  // Root owns the array once it is added, and the array owns its pairs, so deleting root frees the
  // whole tree.
  cJSON* moves = cJSON_AddArrayToObject(root.get(), "moves");
  for (const UpdateJournal::Move& move : journal.moves) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateString(move.from.c_str()));
    cJSON_AddItemToArray(pair, cJSON_CreateString(move.to.c_str()));
    cJSON_AddItemToArray(moves, pair);
  }
  cJSON* removals = cJSON_AddArrayToObject(root.get(), "removals");
  for (const std::string& path : journal.removals) cJSON_AddItemToArray(removals, cJSON_CreateString(path.c_str()));
  // The text is allocated by cJSON and must go back through cJSON_free. If printing fails the
  // result is empty, which ParseUpdateJournal refuses as not an object.
  const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string();
}

std::string ParseUpdateJournal(const std::string& text, UpdateJournal* journal) {
  if (text.size() > kMaxJournalSize) return "too large";
  const Json root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!cJSON_IsObject(root.get())) return "not a JSON object";
  const cJSON* format = cJSON_GetObjectItemCaseSensitive(root.get(), "format");
  if (!cJSON_IsNumber(format) || format->valuedouble != kJournalFormat) return "not a journal of format 1";
  // Filled separately and moved out at the end, so an error on the way leaves the caller's journal
  // as it was.
  UpdateJournal read;
  if (!ReadVersion(root.get(), &read.version)) return "no version";
  const cJSON* moves = cJSON_GetObjectItemCaseSensitive(root.get(), "moves");
  const cJSON* removals = cJSON_GetObjectItemCaseSensitive(root.get(), "removals");
  if (!cJSON_IsArray(moves) || !cJSON_IsArray(removals)) return "no list of moves or removals";
  for (const cJSON* pair = moves->child; pair; pair = pair->next) {
    // The second path is looked at only when the first is good, so the one test of `to` covers a
    // wrong count and a bad path on either side.
    const char* from = cJSON_GetArraySize(pair) == 2 ? PathOf(cJSON_GetArrayItem(pair, 0)) : nullptr;
    const char* to = from ? PathOf(cJSON_GetArrayItem(pair, 1)) : nullptr;
    if (!to) return "a move that is not two paths of the game folder";
    read.moves.push_back({from, to});
  }
  for (const cJSON* item = removals->child; item; item = item->next) {
    const char* path = cJSON_GetStringValue(item);
    // Removals are held to the release path rule alone; the further names that IsJournalPath
    // accepts for moves are not consulted.
    if (!path || !ReleasePathProblem(path).empty()) return "a removal that is not a path of a release";
    read.removals.push_back(path);
  }
  *journal = std::move(read);
  return {};
}

std::string FormatReleaseState(uint64_t version) { return "{\"version\": " + std::to_string(version) + "}\n"; }

// 0 can stand for failure because ReadVersion accepts nothing below 1.
uint64_t ParseReleaseState(const std::string& text) {
  if (text.size() > 4096) return 0;
  const Json root(cJSON_ParseWithLength(text.data(), text.size()));
  uint64_t version = 0;
  return cJSON_IsObject(root.get()) && ReadVersion(root.get(), &version) ? version : 0;
}

std::string WindowsRelativePath(const std::string& path) {
  std::string windows = path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

}  // namespace core
