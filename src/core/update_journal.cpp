#include "core/update_journal.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "core/release_path.h"

namespace core {
namespace {

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Format 2 names the release's manifest by its digest and the folders its
// removals empty; a journal of format 1 is not read (it is set aside, and
// the next commit replaces it).
constexpr int kJournalFormat = 2;

std::string StagedFilePath(const std::string& path) { return std::string(kStagedFilesFolder) + "/" + path; }

std::string SignaturePath(const std::string& path) { return path + kSignatureSuffix; }

bool IsReleasePath(const char* path) { return path && ReleasePathProblem(path).empty(); }

// A move in one of its three roles.
bool IsJournalMove(const std::string& from, const std::string& to) {
  if (from == kStagedManifest) return to == kInstalledManifestName;
  if (from == SignaturePath(kStagedManifest)) return to == SignaturePath(kInstalledManifestName);
  return IsReleasePath(to.c_str()) && from == StagedFilePath(to);
}

bool IsSha256Hex(const char* text) {
  if (!text || std::strlen(text) != 64) return false;
  for (const char* c = text; *c; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  }
  return true;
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

// The release paths of a JSON array; false when one is not.
bool ReadPaths(const cJSON* list, std::vector<std::string>* paths) {
  for (const cJSON* item = list->child; item; item = item->next) {
    const char* path = cJSON_GetStringValue(item);
    if (!IsReleasePath(path)) return false;
    paths->push_back(path);
  }
  return true;
}

cJSON* PathList(const std::vector<std::string>& paths) {
  cJSON* list = cJSON_CreateArray();
  for (const std::string& path : paths) cJSON_AddItemToArray(list, cJSON_CreateString(path.c_str()));
  return list;
}

}  // namespace

std::vector<std::string> FoldersOf(const std::string& path) {
  std::vector<std::string> folders;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    folders.push_back(path.substr(0, slash));
  return folders;
}

bool IsStagedFileMove(const UpdateJournal::Move& move) {
  return move.from != kStagedManifest && move.from != SignaturePath(kStagedManifest);
}

UpdateJournal PlanCommit(const ReleaseManifest* installed, const ReleaseManifest& next,
                         const std::string& nextSha256, const std::vector<std::string>& stagedPaths) {
  UpdateJournal journal;
  journal.version = next.version;
  journal.manifest = nextSha256;
  if (installed) {
    std::set<std::string> kept;
    for (const ReleaseFile& file : next.files) kept.insert(FoldedReleasePath(file.path));
    std::set<std::string> folders;
    for (const ReleaseFile& file : installed->files) {
      if (kept.count(FoldedReleasePath(file.path)) > 0) continue;
      journal.removals.push_back(file.path);
      for (const std::string& folder : FoldersOf(file.path)) {
        if (folders.insert(FoldedReleasePath(folder)).second) journal.folders.push_back(folder);
      }
    }
    // Deepest first: a folder is empty only once the folders in it are gone.
    std::stable_sort(journal.folders.begin(), journal.folders.end(), [](const std::string& a, const std::string& b) {
      return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
  }
  for (const std::string& path : stagedPaths) journal.moves.push_back({StagedFilePath(path), path});
  journal.moves.push_back({kStagedManifest, kInstalledManifestName});
  journal.moves.push_back({SignaturePath(kStagedManifest), SignaturePath(kInstalledManifestName)});
  return journal;
}

std::string FormatUpdateJournal(const UpdateJournal& journal) {
  Json root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", kJournalFormat);
  // Printed as an integer: cJSON's own printing of a double loses the last
  // digits of the largest versions.
  cJSON_AddRawToObject(root.get(), "version", std::to_string(journal.version).c_str());
  cJSON_AddStringToObject(root.get(), "manifest", journal.manifest.c_str());
  cJSON_AddItemToObject(root.get(), "removals", PathList(journal.removals));
  cJSON_AddItemToObject(root.get(), "folders", PathList(journal.folders));
  cJSON* moves = cJSON_AddArrayToObject(root.get(), "moves");
  for (const UpdateJournal::Move& move : journal.moves) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateString(move.from.c_str()));
    cJSON_AddItemToArray(pair, cJSON_CreateString(move.to.c_str()));
    cJSON_AddItemToArray(moves, pair);
  }
  const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), &cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string();
}

std::string ParseUpdateJournal(const std::string& text, UpdateJournal* journal) {
  if (text.size() > kMaxJournalSize) return "too large";
  const Json root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!cJSON_IsObject(root.get())) return "not a JSON object";
  const cJSON* format = cJSON_GetObjectItemCaseSensitive(root.get(), "format");
  if (!cJSON_IsNumber(format) || format->valuedouble != kJournalFormat) return "not a journal of format 2";
  UpdateJournal read;
  if (!ReadVersion(root.get(), &read.version)) return "no version";
  const char* manifest = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root.get(), "manifest"));
  if (!IsSha256Hex(manifest)) return "no manifest digest";
  read.manifest = manifest;
  const cJSON* moves = cJSON_GetObjectItemCaseSensitive(root.get(), "moves");
  const cJSON* removals = cJSON_GetObjectItemCaseSensitive(root.get(), "removals");
  const cJSON* folders = cJSON_GetObjectItemCaseSensitive(root.get(), "folders");
  if (!cJSON_IsArray(moves) || !cJSON_IsArray(removals) || !cJSON_IsArray(folders))
    return "no list of moves, removals or folders";
  for (const cJSON* pair = moves->child; pair; pair = pair->next) {
    const char* from = cJSON_GetArraySize(pair) == 2 ? cJSON_GetStringValue(cJSON_GetArrayItem(pair, 0)) : nullptr;
    const char* to = from ? cJSON_GetStringValue(cJSON_GetArrayItem(pair, 1)) : nullptr;
    if (!to || !IsJournalMove(from, to)) return "a move that is not one a commit makes";
    read.moves.push_back({from, to});
  }
  if (!ReadPaths(removals, &read.removals)) return "a removal that is not a path of a release";
  if (!ReadPaths(folders, &read.folders)) return "a folder that is not a path of a release";
  *journal = std::move(read);
  return {};
}

std::string JournalListingProblem(const UpdateJournal& journal, const ReleaseManifest* installed,
                                  const ReleaseManifest& next) {
  std::set<std::string> nextPaths, nextFolded;
  for (const ReleaseFile& file : next.files) {
    nextPaths.insert(file.path);
    nextFolded.insert(FoldedReleasePath(file.path));
  }
  for (const UpdateJournal::Move& move : journal.moves) {
    if (IsStagedFileMove(move) && nextPaths.count(move.to) == 0) return move.to + " is not a file of the release";
  }
  std::set<std::string> installedPaths, folders;
  if (installed) {
    for (const ReleaseFile& file : installed->files) installedPaths.insert(file.path);
  }
  for (const std::string& removal : journal.removals) {
    if (installedPaths.count(removal) == 0 || nextFolded.count(FoldedReleasePath(removal)) > 0)
      return removal + " is not a file the installed release leaves behind";
    for (const std::string& folder : FoldersOf(removal)) folders.insert(folder);
  }
  for (const std::string& folder : journal.folders) {
    if (folders.count(folder) == 0) return folder + " is not a folder of a removed file";
  }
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
