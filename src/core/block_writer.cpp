#include "core/block_writer.h"

#include <algorithm>
#include <utility>

namespace core {

BlockWriter::BlockWriter(size_t blockSize, size_t maxBlocks)
    : blockSize_(std::max<size_t>(blockSize, 1)),
      maxBlocks_(std::max<size_t>(maxBlocks, 2)),
      thread_(&BlockWriter::Main, this) {}

BlockWriter::~BlockWriter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWriter::Begin(WriteFunction write) {
  std::lock_guard<std::mutex> hold(lock_);
  write_ = std::move(write);
  failed_ = false;
}

bool BlockWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (current_.capacity() == 0) {
      std::unique_lock<std::mutex> hold(lock_);
      // A free block, or a new one while fewer than the most exist; one is
      // always the producer's, so the thread may hold at most maxBlocks - 1.
      changed_.wait(hold, [this] { return failed_ || !free_.empty() || blocks_ < maxBlocks_; });
      if (failed_) return false;
      if (!free_.empty()) {
        current_ = std::move(free_.back());
        free_.pop_back();
      } else {
        ++blocks_;
        hold.unlock();
        try {
          current_.reserve(blockSize_);
        } catch (...) {
          hold.lock();
          --blocks_;
          throw;
        }
      }
    }
    const size_t take = std::min(size, blockSize_ - current_.size());
    current_.insert(current_.end(), data, data + take);
    data += take;
    size -= take;
    if (current_.size() == blockSize_) {
      std::unique_lock<std::mutex> hold(lock_);
      if (failed_) return false;
      HandOverLocked();
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  return !failed_;
}

bool BlockWriter::Finish() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!current_.empty()) HandOverLocked();
  changed_.wait(hold, [this] { return full_.empty() && !writing_; });
  const bool ok = !failed_;
  write_ = nullptr;
  failed_ = false;
  // A block left to the producer by a failure goes back for the next stream.
  if (current_.capacity() != 0) {
    current_.clear();
    free_.push_back(std::move(current_));
    current_ = std::vector<char>();
  }
  return ok;
}

void BlockWriter::HandOverLocked() {
  full_.push_back(std::move(current_));
  current_ = std::vector<char>();
  changed_.notify_all();
}

void BlockWriter::Main() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return quit_ || !full_.empty(); });
    if (full_.empty()) return;  // quit, with nothing left to write
    std::vector<char> block = std::move(full_.front());
    full_.pop_front();
    writing_ = true;
    const bool skip = failed_;
    hold.unlock();
    // After a failure the rest of the stream is dropped, not written.
    const bool ok = skip || write_(block.data(), block.size());
    block.clear();
    hold.lock();
    writing_ = false;
    if (!ok) failed_ = true;
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace core
