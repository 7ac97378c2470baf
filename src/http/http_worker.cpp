#include "http/http_worker.h"

// libcurl before anything that brings in windows.h (see the header).
#include <curl/curl.h>
#include <windows.h>

#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "core/block_writer.h"
#include "core/progress_throttle.h"
#include "core/transfer_protocols.h"
#include "http/curl_handle.h"
#include "http/directory_path.h"
#include "http/http_mgr.h"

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

// Low 32 bits, as the event record carries them.
int32_t Low32(curl_off_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count)); }

}  // namespace

// The easy handle is driven through a multi handle of its own rather than by
// curl_easy_perform, whose wait for a silent server lasts up to a second and
// cannot be cut short. Stop wakes the multi handle's wait (curl_multi_wakeup)
// and a stalled transfer notices at once. The multi handle also keeps the
// connections between tasks.
class CurlWorker final : public HttpWorker {
 public:
  explicit CurlWorker(HttpMgr& manager)
      : manager_(manager), fileWriter_(kWriteBlockSize, kWriteBlocks) {}
  ~CurlWorker() override {
    if (thread_.joinable()) thread_.join();
  }

  bool SetUpHandles();
  void StartThread() { thread_ = std::thread(&CurlWorker::Main, this); }
  void Wake() override { curl_multi_wakeup(multi_.get()); }

 private:
  using EventSlot = HttpMgr::EventQueue::Slot;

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

  // Where the body of the current task goes; false fails the transfer.
  bool Write(const char* data, size_t size);

  static size_t WriteCallback(char* data, size_t size, size_t count, void* worker);
  static int ProgressCallback(void* task, curl_off_t downloadTotal, curl_off_t downloadNow,
                              curl_off_t uploadTotal, curl_off_t uploadNow);

  HttpMgr& manager_;
  core::BlockWriter fileWriter_;
  HttpTask* current_ = nullptr;  // the task in transfer
  http::UniqueCurlEasy easy_;
  http::UniqueCurlMulti multi_;
  std::thread thread_;
};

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
  if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, core::kTransferProtocols) != CURLE_OK) return false;
  // Peer and host verification stay on, as is libcurl's default; Schannel
  // checks against the Windows certificate store.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Leaving a transfer (Stop) does not wait for a name resolution under way.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.ConnectTimeout));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.LowSpeedLimit));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWorker::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlWorker::ProgressCallback);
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
      completion->event() = {{ok ? HTTP_EVENT_COMPLETE : HTTP_EVENT_FAILED, 0, 0, raw}, std::move(*task)};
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
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, task.url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(task.timeLimitMs));
  // Never from https down to plain http.
  if (curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(task.url)) != CURLE_OK)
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
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &task);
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
    if (curl_multi_poll(multi, nullptr, 0, kPollTimeoutMs, nullptr) != CURLM_OK) break;
  }
  // Leaves the connection in the multi handle's cache, or closes it when the
  // transfer did not finish.
  curl_multi_remove_handle(multi, easy);
  return result;
}

bool CurlWorker::Write(const char* data, size_t size) {
  try {
    if (current_->type == HTTP_TASK_FILE) return fileWriter_.Append(data, size);
    static_cast<HttpDownloadStringTask*>(current_)->content.append(data, size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;  // a body cut short must not be reported as complete
  }
}

size_t CurlWorker::WriteCallback(char* data, size_t size, size_t count, void* worker) {
  const size_t n = size * count;
  // Less than n makes libcurl end the transfer with CURLE_WRITE_ERROR.
  return static_cast<CurlWorker*>(worker)->Write(data, n) ? n : 0;
}

int CurlWorker::ProgressCallback(void* target, curl_off_t downloadTotal, curl_off_t downloadNow,
                                 curl_off_t /*uploadTotal*/, curl_off_t /*uploadNow*/) {
  HttpTask* task = static_cast<HttpTask*>(target);
  HttpMgr& manager = *task->manager;
  if (!manager.IsRunning()) return kAbortTransfer;
  if (!task->reportProgress) return 0;
  if (!core::TakeProgressSlot(::GetTickCount(), task->lastProgressTick)) return 0;
  try {
    manager.PostEvent({{HTTP_EVENT_PROGRESS, Low32(downloadTotal), Low32(downloadNow), task}, nullptr});
  } catch (const std::bad_alloc&) {
    // A lost progress report does no harm; the transfer goes on.
  }
  return 0;
}
