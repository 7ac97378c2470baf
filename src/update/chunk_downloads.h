// The chunks of an update fetched over several connections at once: one
// thread drives every transfer through a libcurl multi handle (HTTP/2
// streams share a connection where the server offers it). Each body is held
// to the packed size the signed manifest names and handed on whole; the
// caller unpacks and checks it elsewhere and confirms or rejects it. The
// transfers are spread over the healthy mirrors (core/mirror_choice.h); a
// transfer that fails, or keeps below its share of the minimum speed, is
// asked of another mirror (after a wait once every mirror has failed it),
// and its mirror is asked no more while others serve. The movie's pause and
// bandwidth limit, the proxy, the transfer limits and the download deadline
// hold as for every download; the run ends too slow once every mirror is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/update_engine.h"

namespace update {

// Bytes of chunks held in memory (in transfer, waiting, being unpacked): a
// transfer starts only when its chunk fits. Any thread.
class ByteBudget {
 public:
  explicit ByteBudget(uint64_t bytes) : left_(bytes) {}
  bool TryTake(uint64_t bytes);
  void Give(uint64_t bytes) { left_ += bytes; }

 private:
  std::atomic<uint64_t> left_;
};

struct ChunkToFetch {
  std::string name;  // relative to the manifest: "chunks/<sha256>.zst"
  uint32_t packedSize = 0;
  uint32_t size = 0;  // unpacked: what the caller's memory for it needs too
};

class ChunkDownloads {
 public:
  // Called on the download thread with a body of exactly the packed size;
  // the caller later calls Confirm or Reject with the same index.
  using Deliver = std::function<void(size_t chunk, std::vector<uint8_t> packed)>;

  ChunkDownloads(const UpdateSettings& settings, std::vector<std::string> baseUrls);
  ~ChunkDownloads();
  ChunkDownloads(const ChunkDownloads&) = delete;
  ChunkDownloads& operator=(const ChunkDownloads&) = delete;

  // Fetches every chunk until each is confirmed; the failure that ended it
  // otherwise (kCancelled once `keepGoing`, asked a few times a second,
  // says no). `downloaded` counts the packed bytes received, those of failed
  // tries taken back.
  UpdateFailure Run(const std::vector<ChunkToFetch>& chunks, ByteBudget& budget, const Deliver& deliver,
                    const std::function<bool()>& keepGoing, std::atomic<uint64_t>& downloaded,
                    std::string* detail);

  // Any thread: the delivered bytes were the chunk, or were not (it is then
  // asked again). The caller gives its budget back itself.
  void Confirm(size_t chunk);
  void Reject(size_t chunk);

  // Any thread: ends Run's wait for its sockets.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Milliseconds of a steady clock, for waits, limits and speeds.
uint64_t NowMs();

// The mirror bases of manifest URLs: each up to and with its last '/'.
std::vector<std::string> BaseUrlsOf(const std::vector<std::string>& manifestUrls);

}  // namespace update
