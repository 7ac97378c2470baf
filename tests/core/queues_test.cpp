#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/event_queue.h"
#include "core/job_runner.h"
#include "core/task_queue.h"

namespace {

TEST(TaskQueue, HandsOutInOrderOfArrival) {
  core::TaskQueue<int> queue;
  for (int i = 1; i <= 3; ++i) queue.Push(i);
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), 3);
}

TEST(TaskQueue, AWaitingWorkerTakesATaskAddedLater) {
  core::TaskQueue<std::unique_ptr<std::string>> queue;
  std::string taken;
  std::thread worker([&] {
    if (auto task = queue.Pop()) taken = **task;
  });
  queue.Push(std::make_unique<std::string>("late"));
  worker.join();
  EXPECT_EQ(taken, "late");
}

TEST(TaskQueue, ClosingReleasesEveryWaiterAndHandsOutNothingMore) {
  core::TaskQueue<int> queue;
  std::atomic<int> released{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      if (!queue.Pop()) ++released;
    });
  queue.Close();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(released, 3);

  queue.Push(7);  // accepted, never handed out
  EXPECT_FALSE(queue.Pop());
  const auto left = queue.TakeAll();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], 7);
  EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(EventQueue, SaysWhenTheConsumerNeedsANudge) {
  core::EventQueue<int> queue;
  EXPECT_TRUE(queue.Post(1));   // was empty
  EXPECT_FALSE(queue.Post(2));  // the nudge for 1 covers it
  queue.Deliver([](int&) {});
  EXPECT_TRUE(queue.Post(3));
}

TEST(EventQueue, DeliversInOrderOnceEachEvenWhenAHandlerNests) {
  core::EventQueue<std::unique_ptr<int>> queue;
  for (int i = 1; i <= 4; ++i) queue.Post(std::make_unique<int>(i));
  std::vector<int> delivered;
  std::function<void(std::unique_ptr<int>&)> handle = [&](std::unique_ptr<int>& event) {
    delivered.push_back(*event);
    if (*event == 2) {
      queue.Post(std::make_unique<int>(5));  // posted while delivering
      queue.Deliver(handle);                 // a modal loop inside a handler
    }
  };
  queue.Deliver(handle);
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, 4, 5}));
  queue.Deliver(handle);
  EXPECT_EQ(delivered.size(), 5u);
}

TEST(EventQueue, AReservedSlotTakesItsPlaceWhenPostedNotWhenReserved) {
  // A worker reserves its task's completion before the work and posts the
  // progress of that work first: the completion must still come last.
  core::EventQueue<int> queue;
  core::EventQueue<int>::Slot completion;
  EXPECT_TRUE(queue.Post(1));
  queue.Post(2);
  completion.event() = 3;
  EXPECT_FALSE(queue.Post(std::move(completion)));
  std::vector<int> delivered;
  queue.Deliver([&](int& event) { delivered.push_back(event); });
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

TEST(EventQueue, AnEventIsGoneWhenItsHandlerThrows) {
  core::EventQueue<std::shared_ptr<int>> queue;
  auto event = std::make_shared<int>(1);
  std::weak_ptr<int> watch = event;
  queue.Post(std::move(event));
  queue.Post(std::make_shared<int>(2));
  EXPECT_THROW(queue.Deliver([](std::shared_ptr<int>&) { throw 1; }), int);
  EXPECT_TRUE(watch.expired());  // not leaked, not delivered again
  std::vector<int> rest;
  queue.Deliver([&](std::shared_ptr<int>& e) { rest.push_back(*e); });
  EXPECT_EQ(rest, std::vector<int>{2});
}

TEST(EventQueue, ClearDropsPostedAndUndeliveredEvents) {
  core::EventQueue<std::shared_ptr<int>> queue;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> watch = first;
  queue.Post(std::move(first));
  queue.Post(std::make_shared<int>(2));
  int seen = 0;
  queue.Deliver([&](std::shared_ptr<int>&) {
    ++seen;
    queue.Clear();  // a handler stops everything
  });
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(watch.expired());
  queue.Post(std::make_shared<int>(3));
  queue.Clear();
  queue.Deliver([&](std::shared_ptr<int>&) { ++seen; });
  EXPECT_EQ(seen, 1);
}

}  // namespace

namespace {

// Jobs run away from the consumer, in order; their results come back only
// through Deliver, on the consumer's thread, in the same order.
TEST(JobRunner, JobsRunInOrderAndTheirResultsReachTheConsumerOnly) {
  core::JobRunner runner;
  std::atomic<int> notified{0};
  runner.SetNotifier([&] { ++notified; });
  const std::thread::id consumer = std::this_thread::get_id();
  std::vector<int> delivered;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    runner.Add([&, i]() -> core::JobRunner::Done {
      EXPECT_NE(std::this_thread::get_id(), consumer);
      ++ran;
      return [&, i] {
        EXPECT_EQ(std::this_thread::get_id(), consumer);
        delivered.push_back(i);
      };
    });
  }
  for (int wait = 0; wait < 500 && ran < 5; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(delivered.empty());
  EXPECT_GE(notified.load(), 1);
  runner.Deliver();
  EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Stop lets the job under way see it, and nothing is delivered afterwards.
TEST(JobRunner, StopEndsAJobUnderWayAndDropsResults) {
  core::JobRunner runner;
  std::atomic<bool> started{false};
  bool delivered = false;
  runner.Add([&]() -> core::JobRunner::Done {
    started = true;
    while (!runner.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return [&] { delivered = true; };
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  runner.Stop();
  runner.Deliver();
  EXPECT_FALSE(delivered);
  runner.Add([]() -> core::JobRunner::Done { return {}; });  // ignored: stopped
}

}  // namespace
