/*
 * Commits a staged release in two halves: CommitStagedRelease checks everything and writes a
 * journal, then ApplyJournal carries the journal out. Until the journal has its name, the new
 * release has changed no installed file and a failure leaves the old one as it was. From then on
 * the way is forward: an interrupted run is taken up by FinishPendingCommit, which reads the
 * journal and calls the same ApplyJournal. ReadInstalledRelease supplies the lowest version
 * allowed and the old manifest for the plan.
 */
#include "update/release_commit.h"

#include <windows.h>
#include <sodium.h>

#include <atomic>

#include "core/update_journal.h"
#include "http/directory_path.h"
#include "update/folder_files.h"
#include "winlib/handle.h"

namespace update {
namespace {

// A state file is small; a larger file is not ours.
constexpr uint64_t kMaxStateFileSize = 4096;
// Files are hashed a block at a time, so memory does not grow with the file size.
constexpr DWORD kHashBlock = 1024 * 1024;

std::atomic<CommitStepObserver> g_stepObserver{nullptr};
// Shared by all commits of the process and raised before use, so the first step is 1.
std::atomic<int> g_step{0};

// Counts even with no observer set. As it runs before the action, ending the process at step 3
// leaves steps 1 and 2 done and 3 not begun.
void BeforeStep() {
  const int step = ++g_step;
  if (CommitStepObserver observer = g_stepObserver.load()) observer(step);
}

CommitOutcome Failed(CommitFailure failure, std::string detail) { return {failure, 0, std::move(detail)}; }

// A release's manifest beside its signature, when the signature is one of the keys'.
std::optional<core::ReleaseManifest> ReadSignedManifest(const std::string& path,
                                                        const std::vector<core::ReleaseKey>& keys,
                                                        CommitOutcome* why, std::string* bytes = nullptr) {
  std::string text, signature;
  if (!ReadSmallFile(path, core::kMaxManifestSize, &text)) {
    *why = Failed(CommitFailure::kManifest, "cannot read " + path);
    return std::nullopt;
  }
  // The read refuses a longer signature and the comparison a shorter one: IsSignedByAny gets a
  // bare pointer with no length, so the buffer must hold the full size.
  if (!ReadSmallFile(path + core::kSignatureSuffix, core::kReleaseSignatureSize, &signature) ||
      signature.size() != core::kReleaseSignatureSize ||
      !core::IsSignedByAny(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           reinterpret_cast<const uint8_t*>(signature.data()), keys)) {
    *why = Failed(CommitFailure::kSignature, "no release key signed " + path);
    return std::nullopt;
  }
  // Parsing waits until the signature has held, so the parser is given no text that a release key
  // did not sign.
  core::ReleaseManifest manifest;
  const std::string problem = core::ParseReleaseManifest(text, &manifest);
  if (!problem.empty()) {
    *why = Failed(CommitFailure::kManifest, path + ": " + problem);
    return std::nullopt;
  }
  // Handed over last: on every failure above, *bytes stays as the caller had it.
  if (bytes) *bytes = std::move(text);
  return manifest;
}

// Whether the file's bytes from the start have this SHA-256.
bool HasDigest(HANDLE file, const std::string& path, const std::string& sha256, std::string* problem) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string block(kHashBlock, '\0');
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, &block[0], kHashBlock, &read, nullptr)) {
      *problem = ErrorText("cannot read", path, ::GetLastError());
      return false;
    }
    // Zero bytes read means the end of the file. A short read before that is fine, since just the
    // bytes read are hashed. Hashing begins at the handle's position, so the handle must be
    // freshly opened.
    if (read == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), read);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  if (core::LowerHex(digest, sizeof digest) != sha256) {
    *problem = path + ": not the SHA-256 the release names";
    return false;
  }
  return true;
}

// The file has this size.
bool HasSize(const std::string& path, uint64_t expected, std::string* problem) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    *problem = ErrorText("cannot open", path, ::GetLastError());
    return false;
  }
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
  // 4294967301.
  const uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if (size == expected) return true;
  *problem = path + ": " + std::to_string(size) + " bytes, the release names " + std::to_string(expected);
  return false;
}

// A staged file is what the manifest names: its size and SHA-256, read
// back from the disk; then flushed so the renames that follow never put a
// file in place whose bytes are still in a cache.
bool CheckAndFlushStaged(const std::string& path, const core::ReleaseFile& expected, std::string* problem) {
  // The size is compared first because it costs no read: a file cut short is refused without being
  // hashed.
  if (!HasSize(path, expected.size, problem)) return false;
  // FlushFileBuffers needs write access, though nothing is written here. Sharing for reading alone
  // keeps other writers out between the hash and the flush.
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    *problem = ErrorText("cannot open", path, ::GetLastError());
    return false;
  }
  if (!HasDigest(file.get(), path, expected.sha256, problem)) return false;
  if (!::FlushFileBuffers(file.get())) {
    *problem = ErrorText("cannot flush", path, ::GetLastError());
    return false;
  }
  return true;
}

// Flushes without checking the content; a missing file fails, since it is not created.
bool FlushFile(const std::string& path) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ::FlushFileBuffers(file.get());
}

// Each step may run again after a kill: a removal of a file already gone
// and a move whose source is gone but whose target is there are done.
CommitOutcome ApplyJournal(const std::string& folder, const core::UpdateJournal& journal) {
  for (const std::string& removal : journal.removals) {
    const std::string path = InFolder(folder, removal);
    BeforeStep();
    if (!::DeleteFileA(path.c_str()) && !IsMissing(::GetLastError()))
      return Failed(CommitFailure::kFile, ErrorText("cannot remove", path, ::GetLastError()));
  }
  for (const core::UpdateJournal::Move& move : journal.moves) {
    const std::string from = InFolder(folder, move.from);
    const std::string to = InFolder(folder, move.to);
    BeforeStep();
    // If a kill came after the third of five moves, the next run finds those three sources gone
    // and their targets there, skips them and does the last two. With both names gone the move
    // cannot be completed, and the journal stays.
    if (::GetFileAttributesA(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (::GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      return Failed(CommitFailure::kFile, "neither " + from + " nor " + to + " is there");
    }
    // The new release may bring folders the old one lacked, and MoveFileExA does not create them.
    CreateDirectoryPath(to);
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Failed(CommitFailure::kFile, ErrorText("cannot put in place", to, ::GetLastError()));
  }
  // The version is recorded after the last move. Earlier, a kill could leave a state file naming a
  // release whose files are still partly the old ones.
  BeforeStep();
  const std::string state = InFolder(folder, core::kStateName);
  if (DWORD error = WriteFileAtomically(state, core::FormatReleaseState(journal.version)))
    return Failed(CommitFailure::kFile, ErrorText("cannot record the version in", state, error));
  BeforeStep();
  // Deleting the journal ends the commit: the next FinishPendingCommit finds nothing to do. It
  // goes after the state file, so a kill between the two just repeats steps already done.
  const std::string journalPath = InFolder(folder, core::kJournalName);
  if (!::DeleteFileA(journalPath.c_str()) && !IsMissing(::GetLastError()))
    return Failed(CommitFailure::kFile, ErrorText("cannot remove", journalPath, ::GetLastError()));
  // The release is in place by now, so leftovers here do not turn the result into a failure.
  RemoveTree(InFolder(folder, core::kStagingFolder));
  return {CommitFailure::kNone, journal.version, {}};
}

}  // namespace

InstalledRelease ReadInstalledRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys) {
  InstalledRelease installed;
  std::string state;
  if (ReadSmallFile(InFolder(folder, core::kStateName), kMaxStateFileSize, &state))
    installed.version = core::ParseReleaseState(state);
  // The reason is dropped on purpose: a missing or unsigned copy leaves the manifest empty, and
  // the state file alone gives the version.
  CommitOutcome ignored;
  installed.manifest =
      ReadSignedManifest(InFolder(folder, core::kInstalledManifestName), keys, &ignored, &installed.manifestText);
  // The higher record wins: state 7 with manifest 9 gives 9, and so does state 9 with manifest 7.
  if (installed.manifest && installed.manifest->version > installed.version)
    installed.version = installed.manifest->version;
  return installed;
}

CommitOutcome FinishPendingCommit(const std::string& folder) {
  const std::string path = InFolder(folder, core::kJournalName);
  // Just a missing journal means there is nothing to finish. On another error, such as denied
  // access, the read below is tried and its failure reported, so a pending commit is not passed
  // over.
  if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && IsMissing(::GetLastError())) return {};
  std::string text;
  core::UpdateJournal journal;
  if (!ReadSmallFile(path, core::kMaxJournalSize, &text))
    return Failed(CommitFailure::kFile, ErrorText("cannot read", path, ::GetLastError()));
  const std::string problem = core::ParseUpdateJournal(text, &journal);
  // Only a complete journal ever takes the name; a damaged one was not
  // written by a commit and is no plan to follow.
  if (!problem.empty()) return Failed(CommitFailure::kFile, path + ": " + problem);
  return ApplyJournal(folder, journal);
}

CommitOutcome CommitStagedRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys,
                                  const std::set<std::string>& checked) {
  // Comes first because a pending commit changes the installed version and manifest that are read
  // below.
  CommitOutcome outcome = FinishPendingCommit(folder);
  if (outcome.failure != CommitFailure::kNone) return outcome;

  const std::string manifestPath = InFolder(folder, core::kStagedManifest);
  const std::optional<core::ReleaseManifest> next = ReadSignedManifest(manifestPath, keys, &outcome);
  if (!next) return outcome;
  const InstalledRelease installed = ReadInstalledRelease(folder, keys);
  // An equal version passes, so a release can be committed over itself to repair files. With 12
  // installed, 12 and 13 go on and 11 is refused.
  if (next->version < installed.version) {
    return Failed(CommitFailure::kRollback, "version " + std::to_string(next->version) + " is older than " +
                                                std::to_string(installed.version));
  }

  std::vector<std::string> staged;
  for (const core::ReleaseFile& file : next->files) {
    const std::string path = InFolder(folder, std::string(core::kStagedFilesFolder) + "/" + file.path);
    // Not an error: an update stages just the files it has to replace, and PlanCommit learns from
    // `staged` which those are.
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    std::string problem;
    const bool good = checked.count(file.path) > 0 ? HasSize(path, file.size, &problem)
                                                   : CheckAndFlushStaged(path, file, &problem);
    if (!good) return Failed(CommitFailure::kStaged, problem);
    staged.push_back(file.path);
  }
  if (!FlushFile(manifestPath) || !FlushFile(manifestPath + core::kSignatureSuffix))
    return Failed(CommitFailure::kFile, ErrorText("cannot flush", manifestPath, ::GetLastError()));

  // Without a signed installed manifest the plan gets null and has no old file list to compare
  // with.
  const core::UpdateJournal journal =
      core::PlanCommit(installed.manifest ? &*installed.manifest : nullptr, *next, staged);
  BeforeStep();
  const std::string journalPath = InFolder(folder, core::kJournalName);
  // The turning point: once this rename succeeds, a later call finishes the new release instead of
  // keeping the old one.
  if (DWORD error = WriteFileAtomically(journalPath, core::FormatUpdateJournal(journal)))
    return Failed(CommitFailure::kFile, ErrorText("cannot write", journalPath, error));
  return ApplyJournal(folder, journal);
}

// Takes effect at the next step; null turns the calls off.
void SetCommitStepObserver(CommitStepObserver observer) { g_stepObserver = observer; }

}  // namespace update
