// What an update of the game folder writes besides the game's files, and the
// journal that makes putting a release in place all or nothing.
//
// New files are unpacked and checked under the staging folder first. The
// commit then writes the journal (every rename it will do, every file it
// will remove, the version it installs), flushed, and only then renames and
// removes; the version is recorded last, then the journal goes. A start that
// finds a journal does what it lists again: each step can be repeated, so a
// kill at any point ends with the new release once the journal is there, and
// with the old one before.
//
// Inside the game folder:
//   morvane-staging/manifest.json(.sig)  the release to install, as downloaded
//   morvane-staging/files/<path>         new files, checked, under their paths
//   morvane-journal.json                 the commit under way
//   morvane-state.json                   {"version": n} of the installed release
//   morvane-installed.json(.sig)         the installed release's signed manifest
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/release_manifest.h"

namespace core {

inline constexpr char kStagingFolder[] = "morvane-staging";
inline constexpr char kStagedManifest[] = "morvane-staging/manifest.json";
inline constexpr char kStagedFilesFolder[] = "morvane-staging/files";
inline constexpr char kJournalName[] = "morvane-journal.json";
inline constexpr char kStateName[] = "morvane-state.json";
inline constexpr char kInstalledManifestName[] = "morvane-installed.json";

// A journal is small; a larger file is not one of ours.
constexpr size_t kMaxJournalSize = 64u * 1024 * 1024;

struct UpdateJournal {
  struct Move {
    std::string from;  // relative to the game folder, '/' between names
    std::string to;
  };
  uint64_t version = 0;              // recorded once every move and removal is done
  std::vector<Move> moves;           // staged file -> its place, in order
  std::vector<std::string> removals; // files of the old release the new one does not list
};

// The journal of putting `next` in place: the files staged for it (paths of
// `next`), then its signed manifest as the installed one, and the removal
// of every file of `installed` (may be null: nothing known) that `next`
// does not list, names compared as Windows does.
UpdateJournal PlanCommit(const ReleaseManifest* installed, const ReleaseManifest& next,
                         const std::vector<std::string>& stagedPaths);

std::string FormatUpdateJournal(const UpdateJournal& journal);

// Reads a journal back; empty on success, otherwise what is wrong. Every
// path must be one a release may hold (release_path.h), so a journal can
// name nothing outside the game folder.
std::string ParseUpdateJournal(const std::string& text, UpdateJournal* journal);

// The state file's text and back; 0 for a text that is not one.
std::string FormatReleaseState(uint64_t version);
uint64_t ParseReleaseState(const std::string& text);

// A release path as a Windows path relative to the game folder.
std::string WindowsRelativePath(const std::string& path);

}  // namespace core
