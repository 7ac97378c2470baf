// What the HTTP tests share: an owner that records the events it is handed,
// task builders, and a stand-in for the UI thread's idle delivery.
#pragma once

#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_mgr.h"

namespace http_testing {

// One event as its owner saw it, copied while the task was still alive.
struct SeenEvent {
  std::string url;
  int32_t type;
  int32_t total;
  int32_t received;
  std::string content;  // a string task's body at that moment
};

class Recorder {
 public:
  void OnEvent(HttpEvent* e);
  // Completion and failure events: one per task.
  size_t Finished() const;
  std::vector<SeenEvent> seen;
};

// The recorder's callback, counting its own deletion: the manager deletes it
// together with its task.
class CountedCallback : public HttpCallbackT<Recorder> {
 public:
  CountedCallback(Recorder* target, int* deletions)
      : HttpCallbackT<Recorder>(target, &Recorder::OnEvent), deletions_(deletions) {}
  ~CountedCallback() override { ++*deletions_; }

 private:
  int* deletions_;
};

HttpDownloadFileTask* MakeFileTask(const std::string& url, const std::string& path, Recorder& owner,
                                   bool reportProgress);
HttpDownloadStringTask* MakeStringTask(const std::string& url, Recorder& owner);

// Calls DispatchEvents as the UI thread's idle pass would, until `done` holds;
// false when it does not within the time.
template <typename Predicate>
bool DispatchUntil(HttpMgr& manager, Predicate done, DWORD timeoutMs = 20000) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    manager.DispatchEvents();
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(1);
  }
}

// Reply builders.
testing_support::HttpReply Answer(int status, const std::string& body);
testing_support::HttpReply Redirect(const std::string& location);
testing_support::HttpReply Generated(long long size);
// A reply whose status line never comes: the server keeps silent until the
// client leaves or the server's lifetime ends.
testing_support::HttpReply Silent();

}  // namespace http_testing
