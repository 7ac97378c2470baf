// The movie's commands for the installed release ("RELEASE_STATE") and for
// putting a staged release in place ("COMMIT_RELEASE"). Both read and write
// the game folder on the application's job thread, one after another, while
// they hold the folder's update lock (answering BUSY when another update of
// the folder runs, in this launcher or another), and reply on the UI thread
// while the window exists.
#include <windows.h>

#include <memory>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/file_routines.h"
#include "commands/trusted_keys.h"
#include "flash/player_wnd.h"
#include "update/folder_lock.h"
#include "update/release_commit.h"

namespace {

// The reason words of "COMMIT_RELEASE_FAILED".
const char* FailureWord(update::CommitFailure failure) {
  switch (failure) {
    case update::CommitFailure::kNone: return "";
    case update::CommitFailure::kManifest: return "MANIFEST";
    case update::CommitFailure::kSignature: return "SIGNATURE";
    case update::CommitFailure::kRollback: return "ROLLBACK";
    case update::CommitFailure::kSameVersion: return "SAME_VERSION";
    case update::CommitFailure::kStaged: return "STAGED";
    case update::CommitFailure::kFile: return "FILE";
  }
  return "FILE";
}

// How long a command waits for another run's hold on the folder.
constexpr uint32_t kLockWaitMs = 2000;

void LogNotice(const std::string& folder, const std::string& notice) {
  if (!notice.empty()) WriteLog("Release notice: %s, %s", folder.c_str(), notice.c_str());
}

}  // namespace

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::OnReleaseState(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("RELEASE_STATE, argc must equal: 1");
    return;
  }
  const std::string folder = args[0];
  const std::string full = FullFolderPath(folder);
  if (full.empty()) {
    SendCompleteEvent("RELEASE_STATE_FAILED", folder, "ARGUMENT");
    return;
  }
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), folder, full]() -> core::JobRunner::Done {
    const update::FolderLock lock = update::FolderLock::Take(full, kLockWaitMs);
    if (!lock.held()) {
      return [this, window, folder, busy = lock.busy(), error = lock.error()] {
        WriteLog("Release state: %s, %s (error %lu)", folder.c_str(),
                 busy ? "another update of the folder runs" : "cannot lock the folder",
                 static_cast<unsigned long>(error));
        if (!window.expired()) SendCompleteEvent("RELEASE_STATE_FAILED", folder, busy ? "BUSY" : "FILE");
      };
    }
    const update::CommitOutcome pending = update::FinishPendingCommit(full);
    const update::InstalledRelease installed = update::ReadInstalledRelease(full, TrustedReleaseKeys());
    return [this, window, folder, pending, version = installed.version] {
      // An earlier commit that cannot be finished is no reason to stop: the
      // next release's commit replaces it.
      LogNotice(folder, pending.notice);
      if (pending.failure != update::CommitFailure::kNone) {
        WriteLog("Release state: %s, an earlier commit cannot be finished, the next one replaces it: %s",
                 folder.c_str(), pending.detail.c_str());
      }
      if (window.expired()) return;
      WriteLog("Release state: %s, version %llu", folder.c_str(), static_cast<unsigned long long>(version));
      SendCompleteEvent("RELEASE_STATE", folder, std::to_string(version));
    };
  });
}

void Wnd::OnCommitRelease(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("COMMIT_RELEASE, argc must equal: 1");
    return;
  }
  const std::string folder = args[0];
  const std::string full = FullFolderPath(folder);
  if (full.empty()) {
    SendCompleteEvent("COMMIT_RELEASE_FAILED", folder, "ARGUMENT");
    return;
  }
  WriteLog("Commit release: %s", full.c_str());
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), folder, full]() -> core::JobRunner::Done {
    const update::FolderLock lock = update::FolderLock::Take(full, kLockWaitMs);
    if (!lock.held()) {
      return [this, window, folder, busy = lock.busy(), error = lock.error()] {
        WriteLog("Commit release failed: %s, %s (error %lu)", busy ? "BUSY" : "FILE",
                 busy ? "another update of the folder runs" : "cannot lock the folder",
                 static_cast<unsigned long>(error));
        if (!window.expired()) SendCompleteEvent("COMMIT_RELEASE_FAILED", folder, busy ? "BUSY" : "FILE");
      };
    }
    const update::CommitOutcome outcome = update::CommitStagedRelease(full, TrustedReleaseKeys());
    return [this, window, folder, outcome] {
      LogNotice(folder, outcome.notice);
      // The folder is changed whether or not anyone is left to hear of it.
      if (outcome.failure != update::CommitFailure::kNone) {
        WriteLog("Commit release failed: %s, %s", FailureWord(outcome.failure), outcome.detail.c_str());
        if (!window.expired()) SendCompleteEvent("COMMIT_RELEASE_FAILED", folder, FailureWord(outcome.failure));
        return;
      }
      WriteLog("Commit release result: %s, version %llu", folder.c_str(),
               static_cast<unsigned long long>(outcome.version));
      if (!window.expired()) SendCompleteEvent("COMMIT_RELEASE", folder, std::to_string(outcome.version));
    };
  });
}
