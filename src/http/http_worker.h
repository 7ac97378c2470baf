// One worker of the HTTP task manager: a thread that takes tasks from the
// manager's queue and runs each through its own libcurl easy handle, set up
// once and kept for the worker's life. A file task's body is written by a
// second thread of the worker, so the disk and the network work at once.
//
// Only http_worker.cpp sees libcurl: its header brings in winsock2.h, which
// must come before windows.h, so it stays out of every header.
#pragma once

#include <memory>

class HttpMgr;

class HttpWorker {
 public:
  // Makes the worker's handles on the calling thread, then starts its thread.
  // Null when libcurl cannot make a handle; std::system_error when no thread
  // can be started.
  static std::unique_ptr<HttpWorker> Start(HttpMgr& manager);
  HttpWorker() = default;
  // Joins the thread: the manager's task queue must be closed first.
  virtual ~HttpWorker() = default;
  HttpWorker(const HttpWorker&) = delete;
  HttpWorker& operator=(const HttpWorker&) = delete;

  // Any thread: ends the current wait of a transfer in flight at once, so it
  // sees that the manager is stopping.
  virtual void Wake() = 0;
};

// libcurl's process-wide set-up and clean-up, around the manager's life.
void HttpLibraryInit();
void HttpLibraryCleanup();
