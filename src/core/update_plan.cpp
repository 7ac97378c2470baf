/*
 * Works out which files of a new release must be written and where each distinct chunk of them can
 * come from. The installed files still present are gathered first, then the new files are matched
 * against them by path, and lastly the chunks of the present files are looked up by digest as
 * local sources. What has no such source makes up the download.
 */
#include "core/update_plan.h"

#include <unordered_map>

#include "core/release_path.h"

namespace core {

UpdatePlan PlanUpdate(const ReleaseManifest& next, const ReleaseManifest* installed,
                      const InstalledFileCheck& isPresent) {
  UpdatePlan plan;
  // The installed files that are there as listed, in order and by their folded path.
  std::vector<const ReleaseFile*> presentFiles;
  std::unordered_map<std::string, const ReleaseFile*> present;
  if (installed != nullptr) {
    for (const ReleaseFile& file : installed->files) {
      if (!isPresent(file)) continue;
      presentFiles.push_back(&file);
      present.emplace(FoldedReleasePath(file.path), &file);
    }
  }

  std::unordered_map<std::string, size_t> chunkIndex;  // digest -> plan.chunks
  for (const ReleaseFile& file : next.files) {
    const auto kept = present.find(FoldedReleasePath(file.path));
    // The exact path is compared after the folded lookup, so a file whose spelling changed only in
    // letter case is staged again under its new name.
    if (kept != present.end() && kept->second->size == file.size && kept->second->sha256 == file.sha256 &&
        kept->second->path == file.path)
      continue;
    const size_t fileIndex = plan.files.size();
    plan.files.push_back(&file);
    plan.writeBytes += file.size;
    for (const FileChunk& chunk : file.chunks) {
      // For a digest seen before, emplace adds nothing and returns the earlier entry. A chunk
      // found three times therefore becomes one planned chunk with three places.
      const auto [entry, added] = chunkIndex.emplace(chunk.sha256, plan.chunks.size());
      if (added) plan.chunks.push_back({chunk.sha256, chunk.size, chunk.packedSize, {}, {}});
      plan.chunks[entry->second].places.push_back({fileIndex, chunk.offset});
    }
  }

  for (const ReleaseFile* file : presentFiles) {
    for (const FileChunk& chunk : file->chunks) {
      const auto entry = chunkIndex.find(chunk.sha256);
      if (entry == chunkIndex.end()) continue;
      PlannedChunk& planned = plan.chunks[entry->second];
      // One digest, one size: a manifest that says otherwise offers no seed.
      if (planned.size == chunk.size) planned.seeds.push_back({file->path, chunk.offset});
    }
  }
  for (const PlannedChunk& chunk : plan.chunks) {
    // Counted once per distinct chunk: 400 packed bytes that fill three places add 400, not 1200.
    if (chunk.seeds.empty()) plan.downloadBytes += chunk.packedSize;
  }
  return plan;
}

}  // namespace core
