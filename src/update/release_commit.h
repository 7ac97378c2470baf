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
  kRollback,   // the staged release is older than the installed one
  kStaged,     // a staged file is not the one the manifest names
  kFile,       // the folder could not be changed (a file in use, no access, the disk)
};

struct CommitOutcome {
  CommitFailure failure = CommitFailure::kNone;
  uint64_t version = 0;  // the version installed, on success
  std::string detail;    // for the log: which file, which error
};

// Does what a journal left in the folder lists; kNone when there was none
// or it is done. After a failure the journal stays for the next try.
CommitOutcome FinishPendingCommit(const std::string& folder);

// Finishes a pending commit, then checks the staged release (signature,
// version, every staged file's size and SHA-256, flushed to disk) and
// commits it. `checked` names staged files (as the manifest does) whose
// bytes the caller has just checked piece by piece against the same
// manifest and flushed to disk: only their size is checked again.
CommitOutcome CommitStagedRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys,
                                  const std::set<std::string>& checked = {});

// Test builds only: called before each step that changes the game folder,
// numbered from 1 over a process's commits, so a test can end the process
// between any two of them.
using CommitStepObserver = void (*)(int step);
void SetCommitStepObserver(CommitStepObserver observer);

}  // namespace update
