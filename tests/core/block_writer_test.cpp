/*
 * Drives BlockWriter through whole streams: Begin installs a sink, Append collects bytes into
 * blocks of fixed size, and Finish hands over the rest and reports whether every write succeeded.
 * The sink runs on another thread than the producer, so the tests read what it gathered only once
 * Finish has returned. They cover byte order, the report of failed writes, reuse of one writer,
 * and a producer that has to wait for a free block.
 */
#include "core/block_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so blocks
// written in the wrong order do not compare equal.
std::string Bytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(BlockWriter, WritesEveryByteInOrderWhateverThePieces) {
  constexpr size_t kBlock = 64;
  const struct {
    size_t total;
    size_t piece;
  } cases[] = {
      {0, 1},           {1, 1},           {kBlock - 1, 7}, {kBlock, kBlock},
      {kBlock + 1, 5},  {10 * kBlock + 3, 1}, {10 * kBlock + 3, 200}, {100 * kBlock, 3 * kBlock},
  };
  // One writer serves all rows, so each Begin also has to start cleanly after the Finish before
  // it.
  core::BlockWriter writer(kBlock, 3);
  for (const auto& c : cases) {
    const std::string input = Bytes(c.total);
    std::string output;
    size_t largest = 0;
    writer.Begin([&](const char* data, size_t size) {
      output.append(data, size);
      largest = std::max(largest, size);
      return true;
    });
    // The last piece may be shorter: 643 bytes in pieces of 200 go in as 200, 200, 200 and 43.
    // With a total of 0 nothing is appended and Finish still succeeds.
    for (size_t at = 0; at < input.size(); at += c.piece)
      ASSERT_TRUE(writer.Append(input.data() + at, std::min(c.piece, input.size() - at)));
    EXPECT_TRUE(writer.Finish());
    EXPECT_TRUE(output == input) << c.total << " in pieces of " << c.piece;
    EXPECT_LE(largest, kBlock);
  }
}

TEST(BlockWriter, AFailedWriteFailsTheStreamButNotTheNext) {
  core::BlockWriter writer(16, 2);
  int calls = 0;
  // Only the second call fails and later ones would succeed again, so the writer itself has to
  // remember the failure.
  writer.Begin([&](const char*, size_t) { return ++calls != 2; });
  const std::string input = Bytes(16 * 50);
  bool accepted = true;
  // Which Append is refused depends on how far the writing thread has got, so the test only asks
  // that one of the fifty is.
  for (size_t at = 0; at < input.size() && accepted; at += 16) accepted = writer.Append(input.data() + at, 16);
  EXPECT_FALSE(accepted);  // the producer hears of it before the end
  EXPECT_FALSE(writer.Finish());
  EXPECT_LT(calls, 50);  // what followed the failure was dropped

  std::string output;
  writer.Begin([&](const char* data, size_t size) {
    output.append(data, size);
    return true;
  });
  EXPECT_TRUE(writer.Append("next", 4));
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(output, "next");
}

TEST(BlockWriter, ALastBlockThatFailsFailsTheFinish) {
  core::BlockWriter writer(1024, 2);
  writer.Begin([](const char*, size_t) { return false; });
  // Five of 1024 bytes do not fill a block, so the sink first runs, and fails, during Finish.
  EXPECT_TRUE(writer.Append("short", 5));  // still in the producer's block
  EXPECT_FALSE(writer.Finish());
}

TEST(BlockWriter, AProducerAheadOfTheWriterWaitsInsteadOfGrowing) {
  constexpr size_t kBlock = 8;
  core::BlockWriter writer(kBlock, 2);  // one for the producer, one being written
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::string output;
  writer.Begin([&](const char* data, size_t size) {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate is checked before sleeping, so a gate that is already open, or a spurious
    // wakeup, does no harm.
    opened.wait(hold, [&] { return open; });
    output.append(data, size);
    return true;
  });
  const std::string input = Bytes(3 * kBlock);
  ASSERT_TRUE(writer.Append(input.data(), kBlock));           // taken by the writer, which waits
  ASSERT_TRUE(writer.Append(input.data() + kBlock, kBlock));  // queued in the second block
  std::atomic<bool> thirdDone{false};
  // The third Append needs its own thread: it blocks until the gate opens, and this thread opens
  // the gate.
  std::thread producer([&] {
    writer.Append(input.data() + 2 * kBlock, kBlock);  // no block left: waits
    thirdDone = true;
  });
  // A slow producer cannot fail this check, because thirdDone is then still false; the pause only
  // gives a wrong early return time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(thirdDone);
  {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  opened.notify_all();
  // The third block must be in before Finish ends the stream.
  producer.join();
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(output, input);
}

}  // namespace
