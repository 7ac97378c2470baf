#include "core/chunk_unpack.h"
#include "core/release_signature.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data) {
  Bytes packed(ZSTD_compressBound(data.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
  return packed;
}

Bytes Sample(size_t size, uint8_t seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31 + seed) % 251);
  return data;
}

TEST(ChunkUnpack, TakesOnlyOneFrameOfTheNamedSizeAndDigest) {
  const Bytes chunk = Sample(100000, 7);
  const Bytes other = Sample(100000, 8);
  const std::string digest = core::Sha256Hex(chunk.data(), chunk.size());
  Bytes twoFrames = Pack(chunk);
  const Bytes second = Pack(Bytes{1});
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  Bytes trailing = Pack(chunk);
  trailing.push_back(0);
  Bytes cut = Pack(chunk);
  cut.pop_back();
  const Bytes longer = Pack(Sample(100001, 7));

  const struct {
    const char* name;
    Bytes packed;
    uint32_t size;
    bool accepted;
  } cases[] = {
      {"the chunk", Pack(chunk), 100000, true},
      {"another chunk's bytes", Pack(other), 100000, false},
      {"a second frame after it", twoFrames, 100000, false},
      {"a byte after it", trailing, 100000, false},
      {"cut short", cut, 100000, false},
      {"one byte more than the size", longer, 100000, false},
      {"a smaller size named", Pack(chunk), 99999, false},
      {"not zstd", chunk, 100000, false},
      {"nothing", Bytes(), 100000, false},
  };
  core::ChunkUnpacker unpacker;
  for (const auto& test : cases) {
    Bytes out;
    EXPECT_EQ(unpacker.Unpack(test.packed.data(), test.packed.size(), test.size, digest, &out), test.accepted)
        << test.name;
    if (test.accepted) {
      EXPECT_EQ(out, chunk) << test.name;
    }
  }
}

}  // namespace
