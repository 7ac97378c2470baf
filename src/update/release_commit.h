// Putting a staged release in place in the game folder, all or nothing (see
// core/update_journal.h for the files and the order), and finishing a commit
// that a kill, a crash or a power loss interrupted. Paths are 8-bit text in
// the system code page. Any thread; one commit per folder at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/release_signature.h"

namespace update {

// The release the game folder holds: the highest version that either of
// its two records names (the state file, the signed manifest copy), so
// losing or damaging one of them never lets an older release in.
struct InstalledRelease {
  uint64_t version = 0;                           // 0: none recorded
  std::optional<core::ReleaseManifest> manifest;  // when its copy's signature checks out
  std::string manifestText;                       // that copy's bytes
};

InstalledRelease ReadInstalledRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys);

enum class CommitFailure {
  kNone,
  kManifest,   // the staged manifest cannot be read or is not a release's
  kSignature,  // the staged manifest's signature is missing or not a release key's
  kRollback,     // the staged release is older than the installed one
  kSameVersion,  // the staged release has the installed version but other content
  kStaged,       // a staged file is not the one the manifest names
  kFile,         // the folder could not be changed (a file in use, no access, the disk)
};

struct CommitOutcome {
  CommitFailure failure = CommitFailure::kNone;
  uint64_t version = 0;  // the version installed, on success
  std::string detail;    // for the log: which file, which error
  // The folder may hold parts of two releases: a journal is left that
  // cannot be finished, or one that could not be read was set aside. The
  // next commit replaces it; until then the installed files are known by
  // their digests only, not by the records.
  bool unfinished = false;
  std::string notice;  // for the log, on success too: a journal set aside or replaced
};

// Does what a journal left in the folder lists; kNone when there was none
// or it is done. A journal that cannot be read, or that names files its
// manifests do not list, is set aside (kNone, unfinished, with a notice).
// After a failure the journal stays (unfinished) for the next try, or for
// the next commit to replace.
CommitOutcome FinishPendingCommit(const std::string& folder);

// A manifest's bytes and signature as a caller fetched and checked them.
struct ManifestBytes {
  std::string text, signature;
};

// Finishes a pending commit (or, when it cannot be finished, replaces it),
// then checks the staged release (signature, version, every staged file's
// size and SHA-256, flushed to disk), checks that every step of putting it
// in place can be done (no folder in the way of a file but one the commit
// empties, no file of no release in the way of a folder, no file in use, no
// link on the way), and commits it. `checked` names staged files (as the
// manifest does) whose bytes the caller has just checked piece by piece
// against the same manifest and flushed to disk: only their size is checked
// again. `verified`: the manifest the caller checked those files against;
// the staged copy is made to hold exactly these bytes, never read back.
CommitOutcome CommitStagedRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys,
                                  const std::set<std::string>& checked = {},
                                  const ManifestBytes* verified = nullptr);

// Test builds only: called before each step that changes the game folder,
// numbered from 1 over a process's commits, so a test can end the process
// between any two of them.
using CommitStepObserver = void (*)(int step);
void SetCommitStepObserver(CommitStepObserver observer);

}  // namespace update
