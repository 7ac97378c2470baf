// Work taken off the UI thread: each job runs on the runner's own thread, in
// the order it was added, and hands back what the UI thread does with its
// result; Deliver runs those on the UI thread, in the same order. The UI
// learns that something waits through the notifier (as the HTTP manager's
// events do). Stop drops what was not delivered: a job's result then never
// reaches anyone, and a job under way sees Stopping() and may end early.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/event_queue.h"
#include "core/task_queue.h"

namespace core {

class JobRunner {
 public:
  using Done = std::function<void()>;
  using Job = std::function<Done()>;

  JobRunner() = default;
  ~JobRunner() { Stop(); }
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Set before the first Add; runs on the runner's thread, must be quick.
  void SetNotifier(std::function<void()> notify) { notify_ = std::move(notify); }

  // Any thread; the runner's thread starts with the first job. Ignored
  // once stopped. May throw what starting a thread throws.
  void Add(Job job) {
    std::lock_guard<std::mutex> hold(startLock_);
    if (stopping_) return;
    if (!thread_.joinable()) thread_ = std::thread(&JobRunner::Main, this);
    jobs_.Push(std::move(job));
  }

  // The consumer thread: the results of the finished jobs, in order.
  void Deliver() {
    results_.Deliver([](Done& done) {
      if (done) done();
    });
  }

  // For a job: true once Stop has begun.
  const std::atomic<bool>& Stopping() const { return stopping_; }

  // The consumer thread: waits for a job under way, drops the rest.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(startLock_);
      stopping_ = true;
    }
    jobs_.Close();
    if (thread_.joinable()) thread_.join();
    results_.Clear();
    jobs_.TakeAll();
  }

 private:
  void Main() {
    while (std::optional<Job> job = jobs_.Pop()) {
      // Nothing may leave a thread's entry; a job that throws has no result.
      try {
        Done done = (*job)();
        if (results_.Post(std::move(done)) && notify_) notify_();
      } catch (const std::exception&) {
      }
    }
  }

  std::function<void()> notify_;
  TaskQueue<Job> jobs_;
  EventQueue<Done> results_;
  std::atomic<bool> stopping_{false};
  std::mutex startLock_;  // guards starting the thread against Stop
  std::thread thread_;
};

}  // namespace core
