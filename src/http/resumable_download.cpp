// The resumable download of the HTTP task manager's worker: mirrors,
// attempts, the partial file with its validator, and the checks before the
// file takes its name. What each answer means is decided by the platform-free
// rules (core/fetch_policy.h, core/resume_rules.h); here are libcurl and the
// file system.
#include "http/curl_worker.h"

#include <ctime>
#include <new>

#include "core/progress_throttle.h"
#include "core/transfer_protocols.h"
#include "core/update_path_length.h"
#include "http/directory_path.h"
#include "util/sha256_file.h"
#include "util/volume_space.h"

namespace {

std::string PartPath(const HttpResumableTask& task) { return task.path + core::kPartSuffix; }
std::string ValidatorPath(const HttpResumableTask& task) { return task.path + core::kValidatorSuffix; }

// -1 when there is no such file.
int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

core::Validator ReadValidator(const std::string& path) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  char text[4096];
  DWORD read = 0;
  if (!::ReadFile(file.get(), text, sizeof text, &read, nullptr)) return {};
  return core::ParseValidator(std::string_view(text, read));
}

bool WriteValidator(const std::string& path, const core::Validator& validator) {
  if (validator.empty()) return ::DeleteFileA(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::string text = core::FormatValidator(validator);
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Forgets the partial file: the next attempt starts from the first byte.
void DropPartial(const HttpResumableTask& task) {
  ::DeleteFileA(ValidatorPath(task).c_str());
  ::DeleteFileA(PartPath(task).c_str());
}

core::TransferEnd EndOf(CURLcode result) {
  switch (result) {
    case CURLE_OK:
      return core::TransferEnd::kOk;
    case CURLE_COULDNT_CONNECT:
      return core::TransferEnd::kRefused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return core::TransferEnd::kCut;
    case CURLE_OPERATION_TIMEDOUT:
      return core::TransferEnd::kStalled;
    default:
      return core::TransferEnd::kOther;
  }
}

// How the check of a finished partial file ended.
enum class Verified {
  kNamed,       // right: the file has its name
  kWrong,       // wrong size or digest: the partial file is gone
  kCancelled,   // stopped while reading: the partial file stays, to be checked again later
  kNotRenamed,  // right, but it could not take its name
};

Verified Verify(const HttpResumableTask& task, int64_t announcedSize, const std::atomic<bool>& stop) {
  const std::string part = PartPath(task);
  const int64_t size = FileSize(part);
  const int64_t expected = task.size.exact >= 0 ? task.size.exact : announcedSize;
  bool good = size >= 0 && (expected < 0 || size == expected) && (task.size.atMost < 0 || size <= task.size.atMost);
  if (good && !task.expectedSha256.empty()) {
    const std::optional<std::string> digest = Sha256HexOfFile(part, &stop);
    if (!digest && stop.load()) return Verified::kCancelled;
    good = digest == task.expectedSha256;
  }
  if (!good) {
    DropPartial(task);
    return Verified::kWrong;
  }
  if (!::MoveFileExA(part.c_str(), task.path.c_str(), MOVEFILE_REPLACE_EXISTING)) return Verified::kNotRenamed;
  ::DeleteFileA(ValidatorPath(task).c_str());
  return Verified::kNamed;
}

// The end of a download whose bytes checked out or whose check was stopped
// (not kWrong): true once the file has its name, else false with the reason.
bool EndAfterVerifying(Verified verified, HttpResumableTask& task) {
  if (verified == Verified::kCancelled) task.failure = core::FetchFailure::kCancelled;
  if (verified == Verified::kNotRenamed) task.failure = core::FetchFailure::kFile;
  return verified == Verified::kNamed;
}

}  // namespace

bool CurlWorker::RunResumable(HttpResumableTask& task) {
  const core::RetryPolicy policy;
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  // Cancelled while it waited in the queue: not even its folders are made.
  if (task.cancelled->load()) {
    task.failure = core::FetchFailure::kCancelled;
    return false;
  }
  CreateDirectoryPath(task.path);
  // Refused before a request when the rest cannot fit.
  if (task.size.exact >= 0) {
    const int64_t rest = task.size.exact - std::max<int64_t>(FileSize(PartPath(task)), 0);
    const std::optional<uint64_t> free = FreeSpaceOfVolume(task.path);
    if (free && rest > 0 && *free < static_cast<uint64_t>(rest)) {
      task.failure = core::FetchFailure::kDiskFull;
      return false;
    }
  }
  // A file that holds all its bytes already (the launcher ended before it
  // was checked) is checked without asking the server.
  if (task.size.exact >= 0 && FileSize(PartPath(task)) == task.size.exact &&
      !ReadValidator(ValidatorPath(task)).empty()) {
    const Verified verified = Verify(task, -1, *task.cancelled);
    if (verified != Verified::kWrong) return EndAfterVerifying(verified, task);
    // Wrong bytes are fetched again.
  }

  core::RetrievalWatch watch(core::RetrievalLimitsOf(manager_.limits), SteadyMs());
  int attempt = 0;
  core::FetchFailure lastReason = core::FetchFailure::kNetwork;
  for (const std::string& mirror : task.mirrors) {
    task.url = mirror;
    core::MirrorTally tally;
    bool nextMirror = false;
    while (!nextMirror) {
      if (!manager_.IsRunning() || task.cancelled->load()) {
        task.failure = core::FetchFailure::kCancelled;
        return false;
      }
      if (watch.MsLeft(SteadyMs()) == 0) {
        task.failure = core::FetchFailure::kTimeout;
        return false;
      }
      const int64_t before = std::max<int64_t>(FileSize(PartPath(task)), 0);
      const core::AttemptResult result = Attempt(task, mirror, ++attempt, watch);
      // Bytes gained mean the mirror works: its count of failures starts again.
      if (resumable_.bodyStarted && resumable_.plan != core::BodyPlan::kDiscard &&
          FileSize(PartPath(task)) > (resumable_.plan == core::BodyPlan::kAppend ? before : 0))
        tally.failuresInARow = 0;
      ++tally.failuresInARow;
      if (core::StartedOver(resumable_.offset, result.status, resumable_.plan)) ++tally.startOvers;
      const core::Decision decision = core::DecideAfterAttempt(policy, result, tally, fraction(jitter_));
      switch (decision.step) {
        case core::NextStep::kVerify: {
          const Verified verified = Verify(task, resumable_.head.WholeSize(), *task.cancelled);
          if (verified != Verified::kWrong) return EndAfterVerifying(verified, task);
          lastReason = core::FetchFailure::kDigest;
          nextMirror = true;
          break;
        }
        case core::NextStep::kRetry: {
          // No wait beyond the deadline: the loop's check then ends the download.
          const int64_t left = watch.MsLeft(SteadyMs());
          BackOff(task, left >= 0 && left < decision.delayMs ? static_cast<uint32_t>(left) : decision.delayMs);
          break;
        }
        case core::NextStep::kNextMirror:
          lastReason = decision.reason;
          nextMirror = true;
          break;
        case core::NextStep::kGiveUp:
          task.failure = decision.reason;
          return false;
      }
    }
  }
  task.failure = task.cancelled->load() ? core::FetchFailure::kCancelled : lastReason;
  return false;
}

core::AttemptResult CurlWorker::Attempt(HttpResumableTask& task, const std::string& url, int attempt,
                                        core::RetrievalWatch& watch) {
  resumable_ = ResumableAttempt();
  resumable_.task = &task;
  resumable_.attempt = attempt;
  resumable_.watch = &watch;
  // The first report of each attempt goes out at once: the movie learns of it.
  task.lastProgressTick = ::GetTickCount() - core::kProgressIntervalMs;
  resumable_.stored = ReadValidator(ValidatorPath(task));
  const int64_t partial = FileSize(PartPath(task));
  resumable_.offset = core::ResumeOffset(partial, resumable_.stored, task.size);
  if (resumable_.offset == 0 && partial >= 0) DropPartial(task);
  watch.StartAttempt(SteadyMs(), resumable_.offset);

  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
  core::AttemptResult result;
  if (curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(url)) != CURLE_OK ||
      !SetProxyFor(url)) {
    result.end = core::TransferEnd::kOther;
    return result;
  }
  const std::string range = std::to_string(resumable_.offset) + "-";
  const std::string ifRange = "If-Range: " + core::IfRangeValue(resumable_.stored);
  http::UniqueCurlSlist headers;
  if (resumable_.offset > 0) {
    headers.reset(curl_slist_append(nullptr, ifRange.c_str()));
    if (!headers) throw std::bad_alloc();
  }
  curl_easy_setopt(easy, CURLOPT_RANGE, resumable_.offset > 0 ? range.c_str() : nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  current_ = &task;
  const CURLcode code = Perform();
  current_ = nullptr;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  headers.reset();
  bool written = true;
  if (partFile_) {
    written = fileWriter_.Finish();
    partFile_.reset();
  }

  result.status = resumable_.head.status;
  if (!resumable_.head.retryAfter.empty())
    result.retryAfterSeconds =
        core::ParseRetryAfter(resumable_.head.retryAfter, static_cast<int64_t>(std::time(nullptr))).value_or(-1);
  if (!manager_.IsRunning() || task.cancelled->load()) {
    result.end = core::TransferEnd::kCancelled;
  } else if (resumable_.tooLarge) {
    // A server that sends more than the file may hold: nothing of it is kept.
    DropPartial(task);
    result.end = core::TransferEnd::kTooLarge;
  } else if (resumable_.verdict == core::RetrievalVerdict::kPastDeadline) {
    result.end = core::TransferEnd::kDeadline;
  } else if (resumable_.verdict == core::RetrievalVerdict::kTooSlow) {
    result.end = core::TransferEnd::kTooSlow;
  } else if (!written) {
    result.end = writeError_ == ERROR_DISK_FULL || writeError_ == ERROR_HANDLE_DISK_FULL
                     ? core::TransferEnd::kDiskFull
                     : core::TransferEnd::kWriteFailed;
  } else if (resumable_.fileFailed) {
    result.end = core::TransferEnd::kWriteFailed;
  } else if (resumable_.bodyStarted && resumable_.plan == core::BodyPlan::kMismatch) {
    // Not the piece asked for: the partial file cannot be trusted.
    DropPartial(task);
    result.end = core::TransferEnd::kCut;
  } else {
    result.end = EndOf(code);
  }
  if (result.status == 416) DropPartial(task);
  resumable_.task = nullptr;
  resumable_.watch = nullptr;
  return result;
}

void CurlWorker::StartResumableBody() {
  resumable_.bodyStarted = true;
  resumable_.plan = core::PlanBody(resumable_.head, resumable_.offset, resumable_.stored);
  if (resumable_.plan != core::BodyPlan::kAppend && resumable_.plan != core::BodyPlan::kStartOver) return;
  HttpResumableTask& task = *resumable_.task;
  const bool startOver = resumable_.plan == core::BodyPlan::kStartOver;
  manager_.UnlessStopping([&] {
    partFile_.reset(::CreateFileA(PartPath(task).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  });
  LARGE_INTEGER position;
  position.QuadPart = startOver ? 0 : resumable_.offset;
  // The validator is written after the file was emptied and before its
  // first byte: what it names is always what the partial file holds.
  if (!partFile_ || !::SetFilePointerEx(partFile_.get(), position, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(partFile_.get()) ||
      (startOver && !WriteValidator(ValidatorPath(task), core::ValidatorOf(resumable_.head)))) {
    resumable_.fileFailed = true;
    partFile_.reset();
    return;
  }
  if (startOver) {
    resumable_.speed.Reset();
    // The bytes it had are gone: the speed is judged from none.
    resumable_.watch->StartAttempt(SteadyMs(), 0);
  }
  const HANDLE file = partFile_.get();
  writeError_ = 0;
  fileWriter_.Begin([this, file](const char* data, size_t size) {
    DWORD written = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) {
      writeError_ = ::GetLastError();
      return false;
    }
    if (written == size) return true;
    writeError_ = ERROR_DISK_FULL;  // a short write: the volume has no more room
    return false;
  });
}

bool CurlWorker::WriteResumable(const char* data, size_t size) {
  if (!resumable_.bodyStarted) StartResumableBody();
  switch (resumable_.plan) {
    case core::BodyPlan::kAppend:
    case core::BodyPlan::kStartOver: {
      if (resumable_.fileFailed) return false;
      // Not a byte beyond what the file may hold: the transfer ends here.
      const int64_t cap = resumable_.task->size.Cap();
      if (cap >= 0 && resumable_.FileBytes() + static_cast<int64_t>(size) > cap) {
        resumable_.tooLarge = true;
        return false;
      }
      if (!fileWriter_.Append(data, size)) return false;
      resumable_.bodyBytes += static_cast<int64_t>(size);
      return true;
    }
    case core::BodyPlan::kMismatch:
      return false;  // not the bytes asked for: no use reading on
    case core::BodyPlan::kDiscard:
      return true;  // an error page
  }
  return false;
}

void CurlWorker::BackOff(HttpResumableTask& task, uint32_t ms) {
  const uint64_t until = SteadyMs() + ms;
  for (uint64_t now = SteadyMs(); now < until && manager_.IsRunning() && !task.cancelled->load();
       now = SteadyMs()) {
    const uint64_t left = until - now;
    if (curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(left < 1000 ? left : 1000), nullptr) != CURLM_OK)
      return;
  }
}

void CurlWorker::PostResumableProgress(HttpTask& task, int64_t attemptBytes) {
  const bool fromStart = resumable_.bodyStarted && resumable_.plan == core::BodyPlan::kStartOver;
  const int64_t received = (fromStart ? 0 : resumable_.offset) + attemptBytes;
  resumable_.speed.Sample(SteadyMs(), received);
  if (!core::TakeProgressSlot(::GetTickCount(), task.lastProgressTick)) return;
  HttpFetchEvent event = MakeEvent(HTTP_EVENT_PROGRESS, 0, 0, &task);
  event.received64 = received;
  const int64_t whole = resumable_.head.WholeSize();
  event.total64 = whole >= 0 ? whole : resumable_.task->size.exact;
  event.bytesPerSecond = resumable_.speed.BytesPerSecond();
  event.attempt = resumable_.attempt;
  try {
    manager_.PostEvent({event, nullptr});
  } catch (const std::bad_alloc&) {
    // A lost progress report does no harm; the transfer goes on.
  }
}
