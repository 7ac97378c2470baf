// What an update of the game folder writes besides the game's files, and the
// journal that makes putting a release in place all or nothing.
//
// New files are unpacked and checked under the staging folder first. The
// commit then checks that every step can be done, writes the journal (every
// file it will remove, the folders those leave empty, every rename it will
// do, the version it installs and the SHA-256 of the release's manifest),
// flushed, and only then removes and renames: removals first, so that a
// file may take the place of a folder of the old release and the other way
// round; the manifest's own renames come last, then the version is
// recorded, then the journal goes. A start that finds a journal does what it
// lists again: each step can be repeated, so a kill at any point ends with
// the new release once the journal is there, and with the old one before.
// A journal names only the files of the two manifests it joins, each in its
// role, and the launcher's own files in theirs.
//
// Inside the game folder:
//   morvane-staging/manifest.json(.sig)  the release to install, as downloaded
//   morvane-staging/files/<path>         new files, checked, under their paths
//   morvane-journal.json                 the commit under way
//   morvane-journal-damaged.json         a journal that could not be read, set
//                                        aside until the next commit is done
//   morvane-state.json                   {"version": n} of the installed release
//   morvane-installed.json(.sig)         the installed release's signed manifest
//   morvane-update.lock                  held open by the one update of the folder, while it runs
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
inline constexpr char kDamagedJournalName[] = "morvane-journal-damaged.json";
inline constexpr char kUpdateLockName[] = "morvane-update.lock";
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
  std::string manifest;              // SHA-256 of the new release's manifest text
  std::vector<std::string> removals; // files of the old release the new one does not list
  std::vector<std::string> folders;  // their folders, deepest first: removed once empty
  std::vector<Move> moves;           // staged file -> its place, in order
};

// The journal of putting `next` (its manifest's text has the SHA-256
// `nextSha256`) in place: the removal of every file of `installed` (may be
// null: nothing known) that `next` does not list, names compared as Windows
// does, and of the folders that leaves empty; the files staged for it
// (paths of `next`); then its signed manifest as the installed one.
UpdateJournal PlanCommit(const ReleaseManifest* installed, const ReleaseManifest& next,
                         const std::string& nextSha256, const std::vector<std::string>& stagedPaths);

std::string FormatUpdateJournal(const UpdateJournal& journal);

// Reads a journal back; empty on success, otherwise what is wrong. Every
// path must be one a release may hold (release_path.h), so a journal can
// name nothing outside the game folder, and each move must be one of the
// three a commit makes: a staged file to its own path, the staged manifest
// and its signature to the installed ones.
std::string ParseUpdateJournal(const std::string& text, UpdateJournal* journal);

// Empty when the journal names only what the two manifests it joins list:
// each staged file one of `next`, each removal a file of `installed` (null:
// none may be removed) that `next` does not list, each folder one of a
// removal's. Otherwise what is wrong.
std::string JournalListingProblem(const UpdateJournal& journal, const ReleaseManifest* installed,
                                  const ReleaseManifest& next);

// Whether the move is a staged file's to its place (not the manifest's).
bool IsStagedFileMove(const UpdateJournal::Move& move);

// The folders a release path lies in, from the top: "a/b/c" gives "a", "a/b".
std::vector<std::string> FoldersOf(const std::string& path);

// The state file's text and back; 0 for a text that is not one.
std::string FormatReleaseState(uint64_t version);
uint64_t ParseReleaseState(const std::string& text);

// A release path as a Windows path relative to the game folder.
std::string WindowsRelativePath(const std::string& path);

}  // namespace core
