// The HTTP task manager: GET transfers run on worker threads, one libcurl
// easy handle per worker for its whole life (so connections are reused), in
// the order the tasks were added; their progress and completion come back to
// the UI thread as events, delivered by DispatchEvents.
//
// Threads: Start, DispatchEvents and Stop on the UI thread; AddTask on any.
// Workers sleep until a task arrives (no polling), and the application learns
// of new events through an optional notifier, so a quiet UI does not leave a
// finished download waiting until its next message.
//
// Ownership of a task: the caller until AddTask; then the manager; then the
// worker that runs it; then its completion event, which DispatchEvents
// deletes, task and callback with it, after the handler has run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/event_queue.h"
#include "core/proxy_choice.h"
#include "core/task_queue.h"
#include "core/transfer_limits.h"
#include "http/http_task.h"

class CurlWorker;
class HttpWorker;

class HttpMgr {
 public:
  // Initialises libcurl for the process.
  HttpMgr();
  // Stops the workers if Stop has not run, then cleans libcurl up.
  ~HttpMgr();
  HttpMgr(const HttpMgr&) = delete;
  HttpMgr& operator=(const HttpMgr&) = delete;

  // Set before Start. Called on a worker thread each time it posts an event
  // while none was waiting for delivery; typically posts WM_NULL to the UI
  // thread so that its message loop goes idle and calls DispatchEvents. Must
  // be quick and must not wait for the UI thread.
  void SetEventNotifier(std::function<void()> notify);

  // Set before Start, for tests: runs on the worker each time it has taken a
  // task, before anything of the task is done. It may throw std::bad_alloc,
  // as the task's own work may; the task then fails.
  void SetTaskTakenHook(std::function<void(HttpTask&)> hook);

  // Starts the workers; tasks added before wait until now. Called once.
  // Every transfer is held to the limits; a task may add its own
  // (timeLimitMs). False when a worker could not be started (the others
  // still run).
  bool Start(int workerCount, const TransferLimits& limits = TransferLimits());

  // Takes ownership of the task and queues it. Any thread. After Stop a
  // task is kept but never started; it goes with the manager.
  void AddTask(HttpTask* task);

  // UI thread: delivers what the workers posted, in order. Returns at once
  // when nothing was posted. A handler may call it again (nested); events
  // go on in order and none is delivered twice.
  void DispatchEvents();

  // UI thread: aborts the transfers in flight, waits for the workers, and
  // deletes every task and event not delivered yet without calling any
  // callback. Returns within milliseconds even when a server has stalled.
  void Stop();

  // False once Stop has begun: transfers in flight abort.
  bool IsRunning() const { return running.load(); }

  // Any thread. Holds every download into a file (the string tasks of the
  // reports go on) until resumed; a paused transfer takes no bytes from its
  // connection and its stall limit does not run.
  void PauseTransfers(bool pause);
  bool TransfersPaused() const { return paused.load(); }
  // Any thread. Bytes a second for the downloads into files, 0 for none;
  // applies at once to a transfer in flight too (each worker keeps to it).
  void SetBandwidthLimit(int64_t bytesPerSecond);
  int64_t BandwidthLimit() const { return bandwidthLimit.load(); }
  // Any thread. The proxy of the transfers that start from now on; none
  // until set (the environment's proxy variables are never used).
  void SetProxy(const core::ProxyChoice& choice);
  core::ProxyChoice Proxy() const;

  // Any thread: ends the current waits of the workers, so that they see a
  // cancelled task, a pause or a new limit at once.
  void WakeWorkers();

 private:
  friend class CurlWorker;

  // What the workers post. A completion event owns its task.
  struct PostedEvent {
    HttpFetchEvent event;
    std::unique_ptr<HttpTask> finished;
  };

  using EventQueue = core::EventQueue<PostedEvent>;

  // Worker threads. A progress event may fail for want of memory (it is
  // then lost); a task's completion goes in a slot that the worker reserved
  // before it took the task, so it always arrives.
  void PostEvent(PostedEvent posted);
  void PostEvent(EventQueue::Slot posted);

  // Worker threads: runs `step` (opening a task's target) unless Stop has
  // begun; Stop cannot begin while it runs.
  template <typename Step>
  void UnlessStopping(Step step) {
    std::lock_guard<std::mutex> hold(stopLock);
    if (running.load()) step();
  }

  core::TaskQueue<std::unique_ptr<HttpTask>> pendingTasks;
  // The posted events and, behind them, the ones being delivered.
  EventQueue postedEvents;
  std::atomic<bool> running{false};
  std::atomic<bool> paused{false};
  std::atomic<int64_t> bandwidthLimit{0};
  mutable std::mutex proxyLock;  // guards `proxy`
  core::ProxyChoice proxy;
  std::mutex workersLock;  // guards `workers` against WakeWorkers from other threads
  std::mutex stopLock;  // held while `running` is cleared and while a target opens
  TransferLimits limits;                              // fixed once workers run
  std::vector<std::unique_ptr<HttpWorker>> workers;  // changed on the UI thread only
  std::function<void()> notify;                       // fixed once workers run
  std::function<void(HttpTask&)> taskTaken;           // fixed once workers run
};
