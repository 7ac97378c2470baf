// The resumable downloads of the movie: started, reported and cancelled
// through the command table, beside the plain download of START_DOWNLOAD, whose
// behaviour stays as it is.
#include <windows.h>

#include <algorithm>

#include "app/launcher_app.h"
#include "app/log.h"
#include "core/fetch_policy.h"
#include "core/fetch_progress.h"
#include "flash/player_wnd.h"
#include "http/http_task.h"
#include "util/sha256_file.h"
#include "util/volume_space.h"

using Wnd = CTransparentFlashPlayerControlWnd;

namespace {

// Turns the movie's transfer commands into tasks, flags and settings, and answers through
// SendCompleteEvent. A resumable download has its cancel flag filed in fetches_ under the target
// path, then goes to HttpManager with FetchEvent as its callback. FetchEvent passes progress on
// and, once the download is over, drops the entry before sending the result. The cancel commands
// only raise flags and wake the workers; they do not wait for a download to end. Where the
// argument count is checked, a wrong one is logged and gets no reply.
bool IsDigest(const std::string& text) { return text.size() == 64 && core::ParseExpectedSha256(text); }

}  // namespace

void Wnd::OnFetchFile(CommandArgs& args) {
  if (args.size() != 4) {
    WriteLog("FETCH_FILE, argc must equal: 4");
    return;
  }
  const std::string& path = args[1];
  // The dispatcher moves empty fields to the end: the size and the digest
  // are told apart by their form, so either may be left empty.
  const std::string& size = IsDigest(args[2]) ? args[3] : args[2];
  // With the size left empty the digest arrives as args[2] and args[3] is empty, so the size
  // becomes "". With only a size, say "1048576", args[2] is no digest and the empty args[3] is
  // taken as the digest.
  const std::string& digest = IsDigest(args[2]) ? args[2] : args[3];
  const std::optional<core::SizeRule> sizeRule = core::ParseSizeField(size);
  const std::optional<std::string> expectedSha256 = core::ParseExpectedSha256(digest);
  std::vector<std::string> mirrors = core::SplitMirrors(args[0]);
  WriteLog("FetchFile: %s => %s", args[0].c_str(), path.c_str());
  if (!sizeRule || !expectedSha256 || mirrors.empty() || path.empty()) {
    WriteLog("Fetch Failed: %s %s", path.c_str(), core::FailureWord(core::FetchFailure::kArgument));
    SendCompleteEvent("FETCH_FAILED", path, core::FailureWord(core::FetchFailure::kArgument));
    return;
  }
  auto task = std::make_unique<HttpResumableTask>();
  task->mirrors = std::move(mirrors);
  // front() needs a mirror, which the check above ensures; it is read from the task because the
  // local list has been moved from.
  task->url = task->mirrors.front();
  task->path = path;
  task->size = *sizeRule;
  task->expectedSha256 = *expectedSha256;
  task->reportProgress = true;
  task->callback.reset(new HttpCallbackT<Wnd>(this, &Wnd::FetchEvent));
  // Filed before the hand-over: release() leaves task null, and a download that ended at once must
  // find its entry to erase.
  fetches_.emplace(path, task->cancelled);
  theApp.HttpManager.AddTask(task.release());
}

void Wnd::FetchEvent(HttpEvent* event) {
  // The type check makes the cast below valid; events of other tasks are ignored.
  if (event->task == nullptr || event->task->type != HTTP_TASK_RESUMABLE) return;
  auto* task = static_cast<HttpResumableTask*>(event->task);
  if (event->type == HTTP_EVENT_PROGRESS) {
    const auto* progress = static_cast<const HttpFetchEvent*>(event);
    SendCompleteEvent("FETCH_PROGRESS", core::FetchProgressValues(task->path, progress->received64, progress->total64,
                                                                  progress->bytesPerSecond, progress->attempt));
    return;
  }
  // The download is over: it can no longer be cancelled.
  for (auto entry = fetches_.lower_bound(task->path); entry != fetches_.upper_bound(task->path); ++entry) {
    // The path alone may not single out a download, so the entry is matched by its own flag;
    // another download to the same path stays cancellable.
    if (entry->second == task->cancelled) {
      fetches_.erase(entry);
      // Erasing invalidates the iterator, so the loop must not advance it.
      break;
    }
  }
  if (event->type == HTTP_EVENT_COMPLETE) {
    WriteLog("Fetch OK: %s", task->path.c_str());
    SendCompleteEvent("FETCH_DONE", task->path);
  } else if (event->type == HTTP_EVENT_FAILED) {
    const char* reason = core::FailureWord(task->failure);
    WriteLog("Fetch Failed: %s %s", task->path.c_str(), reason);
    SendCompleteEvent("FETCH_FAILED", task->path, reason);
  }
}

void Wnd::OnFetchCancel(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("FETCH_CANCEL, argc must equal: 1");
    return;
  }
  int cancelled = 0;
  // Entries stay until FetchEvent removes them, so the count is of downloads flagged, not ended:
  // two to one path answer "2", an unknown path "0", and a repeated cancel may count the same ones
  // again.
  for (auto entry = fetches_.lower_bound(args[0]); entry != fetches_.upper_bound(args[0]); ++entry, ++cancelled)
    entry->second->store(true);
  // Comes after the flags are raised, so a worker that wakes can see them.
  theApp.HttpManager.WakeWorkers();
  WriteLog("FetchCancel: %s %d", args[0].c_str(), cancelled);
  SendCompleteEvent("FETCH_CANCEL", args[0], std::to_string(cancelled));
}

void Wnd::OnFetchCancelAll(CommandArgs&) {
  for (const auto& entry : fetches_) entry.second->store(true);
  theApp.HttpManager.WakeWorkers();
  WriteLog("FetchCancelAll: %d", static_cast<int>(fetches_.size()));
  SendCompleteEvent("FETCH_CANCEL_ALL", std::to_string(fetches_.size()));
}

// Acts on the manager as a whole and leaves fetches_ alone, so a paused download can still be
// flagged for cancelling.
void Wnd::OnTransfersPause(CommandArgs&) {
  theApp.HttpManager.PauseTransfers(true);
  WriteLog("Transfers paused");
  SendCompleteEvent("TRANSFERS_PAUSE");
}

void Wnd::OnTransfersResume(CommandArgs&) {
  theApp.HttpManager.PauseTransfers(false);
  WriteLog("Transfers resumed");
  SendCompleteEvent("TRANSFERS_RESUME");
}

void Wnd::OnBandwidthLimit(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("BANDWIDTH_LIMIT, argc must equal: 1");
    return;
  }
  // Empty lifts the limit, as 0 does; a text that is no number changes nothing.
  const std::optional<int64_t> limit = core::ParseExpectedSize(args[0]);
  if (limit) theApp.HttpManager.SetBandwidthLimit(*limit < 0 ? 0 : *limit);
  // Read back from the manager, so a text that was not accepted is answered with the limit still
  // in force.
  const std::string inForce = std::to_string(theApp.HttpManager.BandwidthLimit());
  WriteLog("BandwidthLimit: %s", inForce.c_str());
  SendCompleteEvent("BANDWIDTH_LIMIT", inForce);
}

void Wnd::OnFreeSpace(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("FREE_SPACE, argc must equal: 1");
    return;
  }
  const std::optional<uint64_t> free = FreeSpaceOfVolume(args[0]);
  WriteLog("FreeSpace: %s %s", args[0].c_str(), free ? std::to_string(*free).c_str() : "unknown");
  // Tests for a value, not for zero: a full volume answers FREE_SPACE with "0", and only an
  // unknown one fails.
  if (free)
    SendCompleteEvent("FREE_SPACE", args[0], std::to_string(*free));
  else
    SendCompleteEvent("FREE_SPACE_FAILED", args[0]);
}

void Wnd::OnCalculateSha256(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("CALCULATE_SHA256, argc must equal: 1");
    return;
  }
  // The digest is made on the jobs' thread; the reply comes later, on the
  // UI thread, so the movie goes on meanwhile.
  const std::string path = args[0];
  // Handed to the hashing so that it can watch for the job runner stopping.
  const std::atomic<bool>* stop = &theApp.Jobs.Stopping();
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), path, stop]() -> core::JobRunner::Done {
    std::optional<std::string> digest = Sha256HexOfFile(path, stop);
    return [this, window, path, digest] {
      // Checked before any member is used, as the window may have gone while the file was hashed.
      if (window.expired()) return;
      WriteLog("CalcSha256: %s, %s", path.c_str(), digest ? digest->c_str() : "failed");
      if (digest)
        SendCompleteEvent("CALCULATE_SHA256", *digest, path);
      else
        SendCompleteEvent("CALCULATE_SHA256_FAILED", path);
    };
  });
}
