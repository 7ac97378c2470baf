// What bringing a game folder from its installed release to a chunked
// (format 2) one takes: which files must be staged, and for every distinct
// chunk of them where its bytes go and where else than the network they may
// already lie. Pure: what the disk holds is asked through a predicate, so
// the rules are checked against tables.
//
// A file the installed release lists with the same size and SHA-256, and
// that is still there with that size, is kept as it is. Every other file of
// the new release is staged whole, chunk by chunk. A chunk is written once
// to every place of the staged files that holds it, and is read from an
// installed file that holds it (by the installed manifest's chunk lists,
// without reading any file) before anything is downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/release_manifest.h"

namespace core {

// One place of a staged file: plan.files[file] at offset.
struct ChunkPlace {
  size_t file = 0;
  uint64_t offset = 0;
};

// An installed file that holds a chunk: its release path and the offset.
struct ChunkSeed {
  std::string path;
  uint64_t offset = 0;
};

struct PlannedChunk {
  std::string sha256;
  uint32_t size = 0;
  uint32_t packedSize = 0;
  std::vector<ChunkPlace> places;  // at least one
  std::vector<ChunkSeed> seeds;    // may be empty: download it
};

struct UpdatePlan {
  std::vector<const ReleaseFile*> files;  // of the new manifest, to be staged
  std::vector<PlannedChunk> chunks;       // every distinct chunk of them
  uint64_t writeBytes = 0;                // the staged files' sizes
  uint64_t downloadBytes = 0;             // packed sizes of the chunks without seeds
};

// True when the installed file is on the disk with the size its release names.
using InstalledFileCheck = std::function<bool(const ReleaseFile& installed)>;

// `next` must be of format 2; `installed` may be null (nothing known) or of
// either format (format 1 has no chunk lists: only whole files are kept).
// The plan points into `next`, which must outlive it.
UpdatePlan PlanUpdate(const ReleaseManifest& next, const ReleaseManifest* installed,
                      const InstalledFileCheck& isPresent);

}  // namespace core
