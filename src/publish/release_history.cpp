#include "publish/release_history.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/update_plan.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

// A release's stored copies, each once, by name: packed files (format 1) or chunks.
std::map<std::string, uint64_t> StoredCopies(const core::ReleaseManifest& manifest) {
  std::map<std::string, uint64_t> copies;
  for (const core::ReleaseFile& file : manifest.files) {
    if (manifest.format != core::kChunkedManifestFormat) copies.emplace(file.packed, file.packedSize);
    for (const core::FileChunk& chunk : file.chunks) copies.emplace(core::ChunkName(chunk.sha256), chunk.packedSize);
  }
  return copies;
}

int64_t SecondsSince1970(fs::file_time_type time) {
  // file_clock has no conversion before C++20: through both clocks' now.
  const auto system = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                              time - fs::file_time_type::clock::now());
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

Problems ListReleases(const std::string& outFolder, std::vector<ListedRelease>* releases,
                      std::vector<std::string>* unread) {
  releases->clear();
  std::vector<core::ReleaseManifest> manifests;
  const Problems problems = ReadKeptReleases(outFolder, &manifests, unread);
  if (!problems.empty()) return problems;
  std::set<std::string> earlier;
  for (const core::ReleaseManifest& manifest : manifests) {
    ListedRelease listed;
    listed.version = manifest.version;
    listed.format = manifest.format;
    std::error_code error;
    const auto time = fs::last_write_time(fs::path(outFolder) / core::VersionedManifestName(manifest.version), error);
    if (!error) listed.fileTime = SecondsSince1970(time);
    listed.files = manifest.files.size();
    for (const core::ReleaseFile& file : manifest.files) listed.bytes += file.size;
    for (const auto& [name, packedSize] : StoredCopies(manifest)) {
      listed.packedBytes += packedSize;
      if (earlier.insert(name).second) listed.addedBytes += packedSize;
    }
    releases->push_back(listed);
  }
  return {};
}

Problems CostRelease(PublishRequest request, ReleaseCosts* costs, std::vector<std::string>* unread) {
  *costs = ReleaseCosts();
  if (request.version == 0) request.version = PublishedVersion(request.outFolder) + 1;
  std::vector<core::ReleaseManifest> kept;
  Problems problems = ReadKeptReleases(request.outFolder, &kept, unread);
  if (!problems.empty()) return problems;
  core::ReleaseManifest next;
  problems = DraftRelease(request, &next);
  if (!problems.empty()) return problems;
  costs->version = next.version;
  costs->files = next.files.size();
  for (const core::ReleaseFile& file : next.files) costs->bytes += file.size;
  const auto everyFilePresent = [](const core::ReleaseFile&) { return true; };
  const auto addCost = [&](const core::ReleaseManifest* installed) {
    const core::UpdatePlan plan = core::PlanUpdate(next, installed, everyFilePresent);
    costs->costs.push_back({installed ? installed->version : 0, plan.files.size(), plan.writeBytes,
                            plan.downloadBytes});
  };
  addCost(nullptr);
  for (const core::ReleaseManifest& installed : kept) addCost(&installed);
  return {};
}

}  // namespace publish
