#include "update/release_commit.h"

#include <windows.h>

#include <atomic>

#include "core/release_path.h"
#include "core/update_journal.h"
#include "http/directory_path.h"
#include "update/folder_files.h"
#include "winlib/handle.h"

namespace update {
namespace {

// A state file is small; a larger file is not ours.
constexpr uint64_t kMaxStateFileSize = 4096;

std::atomic<CommitStepObserver> g_stepObserver{nullptr};
// Shared by all commits of the process and raised before use, so the first step is 1.
std::atomic<int> g_step{0};

// Counts even with no observer set. As it runs before the action, ending the process at step 3
// leaves steps 1 and 2 done and 3 not begun.
void BeforeStep() {
  const int step = ++g_step;
  if (CommitStepObserver observer = g_stepObserver.load()) observer(step);
}

CommitOutcome Failed(CommitFailure failure, std::string detail) {
  CommitOutcome outcome;
  outcome.failure = failure;
  outcome.detail = std::move(detail);
  return outcome;
}

// The manifest in these bytes, when the signature is one of the keys'.
std::optional<core::ReleaseManifest> SignedManifestOf(const std::string& text, const std::string& signature,
                                                      const std::string& path,
                                                      const std::vector<core::ReleaseKey>& keys, CommitOutcome* why) {
  if (signature.size() != core::kReleaseSignatureSize ||
      !core::IsSignedByAny(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           reinterpret_cast<const uint8_t*>(signature.data()), keys)) {
    *why = Failed(CommitFailure::kSignature, "no release key signed " + path);
    return std::nullopt;
  }
  core::ReleaseManifest manifest;
  const std::string problem = core::ParseReleaseManifest(text, &manifest);
  if (!problem.empty()) {
    *why = Failed(CommitFailure::kManifest, path + ": " + problem);
    return std::nullopt;
  }
  return manifest;
}

// A release's manifest beside its signature, when the signature is one of the keys'.
std::optional<core::ReleaseManifest> ReadSignedManifest(const std::string& path,
                                                        const std::vector<core::ReleaseKey>& keys,
                                                        CommitOutcome* why, std::string* bytes = nullptr) {
  std::string text, signature;
  if (!ReadSmallFile(path, core::kMaxManifestSize, &text)) {
    *why = Failed(CommitFailure::kManifest, "cannot read " + path);
    return std::nullopt;
  }
  if (!ReadSmallFile(path + core::kSignatureSuffix, core::kReleaseSignatureSize, &signature)) signature.clear();
  std::optional<core::ReleaseManifest> manifest = SignedManifestOf(text, signature, path, keys, why);
  if (manifest && bytes) *bytes = std::move(text);
  return manifest;
}

std::string Sha256Of(const std::string& text) {
  return core::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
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

// Flushes without checking the content; a missing file fails, since it is not created.
bool FlushFile(const std::string& path) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ::FlushFileBuffers(file.get());
}

// A staged file is what the manifest names: its size and SHA-256, read
// back from the disk; then flushed so the renames that follow never put a
// file in place whose bytes are still in a cache.
bool CheckAndFlushStaged(const std::string& path, const core::ReleaseFile& expected, std::string* problem) {
  if (!HasSize(path, expected.size, problem)) return false;
  if (Sha256OfFile(path) != expected.sha256) {
    *problem = path + ": not the SHA-256 the release names";
    return false;
  }
  if (!FlushFile(path)) {
    *problem = ErrorText("cannot flush", path, ::GetLastError());
    return false;
  }
  return true;
}

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why the file cannot be replaced or removed now: someone holds it open
// without sharing its deletion (a player's editor), or runs it (Windows
// refuses to write a running program's file, though it may open it for
// deletion: the removal itself would fail).
std::string InUseProblem(const std::string& path) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), DELETE | FILE_WRITE_DATA,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file || ::GetLastError() != ERROR_SHARING_VIOLATION) return {};
  return path + " is in use";
}

// What one commit removes, names compared as Windows does.
struct Removed {
  std::set<std::string> files, folders;
};

// Whether the folder holds nothing but what the commit removes, so that a
// file of the new release can take its place.
bool EmptiedByCommit(const std::string& folder, const std::string& inner, const Removed& removed) {
  WIN32_FIND_DATAA entry;
  const winlib::UniqueFindHandle find(::FindFirstFileA((InFolder(folder, inner) + "\\*").c_str(), &entry));
  if (!find) return true;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = inner + "/" + name;
    const std::string folded = core::FoldedReleasePath(path);
    if (IsLink(entry.dwFileAttributes)) return false;
    const bool emptied = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                             ? removed.folders.count(folded) > 0 && EmptiedByCommit(folder, path, removed)
                             : removed.files.count(folded) > 0;
    if (!emptied) return false;
  } while (::FindNextFileA(find.get(), &entry));
  return true;
}

// Why a step of the journal could not be done, checked before the journal
// is written so that a release that cannot be put in place changes nothing:
// a link on the way, a removal that is a folder or in use, a file that
// would need a folder where a file no release lists lies (or the other way
// round), a file to replace that is in use.
std::string StepProblem(const std::string& folder, const core::UpdateJournal& journal) {
  Removed removed;
  for (const std::string& path : journal.removals) removed.files.insert(core::FoldedReleasePath(path));
  for (const std::string& path : journal.folders) removed.folders.insert(core::FoldedReleasePath(path));
  for (const std::string& removal : journal.removals) {
    if (const std::string link = LinkOnTheWay(folder, removal); !link.empty()) return link + " is a link";
    const std::string path = InFolder(folder, removal);
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (IsFolder(attributes)) return path + " is a folder, not the file the installed release lists";
    if (std::string problem = InUseProblem(path); !problem.empty()) return problem;
  }
  for (const core::UpdateJournal::Move& move : journal.moves) {
    for (const std::string* end : {&move.from, &move.to}) {
      if (const std::string link = LinkOnTheWay(folder, *end); !link.empty()) return link + " is a link";
    }
    const std::string from = InFolder(folder, move.from);
    if (IsFolder(AttributesOf(from)) || AttributesOf(from) == INVALID_FILE_ATTRIBUTES)
      return from + " is not a staged file";
    for (const std::string& inner : core::FoldersOf(move.to)) {
      const DWORD attributes = AttributesOf(InFolder(folder, inner));
      if (attributes == INVALID_FILE_ATTRIBUTES) break;
      if (IsFolder(attributes)) continue;
      if (removed.files.count(core::FoldedReleasePath(inner)) > 0) break;  // gone before the move
      return InFolder(folder, inner) + " is a file no release lists, where " + move.to + " needs a folder";
    }
    const std::string to = InFolder(folder, move.to);
    const DWORD attributes = AttributesOf(to);
    if (IsLink(attributes)) return to + " is a link";
    if (IsFolder(attributes)) {
      if (removed.folders.count(core::FoldedReleasePath(move.to)) == 0 || !EmptiedByCommit(folder, move.to, removed))
        return to + " is a folder holding files no release lists, where the release puts a file";
    } else if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (std::string problem = InUseProblem(to); !problem.empty()) return problem;
    }
  }
  return {};
}

// Each step may run again after a kill: a removal of a file already gone
// and a move whose source is gone but whose target is there are done.
// `manifestMoved`: the release's manifest is the installed one already, so
// every removal and every staged file's move was done before it.
CommitOutcome ApplyJournal(const std::string& folder, const core::UpdateJournal& journal, bool manifestMoved) {
  if (!manifestMoved) {
    for (const std::string& removal : journal.removals) {
      const std::string path = InFolder(folder, removal);
      BeforeStep();
      if (const std::string link = LinkOnTheWay(folder, removal); !link.empty())
        return Failed(CommitFailure::kFile, "cannot remove " + path + ": " + link + " is a link");
      AllowReplacing(path);
      if (!::DeleteFileA(path.c_str()) && !IsMissing(::GetLastError()))
        return Failed(CommitFailure::kFile, ErrorText("cannot remove", path, ::GetLastError()));
    }
    // Changes no file: a folder that is not empty (a player's files in it)
    // or not there stays as it is, so no step of its own.
    for (const std::string& inner : journal.folders) {
      const std::string path = InFolder(folder, inner);
      const DWORD attributes = AttributesOf(path);
      if (IsFolder(attributes) && !IsLink(attributes) && LinkOnTheWay(folder, inner).empty())
        ::RemoveDirectoryA(path.c_str());
    }
  }
  for (const core::UpdateJournal::Move& move : journal.moves) {
    if (manifestMoved && core::IsStagedFileMove(move)) continue;
    const std::string from = InFolder(folder, move.from);
    const std::string to = InFolder(folder, move.to);
    BeforeStep();
    for (const std::string* end : {&move.from, &move.to}) {
      if (const std::string link = LinkOnTheWay(folder, *end); !link.empty())
        return Failed(CommitFailure::kFile, "cannot put " + to + " in place: " + link + " is a link");
    }
    if (AttributesOf(from) == INVALID_FILE_ATTRIBUTES) {
      if (AttributesOf(to) != INVALID_FILE_ATTRIBUTES) continue;
      return Failed(CommitFailure::kFile, "neither " + from + " nor " + to + " is there");
    }
    CreateDirectoryPath(to);
    AllowReplacing(to);
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Failed(CommitFailure::kFile, ErrorText("cannot put in place", to, ::GetLastError()));
  }
  BeforeStep();
  const std::string state = InFolder(folder, core::kStateName);
  if (DWORD error = WriteFileAtomically(state, core::FormatReleaseState(journal.version)))
    return Failed(CommitFailure::kFile, ErrorText("cannot record the version in", state, error));
  BeforeStep();
  for (const char* name : {core::kJournalName, core::kDamagedJournalName}) {
    const std::string path = InFolder(folder, name);
    if (!::DeleteFileA(path.c_str()) && !IsMissing(::GetLastError()))
      return Failed(CommitFailure::kFile, ErrorText("cannot remove", path, ::GetLastError()));
  }
  RemoveTree(InFolder(folder, core::kStagingFolder));
  CommitOutcome done;
  done.version = journal.version;
  return done;
}

// A journal that is no plan to follow goes aside, where it is kept until
// the next commit is done; the folder is then taken as unfinished.
CommitOutcome SetAside(const std::string& folder, const std::string& problem) {
  const std::string journal = InFolder(folder, core::kJournalName);
  const std::string aside = InFolder(folder, core::kDamagedJournalName);
  if (!::MoveFileExA(journal.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    CommitOutcome outcome = Failed(CommitFailure::kFile, ErrorText("cannot set aside", journal, ::GetLastError()));
    outcome.unfinished = true;
    return outcome;
  }
  CommitOutcome outcome;
  outcome.unfinished = true;
  outcome.notice = "the journal " + journal + " was set aside as " + core::kDamagedJournalName + ": " + problem;
  return outcome;
}

std::optional<core::ReleaseManifest> ManifestIn(const std::string& text) {
  core::ReleaseManifest manifest;
  if (!core::ParseReleaseManifest(text, &manifest).empty()) return std::nullopt;
  return manifest;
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
  CommitOutcome outcome;
  if (AttributesOf(path) == INVALID_FILE_ATTRIBUTES && IsMissing(::GetLastError())) {
    outcome.unfinished = AttributesOf(InFolder(folder, core::kDamagedJournalName)) != INVALID_FILE_ATTRIBUTES;
    return outcome;
  }
  std::string text;
  if (!ReadSmallFile(path, core::kMaxJournalSize, &text)) {
    outcome = Failed(CommitFailure::kFile, ErrorText("cannot read", path, ::GetLastError()));
    outcome.unfinished = true;
    return outcome;
  }
  core::UpdateJournal journal;
  // Only a complete journal ever takes the name: a damaged one (a power
  // loss, a disk) was not written by a commit and is no plan to follow.
  if (const std::string problem = core::ParseUpdateJournal(text, &journal); !problem.empty())
    return SetAside(folder, problem);

  // The manifest the journal names is staged until its move, then installed.
  std::string staged, installed;
  const bool hasStaged = ReadSmallFile(InFolder(folder, core::kStagedManifest), core::kMaxManifestSize, &staged) &&
                         Sha256Of(staged) == journal.manifest;
  bool manifestMoved = false;
  if (hasStaged) {
    const std::optional<core::ReleaseManifest> next = ManifestIn(staged);
    std::optional<core::ReleaseManifest> old;
    if (ReadSmallFile(InFolder(folder, core::kInstalledManifestName), core::kMaxManifestSize, &installed))
      old = ManifestIn(installed);
    if (!next) return SetAside(folder, "its staged manifest is not a release's");
    if (const std::string problem = core::JournalListingProblem(journal, old ? &*old : nullptr, *next);
        !problem.empty())
      return SetAside(folder, problem);
  } else if (ReadSmallFile(InFolder(folder, core::kInstalledManifestName), core::kMaxManifestSize, &installed) &&
             Sha256Of(installed) == journal.manifest) {
    manifestMoved = true;
  } else {
    outcome = Failed(CommitFailure::kFile, path + ": its release is neither staged nor installed");
    outcome.unfinished = true;
    return outcome;
  }
  outcome = ApplyJournal(folder, journal, manifestMoved);
  outcome.unfinished = outcome.failure != CommitFailure::kNone;
  return outcome;
}

CommitOutcome CommitStagedRelease(const std::string& folder, const std::vector<core::ReleaseKey>& keys,
                                  const std::set<std::string>& checked, const ManifestBytes* verified) {
  // A journal that cannot be finished does not block the release: this
  // commit's journal takes its place, and its caller staged against what
  // the files hold, not what the records say.
  const CommitOutcome pending = FinishPendingCommit(folder);
  std::string notice = pending.notice;
  if (pending.failure != CommitFailure::kNone)
    notice = "an earlier commit that cannot be finished is replaced: " + pending.detail;
  CommitOutcome outcome;
  auto failed = [&notice](CommitOutcome failure) {
    failure.notice = notice;
    return failure;
  };

  const std::string manifestPath = InFolder(folder, core::kStagedManifest);
  std::string text;
  std::optional<core::ReleaseManifest> next;
  if (verified) {
    next = SignedManifestOf(verified->text, verified->signature, manifestPath, keys, &outcome);
    if (!next) return failed(outcome);
    // What is staged under the name is what gets installed: these bytes,
    // whatever the file holds now.
    std::string present;
    if (!ReadSmallFile(manifestPath, core::kMaxManifestSize, &present) || present != verified->text) {
      DWORD error = WriteFileAtomically(manifestPath + core::kSignatureSuffix, verified->signature);
      if (!error) error = WriteFileAtomically(manifestPath, verified->text);
      if (error) return failed(Failed(CommitFailure::kFile, ErrorText("cannot write", manifestPath, error)));
    }
    text = verified->text;
  } else {
    next = ReadSignedManifest(manifestPath, keys, &outcome, &text);
    if (!next) return failed(outcome);
  }
  const InstalledRelease installed = ReadInstalledRelease(folder, keys);
  if (next->version < installed.version) {
    return failed(Failed(CommitFailure::kRollback, "version " + std::to_string(next->version) +
                                                       " is older than " + std::to_string(installed.version)));
  }
  // One version, one content: a release published again takes a new number.
  if (next->version == installed.version && installed.manifest && installed.manifestText != text) {
    return failed(Failed(CommitFailure::kSameVersion,
                         "version " + std::to_string(next->version) + " is installed with other content"));
  }

  std::vector<std::string> staged;
  for (const core::ReleaseFile& file : next->files) {
    const std::string path = InFolder(folder, std::string(core::kStagedFilesFolder) + "/" + file.path);
    if (AttributesOf(path) == INVALID_FILE_ATTRIBUTES) continue;
    std::string problem;
    const bool good = checked.count(file.path) > 0 ? HasSize(path, file.size, &problem)
                                                   : CheckAndFlushStaged(path, file, &problem);
    if (!good) return failed(Failed(CommitFailure::kStaged, problem));
    staged.push_back(file.path);
  }
  if (!FlushFile(manifestPath) || !FlushFile(manifestPath + core::kSignatureSuffix))
    return failed(Failed(CommitFailure::kFile, ErrorText("cannot flush", manifestPath, ::GetLastError())));

  const core::UpdateJournal journal =
      core::PlanCommit(installed.manifest ? &*installed.manifest : nullptr, *next, Sha256Of(text), staged);
  if (const std::string problem = StepProblem(folder, journal); !problem.empty())
    return failed(Failed(CommitFailure::kFile, problem));
  BeforeStep();
  const std::string journalPath = InFolder(folder, core::kJournalName);
  if (DWORD error = WriteFileAtomically(journalPath, core::FormatUpdateJournal(journal)))
    return failed(Failed(CommitFailure::kFile, ErrorText("cannot write", journalPath, error)));
  outcome = ApplyJournal(folder, journal, false);
  outcome.unfinished = outcome.failure != CommitFailure::kNone;
  outcome.notice = notice;
  return outcome;
}

// Takes effect at the next step; null turns the calls off.
void SetCommitStepObserver(CommitStepObserver observer) { g_stepObserver = observer; }

}  // namespace update
