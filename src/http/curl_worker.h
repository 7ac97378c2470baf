// The libcurl worker of the HTTP task manager, private to src/http: its
// header brings in curl.h (and with it winsock2.h, which must come before
// windows.h), so only the worker's own sources include it.
#pragma once

#include <curl/curl.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "core/block_writer.h"
#include "core/fetch_progress.h"
#include "core/rate_limiter.h"
#include "core/resume_rules.h"
#include "core/retrieval_watch.h"
#include "http/curl_handle.h"
#include "http/http_mgr.h"
#include "http/http_worker.h"

// The easy handle is driven through a multi handle of its own rather than by
// curl_easy_perform, whose wait for a silent server lasts up to a second and
// cannot be cut short. Stop wakes the multi handle's wait (curl_multi_wakeup)
// and a stalled transfer notices at once. The multi handle also keeps the
// connections between tasks.
class CurlWorker final : public HttpWorker {
 public:
  explicit CurlWorker(HttpMgr& manager);
  ~CurlWorker() override {
    if (thread_.joinable()) thread_.join();
  }

  bool SetUpHandles();
  void StartThread() { thread_ = std::thread(&CurlWorker::Main, this); }
  void Wake() override { curl_multi_wakeup(multi_.get()); }

 private:
  using EventSlot = HttpMgr::EventQueue::Slot;

  // What the body of the current resumable attempt does (see Write).
  struct ResumableAttempt {
    HttpResumableTask* task = nullptr;
    core::ResponseHead head;
    core::Validator stored;  // what guarded the range request
    int64_t offset = 0;      // where the request started
    bool bodyStarted = false;
    core::BodyPlan plan = core::BodyPlan::kDiscard;
    bool fileFailed = false;  // the partial file could not be opened
    int attempt = 0;
    core::SpeedMeter speed;
    int64_t bodyBytes = 0;   // of this answer, handed to the file
    bool tooLarge = false;   // the answer announced or brought more than the size rule allows
    core::RetrievalWatch* watch = nullptr;  // the download's time rules
    core::RetrievalVerdict verdict = core::RetrievalVerdict::kGoOn;

    // Bytes the partial file holds with what was handed to it.
    int64_t FileBytes() const { return (plan == core::BodyPlan::kStartOver ? 0 : offset) + bodyBytes; }
  };

  void Main();
  // The memory for the next task's completion event, before the task is
  // taken; nothing once the manager stops.
  std::optional<EventSlot> ReserveCompletion();
  // One task's transfer; true on success (no error and response code 200).
  bool Run(HttpTask& task);
  // Creates or truncates a file task's target; false when it cannot be
  // opened, or when the manager is stopping.
  bool OpenTarget(HttpDownloadFileTask& task);
  CURLcode Perform();
  // The manager's proxy for this URL; false when libcurl refuses it.
  bool SetProxyFor(const std::string& url);
  // Any task of the movie: held by a pause or the bandwidth limit.
  bool Throttled(uint64_t nowMs);
  // The longest the transfer loop may wait for its sockets now.
  int PollTimeoutMs(uint64_t nowMs);

  // The resumable download (resumable_download.cpp): every mirror and
  // attempt; the failure reason is left in the task.
  bool RunResumable(HttpResumableTask& task);
  // One request of it; how it ended.
  core::AttemptResult Attempt(HttpResumableTask& task, const std::string& url, int attempt,
                              core::RetrievalWatch& watch);
  // Waits up to ms, ending early when the task is cancelled or the manager
  // stops.
  void BackOff(HttpResumableTask& task, uint32_t ms);
  // Sets up the partial file for the body the attempt's answer brings.
  void StartResumableBody();
  // The body of a resumable attempt; false ends the transfer.
  bool WriteResumable(const char* data, size_t size);
  // The movie holds the transfer (a pause, the bandwidth limit), or lets it go.
  void HoldTransfer(uint64_t nowMs);
  void ReleaseTransfer(uint64_t nowMs);
  void PostResumableProgress(HttpTask& task, int64_t attemptBytes);

  // Where the body of the current task goes; false fails the transfer.
  bool Write(const char* data, size_t size);

  static size_t WriteCallback(char* data, size_t size, size_t count, void* worker);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* worker);
  static int ProgressCallback(void* worker, curl_off_t downloadTotal, curl_off_t downloadNow,
                              curl_off_t uploadTotal, curl_off_t uploadNow);

  HttpMgr& manager_;
  core::BlockWriter fileWriter_;
  HttpTask* current_ = nullptr;  // the task in transfer
  ResumableAttempt resumable_;   // the current attempt of a resumable task
  // The partial file of the current resumable attempt, once its body began.
  winlib::UniqueFileHandle partFile_;
  // The last error of a failed write, set on the writer's thread; read once
  // Finish has returned.
  DWORD writeError_ = 0;
  core::RateLimiter limiter_;
  bool pausedByUs_ = false;  // the write callback paused the transfer
  std::mt19937 jitter_;
  http::UniqueCurlEasy easy_;
  http::UniqueCurlMulti multi_;
  std::thread thread_;
};

// Milliseconds of a steady clock, for throttles and speeds.
uint64_t SteadyMs();

// An event with the record's 32-bit fields; the 64-bit ones
// keep their defaults.
HttpFetchEvent MakeEvent(int32_t type, int32_t total, int32_t received, HttpTask* task);
