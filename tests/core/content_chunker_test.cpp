/*
 * Cuts sample data into chunks by content and checks where the cuts fall. ContentChunker takes a
 * stream through Feed in blocks of any size and appends the end offset of each chunk; Finish adds
 * the last one and resets it for the next stream. The tests hold the cuts to known values and to
 * the size limits, ask for the same cuts however the data is split into calls, and compare chunk
 * digests to see how far a local change spreads.
 */
#include "core/content_chunker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/release_signature.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Cuts = std::vector<uint64_t>;
using testing_support::GameLikeData;
using testing_support::SampleData;
using testing_support::SampleKind;

// Smallest, average and largest chunk size; small enough that 1 MiB of data gives many chunks.
constexpr core::ChunkSizes kSmall = {1024, 4096, 16384};

// Cuts are offsets from the start of the data, not sizes. Feed may report none or several for one
// block, and the end of the data is reported by Finish, so leaving that call out would lose the
// last chunk.
Cuts CutInBlocks(const Bytes& data, size_t block, const core::ChunkSizes& sizes) {
  core::ContentChunker chunker(sizes);
  Cuts cuts;
  for (size_t at = 0; at < data.size(); at += block)
    chunker.Feed(data.data() + at, std::min(block, data.size() - at), &cuts);
  chunker.Finish(&cuts);
  return cuts;
}

// A block one byte larger than the data makes a single Feed call of it, or none for empty data.
Cuts CutWhole(const Bytes& data, const core::ChunkSizes& sizes) { return CutInBlocks(data, data.size() + 1, sizes); }

// The digests of the chunks the cuts make.
std::vector<std::string> Chunks(const Bytes& data, const Cuts& cuts) {
  // A chunk runs from the previous cut up to its own: cuts 77155 and 125831 give chunks of 77155
  // and 48676 bytes. The last cut is the data's size, so no bytes are left over.
  std::vector<std::string> chunks;
  uint64_t from = 0;
  for (uint64_t cut : cuts) {
    chunks.push_back(core::Sha256Hex(data.data() + from, cut - from));
    from = cut;
  }
  return chunks;
}

// Cuts made once are found again by every later publisher: the gear table
// and the tests are fixed, so these answers never change.
TEST(ContentChunker, KnownCuts) {
  // The numbers below also depend on GameLikeData with this size and seed, so a change to the
  // generator moves them although the chunker is the same.
  const Bytes data = GameLikeData(1 << 20, 7);
  const Cuts cuts = CutWhole(data, core::kReleaseChunkSizes);
  // Stops the test before begin() + 4 could run past the end.
  ASSERT_GE(cuts.size(), 4u);
  EXPECT_EQ(Cuts(cuts.begin(), cuts.begin() + 4), (Cuts{77155, 125831, 169573, 255240}));
  EXPECT_EQ(cuts.size(), 18u);
  EXPECT_EQ(cuts.back(), data.size());
  EXPECT_EQ(CutWhole(data, core::kReleaseChunkSizes), cuts);
}

TEST(ContentChunker, EveryChunkWithinTheSizes) {
  const struct {
    const char* name;
    Bytes data;
    core::ChunkSizes sizes;
  } cases[] = {
      {"game-like", GameLikeData(4 << 20, 1), core::kReleaseChunkSizes},
      {"random", SampleData(SampleKind::kRandom, 4 << 20, 2), core::kReleaseChunkSizes},
      {"zeros: every cut at the largest size", Bytes(4 << 20, 0), core::kReleaseChunkSizes},
      {"runs", SampleData(SampleKind::kRuns, 1 << 20, 3), kSmall},
      {"text", SampleData(SampleKind::kText, 1 << 20, 4), kSmall},
      {"shorter than the smallest chunk", Bytes(1000, 5), kSmall},
      {"the smallest sizes", SampleData(SampleKind::kRandom, 1 << 16, 5), core::ChunkSizes{64, 128, 256}},
  };
  for (const auto& c : cases) {
    const Cuts cuts = CutWhole(c.data, c.sizes);
    ASSERT_FALSE(cuts.empty()) << c.name;
    EXPECT_EQ(cuts.back(), c.data.size()) << c.name;
    uint64_t from = 0, total = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      const uint64_t size = cuts[i] - from;
      // The last chunk is whatever remains and may be smaller: the 1000-byte row is one chunk
      // below the minimum of 1024.
      if (i + 1 < cuts.size()) {
        EXPECT_GT(size, c.sizes.min) << c.name << " chunk " << i;
      }
      EXPECT_LE(size, c.sizes.max) << c.name << " chunk " << i;
      EXPECT_GT(size, 0u) << c.name;
      total += size;
      from = cuts[i];
    }
    // Normalized chunking keeps the average near the one asked for.
    if (c.data.size() >= 16 * c.sizes.average && c.data[0] != 0) {
      // Short data is left out because a few chunks give no useful average; kSmall needs at least
      // 65536 bytes. So is data that begins with a zero byte, as the zeros row does, where each
      // cut waits for the largest size. For an average of 4096 the bounds are 2048 and 8192.
      const double average = static_cast<double>(total) / cuts.size();
      EXPECT_GT(average, 0.5 * c.sizes.average) << c.name;
      EXPECT_LT(average, 2.0 * c.sizes.average) << c.name;
    }
  }
  // Empty data gives no cuts at all, not one at offset 0.
  EXPECT_EQ(CutWhole(Bytes(), kSmall), Cuts());
}

TEST(ContentChunker, BlocksOfAnySizeCutAsOneBuffer) {
  const Bytes data = GameLikeData(3 << 20, 11);
  for (const core::ChunkSizes& sizes : {core::kReleaseChunkSizes, kSmall}) {
    const Cuts whole = CutWhole(data, sizes);
    // Small blocks make the chunker carry its state across many calls. Blocks of 65537 are larger
    // than kSmall's largest chunk, 16384, so one call has to report several cuts.
    for (size_t block : {size_t{1}, size_t{63}, size_t{64}, size_t{4093}, size_t{65537}, size_t{1} << 20})
      EXPECT_EQ(CutInBlocks(data, block, sizes), whole) << "blocks of " << block << ", average " << sizes.average;
  }
  // Finish starts a new stream: the same data cuts the same again.
  core::ContentChunker chunker(kSmall);
  // The second run is equal only if Finish also sets the offset back to 0.
  Cuts first, second;
  chunker.Feed(data.data(), 100000, &first);
  chunker.Finish(&first);
  chunker.Feed(data.data(), 100000, &second);
  chunker.Finish(&second);
  EXPECT_EQ(first, second);
}

// Bytes inserted or changed near the start change the chunks around them:
// from the next cut or two on, every chunk is one the old data held.
TEST(ContentChunker, AChangeTouchesOnlyTheChunksAroundIt) {
  const Bytes old = GameLikeData(16 << 20, 21);
  const Bytes text = SampleData(SampleKind::kText, 3000, 22);
  // Each variant differs at offset 100000 by 3000 bytes: one grows by them, one shrinks, and one
  // keeps its length.
  Bytes inserted = old, removed = old, changed = old;
  inserted.insert(inserted.begin() + 100000, text.begin(), text.end());
  removed.erase(removed.begin() + 100000, removed.begin() + 103000);
  std::copy(text.begin(), text.end(), changed.begin() + 100000);
  const auto oldChunks = Chunks(old, CutWhole(old, core::kReleaseChunkSizes));
  // Digests are compared instead of offsets, because an insertion shifts every later cut by 3000
  // although the chunks themselves are the same.
  const std::set<std::string> held(oldChunks.begin(), oldChunks.end());
  for (const auto& [name, data] : {std::pair<const char*, const Bytes&>{"inserted", inserted},
                                   {"removed", removed}, {"changed", changed}}) {
    const auto chunks = Chunks(data, CutWhole(data, core::kReleaseChunkSizes));
    std::vector<size_t> changedChunks;
    for (size_t i = 0; i < chunks.size(); ++i)
      if (held.count(chunks[i]) == 0) changedChunks.push_back(i);
    ASSERT_FALSE(changedChunks.empty()) << name;
    EXPECT_LE(changedChunks.size(), 2u) << name;
    // With at most two new chunks, this also asks that they are neighbours, so the change has not
    // surfaced somewhere else.
    EXPECT_LE(changedChunks.back() - changedChunks.front(), 1u) << name;
    // And the old chunks lost are as few: all the others are still there.
    const std::set<std::string> now(chunks.begin(), chunks.end());
    size_t lost = 0;
    // The comparison adds 1 for each old chunk that is gone and 0 otherwise.
    for (const std::string& chunk : oldChunks) lost += now.count(chunk) == 0;
    EXPECT_LE(lost, 2u) << name;
  }
}

}  // namespace
