// A downloaded chunk made into its bytes: one zstd frame, unpacked into a
// buffer of exactly the size the signed manifest names and checked against
// its SHA-256. What a server sends is never trusted: more output than the
// size, trailing bytes or another
// digest all refuse the chunk, and memory stays bounded by the chunk size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace core {

class ChunkUnpacker {
 public:
  ChunkUnpacker();
  ~ChunkUnpacker();
  ChunkUnpacker(const ChunkUnpacker&) = delete;
  ChunkUnpacker& operator=(const ChunkUnpacker&) = delete;

  // True when `packed` is one zstd frame of exactly `size` bytes whose
  // SHA-256 is `sha256` (lower-case hex); *out then holds them.
  bool Unpack(const uint8_t* packed, size_t packedSize, uint32_t size, const std::string& sha256,
              std::vector<uint8_t>* out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// True when `packed` is one zstd frame whose header names its size, at most
// maxSize bytes (a packed manifest), packed against `prefix` (an earlier
// manifest) when that is not empty; *out then holds what it unpacks to.
bool UnpackSizedFrame(const uint8_t* packed, size_t packedSize, size_t maxSize, std::string* out,
                      const std::string& prefix = {});

}  // namespace core
