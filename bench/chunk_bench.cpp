// The chunk sizes and zstd level of release format 2, measured on a
// game-like pack of 200 MiB (mixed structured assets and incompressible
// blocks) and three updates of it. For each candidate size it prints what
// an update downloads: the packed bytes of the chunks the old release does
// not hold plus the new manifest (as it is, and zstd-packed). scripts/bench.sh sets these against casync
// and `xdelta3 -9` on the same files, written here to DIR.
// Usage: chunk_bench DIR [MIB]
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/content_chunker.h"
#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::SampleData;
using testing_support::SampleKind;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteFile(const std::string& path, const Bytes& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const bool written = file && std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return file && std::fclose(file) == 0 && written;
}

// An asset of the pack's kinds, new content.
Bytes NewAsset(size_t size, uint32_t seed) {
  static const SampleKind kinds[] = {SampleKind::kText, SampleKind::kRecords, SampleKind::kImage, SampleKind::kRandom};
  return SampleData(kinds[seed % 4], size, seed);
}

struct Scenario {
  const char* name;
  Bytes data;
};

std::vector<Scenario> Updates(const Bytes& old) {
  std::vector<Scenario> updates;
  Bytes inPlace = old;  // 24 assets of 4 to 64 KiB changed, their sizes kept
  for (uint32_t i = 0; i < 24; ++i) {
    const Bytes asset = NewAsset(4096 + (i * 7919) % 61440, 100 + i);
    std::copy(asset.begin(), asset.end(), inPlace.begin() + (old.size() / 25) * (i + 1) + i * 4099);
  }
  updates.push_back({"in_place", std::move(inPlace)});

  Bytes inserted = old;  // 3000 bytes of text inserted near the start
  const Bytes text = SampleData(SampleKind::kText, 3000, 200);
  inserted.insert(inserted.begin() + (1 << 20) + 123, text.begin(), text.end());
  updates.push_back({"insert_start", std::move(inserted)});

  Bytes grown;  // 8 assets replaced by larger ones: everything after them moves
  size_t from = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const size_t at = (old.size() / 9) * (i + 1), size = 8192 + i * 5000;
    grown.insert(grown.end(), old.begin() + from, old.begin() + at);
    const Bytes asset = NewAsset(size + size / 2, 300 + i);
    grown.insert(grown.end(), asset.begin(), asset.end());
    from = at + size;
  }
  grown.insert(grown.end(), old.begin() + from, old.end());
  updates.push_back({"grown", std::move(grown)});
  return updates;
}

struct Chunked {
  std::vector<core::FileChunk> chunks;
  double seconds = 0;
};

// Cuts the data as the publisher does, in blocks of 1 MiB.
Chunked Cut(const Bytes& data, const core::ChunkSizes& sizes) {
  Chunked result;
  const auto start = std::chrono::steady_clock::now();
  core::ContentChunker chunker(sizes);
  std::vector<uint64_t> cuts;
  for (size_t at = 0; at < data.size(); at += 1 << 20)
    chunker.Feed(data.data() + at, std::min<size_t>(1 << 20, data.size() - at), &cuts);
  chunker.Finish(&cuts);
  result.seconds = Seconds(start);
  uint64_t offset = 0;
  for (uint64_t cut : cuts) {
    core::FileChunk chunk;
    chunk.offset = offset;
    chunk.size = static_cast<uint32_t>(cut - offset);
    chunk.sha256 = core::Sha256Hex(data.data() + offset, chunk.size);
    chunk.packedSize = chunk.size;  // its digits' count, for the manifest's size
    result.chunks.push_back(chunk);
    offset = cut;
  }
  return result;
}

size_t Packed(ZSTD_CCtx* context, const uint8_t* data, size_t size, int level) {
  Bytes packed(ZSTD_compressBound(size));
  return ZSTD_compressCCtx(context, packed.data(), packed.size(), data, size, level);
}

// The manifest's text and its size packed (served compressed, as HTTP may).
std::string ManifestText(const std::vector<core::FileChunk>& chunks, uint64_t size) {
  core::ReleaseManifest manifest;
  manifest.format = core::kChunkedManifestFormat;
  manifest.version = 2;
  manifest.run = "game.exe";
  core::ReleaseFile file;
  file.path = "data/pack.bin";
  file.size = size;
  file.sha256 = std::string(64, '0');
  file.md5 = std::string(32, '0');
  file.chunks = chunks;
  manifest.files.push_back(file);
  return core::FormatReleaseManifest(manifest);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chunk_bench DIR [MIB]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t size = (argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 200) << 20;
  const Bytes old = testing_support::GameLikeData(size, 2025);
  const std::vector<Scenario> updates = Updates(old);
  if (!WriteFile(dir + "/old.bin", old)) return 1;
  for (const Scenario& update : updates)
    if (!WriteFile(dir + "/" + update.name + ".bin", update.data)) return 1;
  std::printf("scenarios");
  for (const Scenario& update : updates) std::printf(" %s", update.name);
  std::printf("\n");

  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_DCtx* decompress = ZSTD_createDCtx();
  const int levels[] = {3, 15, 19};
  for (uint32_t average : {16u, 32u, 64u, 128u, 256u}) {
    const core::ChunkSizes sizes = {average * 256, average * 1024, average * 4096};
    const Chunked before = Cut(old, sizes);
    std::set<std::string> held;
    for (const core::FileChunk& chunk : before.chunks) held.insert(chunk.sha256);
    // A first install: every chunk unpacked once (level 19 packs alike).
    size_t installPacked = 0;
    double unpackSeconds = 0;
    Bytes packed, unpacked(sizes.max);
    for (const core::FileChunk& chunk : before.chunks) {
      packed.resize(ZSTD_compressBound(chunk.size));
      packed.resize(ZSTD_compressCCtx(context, packed.data(), packed.size(), old.data() + chunk.offset, chunk.size, 3));
      installPacked += packed.size();
      const auto start = std::chrono::steady_clock::now();
      if (ZSTD_decompressDCtx(decompress, unpacked.data(), unpacked.size(), packed.data(), packed.size()) != chunk.size)
        return 1;
      unpackSeconds += Seconds(start);
    }
    std::printf("chunks avg_kib %u count %zu cut_mbps %.0f unpack_mbps %.0f install_packed_l3 %zu manifest %zu\n",
                average, before.chunks.size(), size / before.seconds / 1e6, size / unpackSeconds / 1e6, installPacked,
                ManifestText(before.chunks, size).size());
    for (const Scenario& update : updates) {
      const Chunked after = Cut(update.data, sizes);
      std::set<std::string> added;
      size_t addedBytes = 0, download[3] = {0, 0, 0};
      for (const core::FileChunk& chunk : after.chunks) {
        if (held.count(chunk.sha256) || !added.insert(chunk.sha256).second) continue;
        addedBytes += chunk.size;
        for (int i = 0; i < 3; ++i) download[i] += Packed(context, update.data.data() + chunk.offset, chunk.size, levels[i]);
      }
      const std::string manifest = ManifestText(after.chunks, update.data.size());
      const size_t manifestPacked =
          Packed(context, reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size(), 19);
      for (int i = 0; i < 3; ++i)
        std::printf("update %s avg_kib %u level %d new_chunks %zu new_bytes %zu chunks_packed %zu manifest %zu "
                    "manifest_packed %zu\n",
                    update.name, average, levels[i], added.size(), addedBytes, download[i], manifest.size(),
                    manifestPacked);
    }
    std::fflush(stdout);
  }

  // The level: 32 MiB of the pack in 64 KiB chunks.
  const Chunked sample = Cut(Bytes(old.begin(), old.begin() + (32 << 20)), core::ChunkSizes{16384, 65536, 262144});
  for (int level : {3, 9, 15, 19, 22}) {
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const core::FileChunk& chunk : sample.chunks) total += Packed(context, old.data() + chunk.offset, chunk.size, level);
    std::printf("level %d packed %zu of %d pack_mbps %.1f\n", level, total, 32 << 20, (32 << 20) / Seconds(start) / 1e6);
    std::fflush(stdout);
  }
  ZSTD_freeCCtx(context);
  ZSTD_freeDCtx(decompress);
  return 0;
}
