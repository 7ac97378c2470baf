// The movie's commands of the update engine (update/update_engine.h):
// "UPDATE_CHECK" and "UPDATE_APPLY" run it on a thread of their own, one
// run at a time, and reply on the UI thread while the window exists;
// "UPDATE_CANCEL" stops a run. The movie's pause and bandwidth limit
// (TRANSFERS_PAUSE, TRANSFERS_RESUME, BANDWIDTH_LIMIT) hold for its
// downloads as for every other.
#include <windows.h>

#include <memory>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/update_run.h"
#include "commands/file_routines.h"
#include "commands/trusted_keys.h"
#include "core/fetch_policy.h"
#include "flash/player_wnd.h"
#include "update/update_engine.h"

using Wnd = CTransparentFlashPlayerControlWnd;

namespace {

// A comma is added only once the text is non-empty, so {"a", "", "b"} gives "a,,b" and a middle
// value that is empty still holds its place.
std::string Joined(std::initializer_list<std::string> values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
  return text;
}

std::string Number(uint64_t value) { return std::to_string(value); }

void PostToUi(std::function<void()> task) { theApp.PostToUi(std::move(task)); }

// How long a checked release stands for the server's: an apply later than
// this fetches the manifest anew.
constexpr uint64_t kCheckedReleaseMs = 60 * 1000;

update::UpdateSettings SettingsFor(const std::string& folder, const std::string& urls) {
  update::UpdateSettings settings;
  settings.folder = folder;
  settings.manifestUrls = core::JoinMirrors(urls, theApp.Config.UpdateMirrors);
  settings.keys = TrustedReleaseKeys();
  settings.connections = theApp.Config.UpdateConnections;
  settings.limits = theApp.Config.Transfer;
  settings.proxy = theApp.HttpManager.Proxy();
  settings.paused = [] { return theApp.HttpManager.TransfersPaused(); };
  settings.bandwidthLimit = [] { return theApp.HttpManager.BandwidthLimit(); };
  return settings;
}

}  // namespace

// "UPDATE_CHECK,folder,manifestUrls" and "UPDATE_APPLY,folder,manifestUrls":
// the checks they share; false when the command was answered already.
bool Wnd::StartUpdateRun(CommandArgs& args, const char* command, const char* failedWord, std::string* folder,
                         update::UpdateSettings* settings) {
  // A wrong argument count is only logged, while the refusals below also send the failed word with
  // the folder.
  if (args.size() != 2) {
    WriteLog("%s, argc must equal: 2", command);
    return false;
  }
  *folder = args[0];
  // The engine works with the full path, but the replies carry the folder as the movie wrote it,
  // so that the movie can recognise its own request.
  const std::string full = FullFolderPath(*folder);
  if (full.empty() || core::SplitMirrors(args[1]).empty()) {
    SendCompleteEvent(failedWord, *folder, "ARGUMENT");
    return false;
  }
  // A run in progress is left untouched and only the new command is refused; checks and applies
  // share updateRun_, so either one blocks the other.
  if (updateRun_ && !updateRun_->Finished()) {
    WriteLog("%s: %s, an update of %s runs", command, folder->c_str(), updateRun_->folder().c_str());
    SendCompleteEvent(failedWord, *folder, "BUSY");
    return false;
  }
  // The finished run is destroyed here, before the caller builds the next one; assigning over it
  // would construct the new run first and destroy the old one afterwards.
  updateRun_.reset();
  *settings = SettingsFor(full, args[1]);
  WriteLog("%s: %s", command, full.c_str());
  return true;
}

void Wnd::OnUpdateCheck(CommandArgs& args) {
  std::string folder;
  update::UpdateSettings settings;
  if (!StartUpdateRun(args, "UPDATE_CHECK", "UPDATE_CHECK_FAILED", &folder, &settings)) return;
  checkedRelease_.reset();
  updateRun_ = std::make_unique<UpdateRun>(
      folder,
      [this, window = std::weak_ptr<bool>(lifetime_), folder, urls = args[1],
       settings](const std::atomic<bool>& cancel) {
        auto checked = std::make_shared<CheckedRelease>();
        const update::UpdateOutcome outcome = update::CheckUpdate(settings, cancel, &checked->release);
        checked->folder = settings.folder;
        checked->urls = urls;
        checked->atMs = ::GetTickCount64();
        return [this, window, folder, outcome, checked] {
          if (!outcome.notice.empty()) WriteLog("Update notice: %s", outcome.notice.c_str());
          if (outcome.failure != update::UpdateFailure::kNone) {
            WriteLog("Update check failed: %s, %s", update::UpdateFailureWord(outcome.failure),
                     outcome.detail.c_str());
            if (!window.expired())
              SendCompleteEvent("UPDATE_CHECK_FAILED", folder, update::UpdateFailureWord(outcome.failure));
            return;
          }
          const std::string values =
              Joined({folder, Number(outcome.version), Number(outcome.installedVersion),
                      Number(outcome.downloadBytes), Number(outcome.writeBytes), Number(outcome.neededBytes),
                      Number(outcome.freeBytes)});
          WriteLog("Update check: %s", values.c_str());
          if (window.expired()) return;
          checkedRelease_ = std::make_unique<CheckedRelease>(std::move(*checked));
          SendCompleteEvent("UPDATE_CHECK", values);
        };
      },
      PostToUi);
}

void Wnd::OnUpdateApply(CommandArgs& args) {
  std::string folder;
  update::UpdateSettings settings;
  if (!StartUpdateRun(args, "UPDATE_APPLY", "UPDATE_FAILED", &folder, &settings)) return;
  std::shared_ptr<const CheckedRelease> checked(std::move(checkedRelease_));
  if (checked && (checked->folder != settings.folder || checked->urls != args[1] ||
                  ::GetTickCount64() - checked->atMs > kCheckedReleaseMs))
    checked.reset();
  updateRun_ = std::make_unique<UpdateRun>(
      folder,
      [this, window = std::weak_ptr<bool>(lifetime_), folder, settings, checked](const std::atomic<bool>& cancel) {
        const update::UpdateOutcome outcome = update::ApplyUpdate(
            settings, cancel,
            [this, window, folder](const update::UpdateProgress& progress) {
              PostToUi([this, window, folder, progress] {
                if (window.expired()) return;
                SendCompleteEvent(
                    "UPDATE_PROGRESS",
                    Joined({folder, update::UpdatePhaseWord(progress.phase), Number(progress.downloaded),
                            Number(progress.toDownload), Number(progress.written), Number(progress.toWrite),
                            std::to_string(progress.bytesPerSecond), std::to_string(progress.secondsLeft)}));
              });
            },
            checked ? &checked->release : nullptr);
        return [this, window, folder, outcome] {
          if (!outcome.notice.empty()) WriteLog("Update notice: %s", outcome.notice.c_str());
          // The folder changed whether or not anyone is left to hear of it.
          if (outcome.failure != update::UpdateFailure::kNone) {
            WriteLog("Update failed: %s, %s", update::UpdateFailureWord(outcome.failure), outcome.detail.c_str());
            if (!window.expired())
              SendCompleteEvent("UPDATE_FAILED", folder, update::UpdateFailureWord(outcome.failure));
            return;
          }
          WriteLog("Update installed: %s, version %llu", folder.c_str(),
                   static_cast<unsigned long long>(outcome.version));
          if (!window.expired()) SendCompleteEvent("UPDATE_DONE", folder, Number(outcome.version));
        };
      },
      PostToUi);
}

void Wnd::OnUpdateCancel(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("UPDATE_CANCEL, argc must equal: 1");
    return;
  }
  // The folder is compared as text with the run's own, so the movie must spell it as it did when
  // starting the run. A check can be cancelled in the same way as an apply.
  const bool running = updateRun_ && !updateRun_->Finished() && updateRun_->folder() == args[0];
  if (running) updateRun_->Cancel();
  WriteLog("UpdateCancel: %s %d", args[0].c_str(), running ? 1 : 0);
  // "1" says only that Cancel was called on a matching run, not that the run has already stopped.
  SendCompleteEvent("UPDATE_CANCEL", args[0], running ? "1" : "0");
}
