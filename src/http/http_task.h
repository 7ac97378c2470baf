// The records of the HTTP task manager: a task (one GET into a file or into
// memory), the event its owner receives on the UI thread, and the callback
// that binds the event to one of the owner's member functions.
//
// A caller makes a task with new, sets url (and path for a file), reportProgress
// and callback, and hands it to HttpMgr::AddTask, which takes ownership. After
// the completion event's handler has run, the task and its callback are deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/fetch_policy.h"

#include "winlib/handle.h"

class HttpMgr;
class HttpTask;

enum : int32_t {
  HTTP_TASK_FILE = 0,    // the body goes to a file
  HTTP_TASK_STRING = 1,  // the body is collected in memory
  HTTP_TASK_RESUMABLE = 2,  // a resumable download into a file (HttpResumableTask)
};

enum : int32_t {
  HTTP_EVENT_COMPLETE = 0,  // transfer ended without error and with response code 200
  HTTP_EVENT_FAILED = 1,    // any other outcome, including an abort by Stop
  HTTP_EVENT_PROGRESS = 2,  // byte counts of a running transfer, at most every 50 ms
};

struct HttpEvent {
  int32_t type;
  int32_t total;     // progress: bytes expected (low 32 bits; 0 until the server says)
  int32_t received;  // progress: bytes received so far (low 32 bits)
  HttpTask* task;    // valid while the handler runs; not owned by the event
};

// What the event of a resumable download adds: full 64-bit counts, the
// speed and the attempt. Every event the manager delivers is one of these;
// a handler of resumable tasks reads it with static_cast.
struct HttpFetchEvent : HttpEvent {
  int64_t received64 = 0;
  int64_t total64 = -1;  // -1 while unknown
  int64_t bytesPerSecond = 0;
  int32_t attempt = 0;  // 1 for the first request, counted over all mirrors
};

class HttpCallback {
 public:
  // Runs on the UI thread. Must not throw: it is called from the idle handler
  // and from window procedures.
  virtual void Invoke(HttpEvent* e) = 0;
  virtual ~HttpCallback() = default;
};

// Calls owner->*handler(e). The owner is not owned and must outlive the task
// or stop the manager first.
template <typename Owner>
class HttpCallbackT : public HttpCallback {
 public:
  using Handler = void (Owner::*)(HttpEvent*);

  HttpCallbackT(Owner* target, Handler member) : owner(target), handler(member) {}
  void Invoke(HttpEvent* e) override { (owner->*handler)(e); }

  Owner* owner;
  Handler handler;
};

class HttpTask {
 public:
  virtual ~HttpTask() = default;
  HttpTask(const HttpTask&) = delete;
  HttpTask& operator=(const HttpTask&) = delete;

  const int32_t type;
  bool reportProgress = false;
  uint32_t lastProgressTick = 0;  // tick of the last progress event posted
  std::unique_ptr<HttpCallback> callback;
  HttpMgr* manager = nullptr;  // set by AddTask
  std::string url;             // handed to libcurl as it stands
  // The longest the whole transfer may take, connecting included; 0 sets no
  // limit beyond the manager's stall limits.
  uint32_t timeLimitMs = 0;

 protected:
  explicit HttpTask(int32_t taskType) : type(taskType) {}
};

class HttpDownloadFileTask : public HttpTask {
 public:
  HttpDownloadFileTask() : HttpTask(HTTP_TASK_FILE) {}

  // Open only while the worker transfers; it keeps what was written, also
  // after a failure (a 404's error body, a cut-off transfer).
  winlib::UniqueFileHandle file;
  std::string path;  // missing folders on the way are created
};

class HttpDownloadStringTask : public HttpTask {
 public:
  HttpDownloadStringTask() : HttpTask(HTTP_TASK_STRING) {}

  std::string content;  // the whole response body once the task completes
};

// A download that survives cuts, stalls and restarts: it continues a partial
// file ("<path>.part", with the server's validator in "<path>.validator"),
// retries transient failures, moves through its mirrors, and checks the size
// and SHA-256 before the finished file takes its name. It never takes more
// bytes than its size rule allows, and ends by the manager's download limits
// (deadline, minimum speed).
class HttpResumableTask : public HttpTask {
 public:
  HttpResumableTask() : HttpTask(HTTP_TASK_RESUMABLE) {}

  std::vector<std::string> mirrors;  // tried in order; `url` is the one in use
  std::string path;
  core::SizeRule size;         // nothing said: whatever the server says
  std::string expectedSha256;  // lower-case hex; empty: not checked
  // Set by any thread to end the download; the worker sees it within
  // moments, also during a back-off wait once the manager is woken.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Set by the worker before the completion event: why it failed.
  core::FetchFailure failure = core::FetchFailure::kNetwork;
};
