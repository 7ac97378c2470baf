/*
 * Splits a file's bytes into content-defined chunks, stores each distinct chunk as a zstd file
 * named by its SHA-256, and checks stored chunks against a manifest. AddChunkedFile reads the
 * source in blocks, cuts it and passes each chunk to a ChunkAdder, which consults the ledger, then
 * the output folder, and batches the rest for PackAll. The ledger and counts belong to the caller,
 * so chunks met in an earlier file can be shared by later ones. VerifyChunkedFile goes the other
 * way: it unpacks a file's chunks in order and digests the joined bytes. Failures are reported as
 * lines in the caller's problem list.
 */
#include "publish/chunk_store.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/content_chunker.h"
#include "core/md5.h"
#include "core/release_signature.h"
#include "publish/key_files.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kReadBlock = 1 << 20;
// New chunks wait for the workers in batches of this many bytes: enough to
// keep every thread busy, few enough to bound the memory.
constexpr size_t kBatchBytes = 32 << 20;
constexpr char kTemporarySuffix[] = ".partial";  // WriteReplacing's

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen needs no special
// case here.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file's SHA-256 and MD5, fed in blocks.
class FileDigests {
 public:
  FileDigests() {
    crypto_hash_sha256_init(&sha256_);
    Md5Init(&md5_);
  }
  void Update(const uint8_t* data, size_t size) {
    crypto_hash_sha256_update(&sha256_, data, size);
    Md5Update(&md5_, data, size);
  }
  // Ends both digests, so it is called once, after the last Update.
  void Final(std::string* sha256, std::string* md5) {
    uint8_t digest[crypto_hash_sha256_BYTES], md5Digest[kMd5DigestSize];
    crypto_hash_sha256_final(&sha256_, digest);
    Md5Final(md5Digest, &md5_);
    *sha256 = core::LowerHex(digest, sizeof digest);
    *md5 = core::LowerHex(md5Digest, sizeof md5Digest);
  }

 private:
  crypto_hash_sha256_state sha256_;
  Md5Context md5_;
};

// `data` is the chunk's own copy of its bytes; `packed` stays empty until PackAll fills it, and is
// empty again if packing failed.
struct NewChunk {
  std::string sha256;
  Bytes data;
  Bytes packed;
};

// Packs the chunks on a small pool of threads, one zstd context each; the
// chunks are independent frames.
bool PackAll(std::vector<NewChunk>* batch, int level) {
  // The shared counter gives each index to exactly one thread, so the workers write to different
  // chunks without a lock.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    for (size_t i = next++; i < batch->size(); i = next++) {
      NewChunk& chunk = (*batch)[i];
      // ZSTD_compressBound is the worst case, so the output always has room; the buffer is cut to
      // the real size below.
      chunk.packed.resize(ZSTD_compressBound(chunk.data.size()));
      const size_t size = context == nullptr ? 0
                                             : ZSTD_compressCCtx(context, chunk.packed.data(), chunk.packed.size(),
                                                                 chunk.data.data(), chunk.data.size(), level);
      if (context == nullptr || ZSTD_isError(size)) failed = true;
      // Once any chunk has failed, the ones finished afterwards are emptied too, and Flush skips
      // empty ones.
      chunk.packed.resize(failed ? 0 : size);
    }
    ZSTD_freeCCtx(context);
  };
  // hardware_concurrency may return 0, hence the floor of 1. The calling thread works as well: 8
  // cores and 3 chunks give 3 threads, of which 2 are helpers.
  const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), batch->size());
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  return !failed;
}

// How packed bytes compare with the chunk they should hold.
enum class Unpacked {
  kRight,
  kNotItsSize,  // not one zstd frame of the chunk's size
  kOtherBytes,  // the size, but not the SHA-256 the chunk's name says
};

Unpacked UnpackChunk(const Bytes& packed, uint32_t size, const std::string& sha256, Bytes* data) {
  data->resize(size);
  // The size in the frame header is compared before anything is unpacked. zstd reports an unknown
  // size or a bad header as huge 64-bit values, which can't equal a 32-bit size.
  if (ZSTD_getFrameContentSize(packed.data(), packed.size()) != size ||
      ZSTD_decompress(data->data(), data->size(), packed.data(), packed.size()) != size)
    return Unpacked::kNotItsSize;
  return core::Sha256Hex(data->data(), data->size()) == sha256 ? Unpacked::kRight : Unpacked::kOtherBytes;
}

// A chunk some release wrote already, reused only when it unpacks to the
// bytes its name says: a damaged one is written anew. Each publish thus
// reads and digests the stored chunks once more, about as much work as
// cutting and digesting the game files, and a small part of packing them.
bool StoreHolds(const fs::path& path, uint32_t size, const std::string& sha256, uint32_t* packedSize,
                Bytes* packed, Bytes* data) {
  std::error_code error;
  const uintmax_t fileSize = fs::file_size(path, error);
  // The size limit comes before the read, so an oversized file is never loaded into memory.
  if (error || fileSize == 0 || fileSize > core::MaxPackedChunkSize(size)) return false;
  if (!core::ReadWholeFile(path.string(), packed) || UnpackChunk(*packed, size, sha256, data) != Unpacked::kRight)
    return false;
  *packedSize = static_cast<uint32_t>(packed->size());
  return true;
}

// Takes one source file's chunks in order. Chunks still in the batch are written only by Flush, so
// the owner must call it after the last Add.
class ChunkAdder {
 public:
  ChunkAdder(const fs::path& outFolder, int level, NewChunks newChunks, ChunkLedger* ledger, PublishCounts* counts,
             Problems* problems)
      : outFolder_(outFolder),
        level_(level),
        newChunks_(newChunks),
        ledger_(ledger),
        counts_(counts),
        problems_(problems) {}

  void Add(const std::string& path, uint64_t offset, const uint8_t* data, uint32_t size,
           std::vector<core::FileChunk>* chunks) {
    core::FileChunk chunk{offset, size, core::Sha256Hex(data, size), 0};
    // The entry starts with packed size 0, filled in by StoreHolds or later by Flush. A repeated
    // digest is not added again, but its occurrence is still listed in the file's chunks.
    const auto [entry, added] = ledger_->chunks.emplace(chunk.sha256, ChunkLedger::Entry{size, 0});
    chunks->push_back(std::move(chunk));
    if (!added) return;
    if (StoreHolds(outFolder_ / core::ChunkName(entry->first), size, entry->first, &entry->second.packedSize,
                   &stored_, &storedData_)) {
      ++counts_->reused;
      counts_->reusedBytes += size;
      return;
    }
    // The bytes are copied because the caller drops them from its buffer before the batch is
    // packed.
    batch_.push_back({entry->first, Bytes(data, data + size), {}});
    batchBytes_ += size;
    if (batchBytes_ >= kBatchBytes) Flush(path);
  }

  // Packs and writes the chunks waiting.
  void Flush(const std::string& path) {
    if (!batch_.empty() && !PackAll(&batch_, level_)) problems_->push_back(path + ": zstd cannot pack a chunk");
    for (const NewChunk& chunk : batch_) {
      if (chunk.packed.empty()) continue;
      const fs::path target = outFolder_ / core::ChunkName(chunk.sha256);
      // Without kWrite the chunk is still packed, counted and given its packed size; only the disk
      // write is left out.
      if (newChunks_ == NewChunks::kWrite && !WriteReplacing(target.string(), chunk.packed.data(), chunk.packed.size())) {
        problems_->push_back(path + ": cannot write " + target.string());
        continue;
      }
      ledger_->chunks[chunk.sha256].packedSize = static_cast<uint32_t>(chunk.packed.size());
      ++counts_->written;
      counts_->writtenBytes += chunk.data.size();
      counts_->writtenPackedBytes += chunk.packed.size();
    }
    batch_.clear();
    batchBytes_ = 0;
  }

 private:
  const fs::path outFolder_;
  const int level_;
  const NewChunks newChunks_;
  ChunkLedger* ledger_;
  PublishCounts* counts_;
  Problems* problems_;
  std::vector<NewChunk> batch_;
  size_t batchBytes_ = 0;
  Bytes stored_, storedData_;  // a stored chunk being checked, packed and unpacked
};

}  // namespace

bool AddChunkedFile(const std::string& source, const std::string& outFolder, int level, NewChunks newChunks,
                    ChunkLedger* ledger, PublishCounts* counts, core::ReleaseFile* file, Problems* problems) {
  const File in(std::fopen(source.c_str(), "rb"));
  if (!in) {
    problems->push_back(file->path + ": cannot be read");
    return false;
  }
  // The list may already hold problems of other files, so success is judged by whether it grew.
  const size_t problemsBefore = problems->size();
  ChunkAdder adder(outFolder, level, newChunks, ledger, counts, problems);
  core::ContentChunker chunker;
  FileDigests digests;
  Bytes block(kReadBlock), pending;  // pending: the bytes since the last cut
  std::vector<uint64_t> cuts;
  uint64_t pendingOffset = 0;
  for (bool end = false; !end;) {
    const size_t read = std::fread(block.data(), 1, block.size(), in.get());
    // A short read means the end or an error; ferror tells them apart after the loop. A file of
    // exactly 1 MiB takes a second read of 0 bytes, which then lets Finish close the last chunk.
    end = read < block.size();
    digests.Update(block.data(), read);
    pending.insert(pending.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(read));
    cuts.clear();
    chunker.Feed(block.data(), read, &cuts);
    if (end) chunker.Finish(&cuts);
    size_t used = 0;
    for (uint64_t cut : cuts) {
      // Cuts are offsets in the whole file, while `used` counts within `pending`. With cuts at
      // 300000 and 700000 in a first block of 1048576 bytes, the chunks are 300000 and 400000
      // bytes, and 348576 bytes stay pending for the next round.
      const auto size = static_cast<uint32_t>(cut - pendingOffset);
      adder.Add(file->path, pendingOffset, pending.data() + used, size, &file->chunks);
      used += size;
      pendingOffset = cut;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
  if (std::ferror(in.get())) problems->push_back(file->path + ": cannot be read");
  adder.Flush(file->path);
  if (problems->size() != problemsBefore) return false;
  file->size = pendingOffset;
  digests.Final(&file->sha256, &file->md5);
  // Packed sizes are copied only now, since a batched chunk has none in the ledger until the final
  // Flush.
  for (core::FileChunk& chunk : file->chunks) chunk.packedSize = ledger->chunks[chunk.sha256].packedSize;
  return true;
}

// Stops at the first bad chunk, as the whole-file digests would mean nothing without it. Those
// digests also catch sound chunks listed in the wrong order.
void VerifyChunkedFile(const std::string& outFolder, const core::ReleaseFile& file, Problems* problems) {
  FileDigests digests;
  Bytes packed, data;
  std::string held;  // the digest of the chunk in `data`: a chunk repeated is checked once
  for (const core::FileChunk& chunk : file.chunks) {
    if (chunk.sha256 != held) {
      const std::string name = core::ChunkName(chunk.sha256);
      const std::string where = file.path + " (" + name + "): ";
      held.clear();
      if (!core::ReadWholeFile((fs::path(outFolder) / name).string(), &packed)) {
        problems->push_back(where + "missing");
        return;
      }
      if (packed.size() != chunk.packedSize) {
        problems->push_back(where + "not of the packed size the manifest names");
        return;
      }
      const Unpacked unpacked = UnpackChunk(packed, chunk.size, chunk.sha256, &data);
      if (unpacked == Unpacked::kNotItsSize) {
        problems->push_back(where + "does not unpack to its size");
        return;
      }
      if (unpacked == Unpacked::kOtherBytes) {
        problems->push_back(where + "unpacks to other bytes than its name says");
        return;
      }
      held = chunk.sha256;
    }
    // Runs for a repeated chunk too: `data` still holds its checked bytes, and the file contains
    // them again.
    digests.Update(data.data(), data.size());
  }
  std::string sha256, md5;
  digests.Final(&sha256, &md5);
  if (sha256 != file.sha256 || md5 != file.md5)
    problems->push_back(file.path + ": its chunks are other bytes than the manifest names");
}

bool IsTemporaryName(const std::string& name) {
  const size_t suffix = sizeof kTemporarySuffix - 1;
  // Something must precede the suffix: "a.partial" matches, ".partial" alone does not.
  return name.size() > suffix && name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

}  // namespace publish
