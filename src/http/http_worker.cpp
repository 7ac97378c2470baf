#include "http/http_worker.h"

// libcurl (through the worker's header) before anything that brings in
// windows.h (see the header).
#include "http/curl_worker.h"

#include <chrono>
#include <exception>
#include <new>

#include "core/progress_throttle.h"
#include "core/transfer_protocols.h"
#include "http/directory_path.h"
#include "http/transfer_rules.h"

namespace {

// libcurl's own default since 8.3; the one we build with follows a redirect
// loop forever, and the queue behind it with it.
constexpr long kMaxRedirects = 30;
// Bytes taken from the socket per read: libcurl's largest. Its 16 KiB
// default means many more system calls, each dearer under Wine than on
// Windows; the curl tool itself reads 100 KiB at a time.
constexpr long kReceiveBufferSize = 512 * 1024;
// The file is written in blocks on a thread of its own while the next ones
// arrive; at most kWriteBlocks * kWriteBlockSize (2 MiB) of a body is held in
// memory. Measured under Wine, blocks of 256 KiB kept the two threads busier
// than 16 KiB (a system call per piece) or 1 MiB ones (longer stalls).
constexpr size_t kWriteBlockSize = 256 * 1024;
constexpr size_t kWriteBlocks = 8;
// Any non-zero result of the progress callback aborts the transfer.
constexpr int kAbortTransfer = 42;
// The longest wait for socket activity; Wake ends it early.
constexpr int kPollTimeoutMs = 1000;
// How long a worker waits before it tries again to reserve the memory for a
// task's completion, when there was none.
constexpr DWORD kOutOfMemoryRetryMs = 100;

// A task of the movie's, held by a pause or the bandwidth limit, looks
// again this often at least.
constexpr int kThrottlePollMs = 100;

// Low 32 bits, as the event record carries them.
int32_t Low32(curl_off_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count)); }

}  // namespace

HttpFetchEvent MakeEvent(int32_t type, int32_t total, int32_t received, HttpTask* task) {
  HttpFetchEvent event;
  event.type = type;
  event.total = total;
  event.received = received;
  event.task = task;
  return event;
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

CurlWorker::CurlWorker(HttpMgr& manager)
    : manager_(manager), fileWriter_(kWriteBlockSize, kWriteBlocks), jitter_(std::random_device()()) {}

void HttpLibraryInit() { curl_global_init(CURL_GLOBAL_ALL); }
void HttpLibraryCleanup() { curl_global_cleanup(); }

std::unique_ptr<HttpWorker> HttpWorker::Start(HttpMgr& manager) {
  std::unique_ptr<CurlWorker> worker(new CurlWorker(manager));
  if (!worker->SetUpHandles()) return nullptr;
  worker->StartThread();
  return worker;
}

bool CurlWorker::SetUpHandles() {
  const TransferLimits& limits = manager_.limits;
  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) return false;
  CURL* easy = easy_.get();
  // A handle that could go beyond the web's schemes is not used at all.
  if (!http::SetTransferRules(easy, limits, kMaxRedirects)) return false;
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWorker::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlWorker::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlWorker::ProgressCallback);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  return true;
}

void CurlWorker::Main() {
  // Nothing may leave a thread's entry: an exception there ends the process.
  try {
    for (;;) {
      // Reserved first: a task once taken always gets its completion event.
      std::optional<EventSlot> completion = ReserveCompletion();
      if (!completion) return;
      std::optional<std::unique_ptr<HttpTask>> task = manager_.pendingTasks.Pop();
      if (!task) return;
      bool ok = false;
      try {
        if (manager_.taskTaken) manager_.taskTaken(**task);
        ok = Run(**task);
      } catch (const std::bad_alloc&) {
        // Out of memory for a path or a buffer: the task fails.
      }
      HttpTask* raw = task->get();
      completion->event() = {MakeEvent(ok ? HTTP_EVENT_COMPLETE : HTTP_EVENT_FAILED, 0, 0, raw), std::move(*task)};
      manager_.PostEvent(std::move(*completion));
    }
  } catch (const std::exception&) {
    // The queue's lock failed: the worker ends; Stop still joins it.
  }
}

std::optional<CurlWorker::EventSlot> CurlWorker::ReserveCompletion() {
  while (manager_.IsRunning()) {
    try {
      return EventSlot();
    } catch (const std::bad_alloc&) {
      // The task waits in the queue until memory is back.
      ::Sleep(kOutOfMemoryRetryMs);
    }
  }
  return std::nullopt;
}

bool CurlWorker::OpenTarget(HttpDownloadFileTask& task) {
  // Stop holds the manager's lock while it clears `running`: a target is
  // never created or truncated once Stop has begun.
  manager_.UnlessStopping([&task] {
    CreateDirectoryPath(task.path);
    // "wb": created or truncated, shared for reading as the C library does.
    task.file.reset(::CreateFileA(task.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  });
  return static_cast<bool>(task.file);
}

bool CurlWorker::Run(HttpTask& task) {
  if (task.type == HTTP_TASK_RESUMABLE) return RunResumable(static_cast<HttpResumableTask&>(task));
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_URL, task.url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(task.timeLimitMs));
  // Never from https down to plain http.
  if (curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(task.url)) != CURLE_OK ||
      !SetProxyFor(task.url))
    return false;

  HttpDownloadFileTask* fileTask =
      task.type == HTTP_TASK_FILE ? static_cast<HttpDownloadFileTask*>(&task) : nullptr;
  if (fileTask) {
    if (!OpenTarget(*fileTask)) return false;  // no request is made
    const HANDLE file = fileTask->file.get();
    fileWriter_.Begin([file](const char* data, size_t size) {
      // Blocks are far below 4 GiB; a short write means a full disk.
      DWORD written = 0;
      return ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    });
  }

  current_ = &task;
  const CURLcode result = Perform();
  current_ = nullptr;
  long code = 0;
  bool ok = result == CURLE_OK &&
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
  if (fileTask) {
    // What arrived is written also after a failure (a 404's error body); a
    // write that failed fails the task, so a file with a hole is never
    // reported as complete.
    ok = fileWriter_.Finish() && ok;
    fileTask->file.reset();
  }
  return ok;
}

CURLcode CurlWorker::Perform() {
  CURLM* multi = multi_.get();
  CURL* easy = easy_.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stays when the loop is left before libcurl finished: Stop abandoned it.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int active = 0;
    if (curl_multi_perform(multi, &active) != CURLM_OK) break;
    if (active == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    if (!manager_.IsRunning()) break;
    if (current_->type == HTTP_TASK_RESUMABLE && static_cast<HttpResumableTask*>(current_)->cancelled->load())
      break;
    const uint64_t now = SteadyMs();
    if (resumable_.watch) {
      resumable_.verdict = resumable_.watch->Check(now, resumable_.FileBytes());
      if (resumable_.verdict != core::RetrievalVerdict::kGoOn) break;
    }
    if (pausedByUs_ && !Throttled(now)) {
      // Hands the held block to the write callback at once (which may hold
      // it again) and reads on.
      ReleaseTransfer(now);
      curl_easy_pause(easy, CURLPAUSE_CONT);
      continue;
    }
    if (curl_multi_poll(multi, nullptr, 0, PollTimeoutMs(now), nullptr) != CURLM_OK) break;
  }
  // Leaves the connection in the multi handle's cache, or closes it when the
  // transfer did not finish.
  curl_multi_remove_handle(multi, easy);
  ReleaseTransfer(SteadyMs());
  return result;
}

void CurlWorker::HoldTransfer(uint64_t nowMs) {
  pausedByUs_ = true;
  if (resumable_.watch) resumable_.watch->Hold(nowMs);
}

void CurlWorker::ReleaseTransfer(uint64_t nowMs) {
  pausedByUs_ = false;
  if (resumable_.watch) resumable_.watch->Release(nowMs);
}

bool CurlWorker::SetProxyFor(const std::string& url) {
  const core::ProxyChoice choice = manager_.Proxy();
  // libcurl copies both texts. An empty proxy also keeps it from the
  // environment's proxy variables.
  const std::string proxy = core::CurlProxyFor(choice, url);
  const std::string noProxy = core::CurlNoProxy(choice);
  return curl_easy_setopt(easy_.get(), CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy_.get(), CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str()) == CURLE_OK;
}

bool CurlWorker::Throttled(uint64_t nowMs) {
  // The launch reports are small and have their own time limit: never held.
  if (current_ == nullptr || current_->type == HTTP_TASK_STRING) return false;
  if (manager_.TransfersPaused()) return true;
  const int64_t limit = manager_.BandwidthLimit();
  if (limit != limiter_.rate()) limiter_.SetRate(limit, nowMs);
  return limiter_.WaitMs(nowMs) > 0;
}

int CurlWorker::PollTimeoutMs(uint64_t nowMs) {
  if (!pausedByUs_) return kPollTimeoutMs;
  // A pause lasts until PauseTransfers wakes the worker; the limit's wait
  // is known.
  if (manager_.TransfersPaused()) return kThrottlePollMs;
  const uint64_t wait = limiter_.WaitMs(nowMs);
  return static_cast<int>(wait < 1 ? 1 : wait > kThrottlePollMs ? kThrottlePollMs : wait);
}

bool CurlWorker::Write(const char* data, size_t size) {
  try {
    if (current_->type == HTTP_TASK_RESUMABLE) return WriteResumable(data, size);
    if (current_->type == HTTP_TASK_FILE) return fileWriter_.Append(data, size);
    static_cast<HttpDownloadStringTask*>(current_)->content.append(data, size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // a body cut short must not be reported as complete
  }
}

size_t CurlWorker::WriteCallback(char* data, size_t size, size_t count, void* target) {
  auto* worker = static_cast<CurlWorker*>(target);
  const size_t n = size * count;
  if (worker->current_->type != HTTP_TASK_STRING) {
    const uint64_t now = SteadyMs();
    if (worker->Throttled(now)) {
      // libcurl keeps the block and stops reading the connection until the
      // transfer loop lets it go on (its stall limit waits meanwhile).
      worker->HoldTransfer(now);
      return CURL_WRITEFUNC_PAUSE;
    }
    worker->limiter_.Take(static_cast<int64_t>(n), now);
  }
  // Less than n makes libcurl end the transfer with CURLE_WRITE_ERROR.
  return worker->Write(data, n) ? n : 0;
}

size_t CurlWorker::HeaderCallback(char* data, size_t size, size_t count, void* target) {
  auto* worker = static_cast<CurlWorker*>(target);
  const size_t n = size * count;
  ResumableAttempt& resumable = worker->resumable_;
  if (!resumable.task) return n;
  const std::string_view line(data, n);
  resumable.head.AddLine(line);
  // The head's end: a size that cannot fit is refused before any body byte
  // (less than n ends the transfer).
  if (line.find_first_not_of("\r\n") == std::string_view::npos &&
      core::AnnouncesMoreThan(resumable.head, resumable.task->size.Cap())) {
    resumable.tooLarge = true;
    return 0;
  }
  return n;
}

int CurlWorker::ProgressCallback(void* target, curl_off_t downloadTotal, curl_off_t downloadNow,
                                 curl_off_t /*uploadTotal*/, curl_off_t /*uploadNow*/) {
  auto* worker = static_cast<CurlWorker*>(target);
  HttpTask* task = worker->current_;
  HttpMgr& manager = worker->manager_;
  if (!manager.IsRunning()) return kAbortTransfer;
  if (task->type == HTTP_TASK_RESUMABLE) {
    if (static_cast<HttpResumableTask*>(task)->cancelled->load()) return kAbortTransfer;
    worker->PostResumableProgress(*task, static_cast<int64_t>(downloadNow));
    return 0;
  }
  if (!task->reportProgress) return 0;
  if (!core::TakeProgressSlot(::GetTickCount(), task->lastProgressTick)) return 0;
  try {
    manager.PostEvent({MakeEvent(HTTP_EVENT_PROGRESS, Low32(downloadTotal), Low32(downloadNow), task), nullptr});
  } catch (const std::bad_alloc&) {
    // A lost progress report does no harm; the transfer goes on.
  }
  return 0;
}
