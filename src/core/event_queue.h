// Events posted by worker threads and delivered on one consumer thread in the
// order they were posted. Posting takes the lock only to append; delivery
// moves the whole posted list out under the lock and then runs the handler
// with no lock held, so a handler may post, or nest a Deliver of its own.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace core {

template <typename Event>
class EventQueue {
 public:
  // Any thread. True when nothing was waiting before: only then can the
  // consumer be asleep with nothing to do, so only then it needs a nudge.
  bool Post(Event event) {
    std::lock_guard<std::mutex> hold(lock_);
    const bool wasEmpty = posted_.empty();
    posted_.push_back(std::move(event));
    return wasEmpty;
  }

  // Consumer thread only. Each event leaves the queue before the handler sees
  // it, so a nested Deliver (a handler that runs a message loop) carries on
  // with the next one and no event is delivered twice. The event is
  // destroyed when its handler returns, or throws.
  template <typename Handler>
  void Deliver(Handler&& handle) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      while (!posted_.empty()) {
        delivery_.push_back(std::move(posted_.front()));
        posted_.pop_front();
      }
    }
    while (!delivery_.empty()) {
      Event event = std::move(delivery_.front());
      delivery_.pop_front();
      handle(event);
    }
  }

  // Consumer thread only: drops every event without delivering it.
  void Clear() {
    std::deque<Event> posted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      posted.swap(posted_);
    }
    delivery_.clear();
  }

 private:
  std::mutex lock_;
  std::deque<Event> posted_;    // guarded by lock_
  std::deque<Event> delivery_;  // consumer thread only
};

}  // namespace core
