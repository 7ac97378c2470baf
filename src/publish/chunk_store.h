// Release format 2's chunk store on the disk (chunks/<sha256>.zst beside
// the manifests, see core/release_manifest.h): a file cut into chunks and
// the chunks the store lacks packed and written, a file's chunks checked.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/release_manifest.h"
#include "publish/release_folder.h"

namespace publish {

// The chunks of the release being published, each once: its size and
// packed size, for the files that hold it again and for the counts.
struct ChunkLedger {
  struct Entry {
    uint32_t size = 0;
    uint32_t packedSize = 0;
  };
  std::unordered_map<std::string, Entry> chunks;
};

// What becomes of the chunks the store lacks once packed: written, or only
// measured (a draft of a release, which must leave the folder as it is).
enum class NewChunks { kWrite, kMeasure };

// Cuts the file at `source` into chunks, read in blocks and never whole, so
// a file of any size takes bounded memory; packs each chunk neither the
// ledger nor the store holds (a stored chunk that does not unpack to the
// SHA-256 its name says is not held) at zstd `level`, on a few threads, and
// (kWrite) writes it under a temporary name, flushed and renamed into place.
// Fills the file's size, digests and chunks, and counts the chunks new to
// the ledger (kMeasure: as if written).
bool AddChunkedFile(const std::string& source, const std::string& outFolder, int level, NewChunks newChunks,
                    ChunkLedger* ledger, PublishCounts* counts, core::ReleaseFile* file, Problems* problems);

// Checks that every chunk of the file is in the store with its packed size
// and unpacks to its size and digest, and that together they are the file
// its digests name.
void VerifyChunkedFile(const std::string& outFolder, const core::ReleaseFile& file, Problems* problems);

// The temporary name a chunk has until it is whole: prune may remove those
// an interrupted publish left.
bool IsTemporaryName(const std::string& name);

}  // namespace publish
