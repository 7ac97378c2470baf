// Events posted by worker threads and delivered on one consumer thread in the
// order they were posted. Posting takes the lock only to append; delivery
// moves the whole posted list out under the lock and then runs the handler
// with no lock held, so a handler may post, or nest a Deliver of its own.
//
// The events live in list nodes that are only ever moved between lists, so a
// worker can take the memory for an outcome before the work (a Slot) and is
// then sure to post it: posting and delivering allocate nothing.
#pragma once

#include <list>
#include <mutex>
#include <utility>

namespace core {

template <typename Event>
class EventQueue {
 public:
  // Room for one event, taken in advance. Throws std::bad_alloc as any
  // allocation does; once made, posting it cannot fail for want of memory.
  class Slot {
   public:
    Slot() : node_(1) {}
    Event& event() { return node_.front(); }

   private:
    friend class EventQueue;
    std::list<Event> node_;
  };

  // Any thread. True when nothing was waiting before: only then can the
  // consumer be asleep with nothing to do, so only then it needs a nudge.
  bool Post(Event event) {
    Slot slot;
    slot.event() = std::move(event);
    return Post(std::move(slot));
  }

  // Any thread; allocates nothing.
  bool Post(Slot slot) {
    std::lock_guard<std::mutex> hold(lock_);
    const bool wasEmpty = posted_.empty();
    posted_.splice(posted_.end(), slot.node_);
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
      delivery_.splice(delivery_.end(), posted_);
    }
    while (!delivery_.empty()) {
      std::list<Event> current;
      current.splice(current.end(), delivery_, delivery_.begin());
      handle(current.front());
    }
  }

  // Consumer thread only: drops every event without delivering it.
  void Clear() {
    std::list<Event> posted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      posted.swap(posted_);
    }
    delivery_.clear();
  }

 private:
  std::mutex lock_;
  std::list<Event> posted_;    // guarded by lock_
  std::list<Event> delivery_;  // consumer thread only
};

}  // namespace core
