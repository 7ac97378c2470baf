#include "http/http_mgr.h"

#include <system_error>
#include <utility>

#include "http/http_worker.h"

HttpMgr::HttpMgr() { HttpLibraryInit(); }

HttpMgr::~HttpMgr() {
  // Worker threads still running at destruction would end the process.
  Stop();
  HttpLibraryCleanup();
}

void HttpMgr::SetEventNotifier(std::function<void()> notifier) { notify = std::move(notifier); }

void HttpMgr::SetTaskTakenHook(std::function<void(HttpTask&)> hook) { taskTaken = std::move(hook); }

bool HttpMgr::Start(int workerCount, const TransferLimits& transferLimits) {
  if (running.exchange(true)) return false;
  limits = transferLimits;
  bool all = true;
  for (int i = 0; i < workerCount; ++i) {
    try {
      std::unique_ptr<HttpWorker> worker = HttpWorker::Start(*this);
      if (!worker) {
        all = false;
        continue;
      }
      std::lock_guard<std::mutex> hold(workersLock);
      workers.push_back(std::move(worker));
    } catch (const std::system_error&) {
      all = false;  // no thread to be had; the workers started so far carry on
    }
  }
  return all;
}

void HttpMgr::AddTask(HttpTask* task) {
  if (!task) return;
  task->manager = this;
  pendingTasks.Push(std::unique_ptr<HttpTask>(task));
}

void HttpMgr::DispatchEvents() {
  postedEvents.Deliver([](PostedEvent& posted) {
    if (HttpCallback* callback = posted.event.task->callback.get()) callback->Invoke(&posted.event);
    // A completion event takes its task (and the callback) along when it goes.
  });
}

void HttpMgr::Stop() {
  {
    // A worker that took a task just before this point has not opened its
    // target yet: it never will now, so the file stays as it was.
    std::lock_guard<std::mutex> hold(stopLock);
    if (!running.exchange(false)) return;
  }
  // The order matters: idle workers are released first, then a transfer in
  // flight is woken from its wait so that it sees `running` cleared; only
  // then can the threads be joined without waiting on a server.
  pendingTasks.Close();
  std::vector<std::unique_ptr<HttpWorker>> ending;
  {
    std::lock_guard<std::mutex> hold(workersLock);
    ending.swap(workers);
  }
  for (const std::unique_ptr<HttpWorker>& worker : ending) worker->Wake();
  ending.clear();
  // No worker is left to post: drop what nobody will see. Tasks still queued
  // are never started, so no target file is created or truncated for them.
  postedEvents.Clear();
  pendingTasks.TakeAll();
}

void HttpMgr::PauseTransfers(bool pause) {
  paused = pause;
  WakeWorkers();
}

void HttpMgr::SetBandwidthLimit(int64_t bytesPerSecond) {
  bandwidthLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
  WakeWorkers();
}

void HttpMgr::SetProxy(const core::ProxyChoice& choice) {
  std::lock_guard<std::mutex> hold(proxyLock);
  proxy = choice;
}

core::ProxyChoice HttpMgr::Proxy() const {
  std::lock_guard<std::mutex> hold(proxyLock);
  return proxy;
}

void HttpMgr::WakeWorkers() {
  std::lock_guard<std::mutex> hold(workersLock);
  for (const std::unique_ptr<HttpWorker>& worker : workers) worker->Wake();
}

void HttpMgr::PostEvent(PostedEvent posted) {
  if (postedEvents.Post(std::move(posted)) && notify) notify();
}

void HttpMgr::PostEvent(EventQueue::Slot posted) {
  if (postedEvents.Post(std::move(posted)) && notify) notify();
}
