// The movie's commands for the installed release ("RELEASE_STATE") and for
// putting a staged release in place ("COMMIT_RELEASE"). Both read and write
// the game folder on the application's job thread, one after another, and
// reply on the UI thread while the window exists.
#include <windows.h>

#include <memory>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/file_routines.h"
#include "commands/trusted_keys.h"
#include "flash/player_wnd.h"
#include "update/release_commit.h"

namespace {

// The reason words of "COMMIT_RELEASE_FAILED".
const char* FailureWord(update::CommitFailure failure) {
  // kNone has an empty word because both callers ask for one only after finding a failure.
  switch (failure) {
    case update::CommitFailure::kNone: return "";
    case update::CommitFailure::kManifest: return "MANIFEST";
    case update::CommitFailure::kSignature: return "SIGNATURE";
    case update::CommitFailure::kRollback: return "ROLLBACK";
    case update::CommitFailure::kStaged: return "STAGED";
    case update::CommitFailure::kFile: return "FILE";
  }
  // Reached only by a value outside the enumerators, which still needs a word for the reply.
  return "FILE";
}


}  // namespace

using Wnd = CTransparentFlashPlayerControlWnd;

// Resolves the folder first, then leaves the disk work to a job whose returned function sends the
// reply. The job uses the full path, while the replies repeat the folder as the movie wrote it, so
// it can match them to its request.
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
    // An interrupted commit is finished before the version is read, so the answer describes the
    // folder after that work and not a state halfway through.
    const update::CommitOutcome pending = update::FinishPendingCommit(full);
    const update::InstalledRelease installed = update::ReadInstalledRelease(full, TrustedReleaseKeys());
    // Only the version is carried over from the installed release; it is ignored when the pending
    // commit failed.
    return [this, window, folder, pending, version = installed.version] {
      // The weak pointer expires with lifetime_, so this is not touched once the window is gone.
      if (window.expired()) return;
      if (pending.failure != update::CommitFailure::kNone) {
        WriteLog("Release state: %s, an earlier commit cannot be finished: %s", folder.c_str(),
                 pending.detail.c_str());
        SendCompleteEvent("RELEASE_STATE_FAILED", folder, FailureWord(pending.failure));
        return;
      }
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
    // ARGUMENT is sent from here directly, before any job exists; it is not one of the words of
    // FailureWord.
    SendCompleteEvent("COMMIT_RELEASE_FAILED", folder, "ARGUMENT");
    return;
  }
  WriteLog("Commit release: %s", full.c_str());
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), folder, full]() -> core::JobRunner::Done {
    const update::CommitOutcome outcome = update::CommitStagedRelease(full, TrustedReleaseKeys());
    return [this, window, folder, outcome] {
      // The folder is changed whether or not anyone is left to hear of it.
      if (outcome.failure != update::CommitFailure::kNone) {
        // Logged before the window is checked, unlike in OnReleaseState, so the outcome is
        // recorded even when no reply can be sent. The detail goes to the log only; the movie gets
        // just the word, such as "SIGNATURE".
        WriteLog("Commit release failed: %s, %s", FailureWord(outcome.failure), outcome.detail.c_str());
        if (!window.expired()) SendCompleteEvent("COMMIT_RELEASE_FAILED", folder, FailureWord(outcome.failure));
        return;
      }
      WriteLog("Commit release result: %s, version %llu", folder.c_str(),
               static_cast<unsigned long long>(outcome.version));
      // The version comes from the commit's own outcome, so the folder is not read again.
      if (!window.expired()) SendCompleteEvent("COMMIT_RELEASE", folder, std::to_string(outcome.version));
    };
  });
}
