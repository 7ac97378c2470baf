// A first-in, first-out queue of work shared by producers and waiting workers.
// Workers sleep on a condition variable instead of polling, so a task added to
// an idle queue is taken at once. Closing wakes every worker and hands out
// nothing more: what is still queued stays here until TakeAll or destruction.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

template <typename Task>
class TaskQueue {
 public:
  // Any thread. Accepted after Close too, but never handed out then.
  void Push(Task task) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Waits for the oldest task; nothing once the queue is closed.
  std::optional<Task> Pop() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return closed_ || !tasks_.empty(); });
    if (closed_) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Everything not handed out, oldest first.
  std::deque<Task> TakeAll() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(tasks_, {});
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

}  // namespace core
