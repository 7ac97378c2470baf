// Passes a stream of bytes to a writing function that runs on a thread of its
// own, in blocks: the producer copies into the current block and goes on
// while the thread writes the earlier ones, so a download's disk writes and
// its network reads overlap instead of taking turns. At most maxBlocks blocks
// exist (allocated once and reused), so memory stays flat however long the
// stream; a producer that runs ahead waits for a block to come free.
//
// One producer thread calls Begin, Append and Finish; the writing function
// runs on the writer's thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class BlockWriter {
 public:
  // Writes all `size` bytes; false when it could not.
  using WriteFunction = std::function<bool(const char* data, size_t size)>;

  BlockWriter(size_t blockSize, size_t maxBlocks);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Starts a stream that goes to `write`.
  void Begin(WriteFunction write);
  // False once a write of this stream has failed: the rest is dropped.
  // May throw std::bad_alloc when a block is first made.
  bool Append(const char* data, size_t size);
  // Writes what is left and waits until all of it is written. True when
  // every write of the stream succeeded. Ends the stream.
  bool Finish();

 private:
  void Main();
  // Hands the producer's block to the thread; lock_ is held.
  void HandOverLocked();

  const size_t blockSize_;
  const size_t maxBlocks_;
  std::vector<char> current_;  // the producer's block; not under the lock

  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<std::vector<char>> full_;  // waiting to be written, oldest first
  std::vector<std::vector<char>> free_;
  size_t blocks_ = 0;   // allocated so far
  bool writing_ = false;  // the thread holds a block
  bool failed_ = false;
  bool quit_ = false;
  WriteFunction write_;

  std::thread thread_;  // last: starts when all else is ready
};

}  // namespace core
