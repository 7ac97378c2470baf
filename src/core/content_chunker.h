// Cuts a stream of bytes into content-defined chunks, as FastCDC does: a
// gear hash of the last 64 bytes decides each cut, with normalized chunking
// (a harder test below the average size, an easier one above it) to keep
// the sizes close to the average. A cut depends only on the 64 bytes before
// it and the distance from the cut before, so bytes inserted or changed in
// a file move the cuts near them only: every chunk after the next cut or
// two is the same as before and need not be downloaded again.
// Streaming: fed blocks of any size, it finds the same cuts as in one
// buffer, holding none of the bytes, so a file of any size is cut in
// bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

struct ChunkSizes {
  uint32_t min = 0;      // every chunk but a stream's last holds more; at least 64
  uint32_t average = 0;  // a power of two between min and max
  uint32_t max = 0;      // no chunk holds more; at most kMaxChunkSize
};

// The release format's sizes, chosen by measurement (bench/chunk_bench.cpp,
// docs/benchmarks.md, "The chunk size"): 16 to 256 KiB, 64 KiB on average.
inline constexpr ChunkSizes kReleaseChunkSizes = {16 * 1024, 64 * 1024, 256 * 1024};

class ContentChunker {
 public:
  explicit ContentChunker(const ChunkSizes& sizes = kReleaseChunkSizes);

  // Reads the next bytes of the stream; appends to *cuts the stream offset
  // where each chunk that ends within them ends.
  void Feed(const uint8_t* data, size_t size, std::vector<uint64_t>* cuts);

  // The end of the stream: appends its offset if bytes follow the last cut,
  // and starts a new stream.
  void Finish(std::vector<uint64_t>* cuts);

 private:
  void Cut(std::vector<uint64_t>* cuts);

  ChunkSizes sizes_;
  uint64_t smallMask_;  // the test below the average size
  uint64_t largeMask_;  // and at or above it
  uint64_t chunkStart_ = 0;  // the stream offset of the current chunk
  uint32_t length_ = 0;      // its bytes read so far
  uint64_t hash_ = 0;
};

}  // namespace core
