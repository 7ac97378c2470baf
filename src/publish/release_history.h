// What the kept releases of a release folder hold and share, and what a
// release not yet published would cost the players of each of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/release_folder.h"

namespace publish {

struct ListedRelease {
  uint64_t version = 0;
  int format = 0;
  int64_t fileTime = 0;  // its own manifest's change time, seconds since 1970 UTC (the manifest holds no date)
  size_t files = 0;
  uint64_t bytes = 0;        // of its files
  uint64_t packedBytes = 0;  // of its packed files or chunks, each counted once
  uint64_t addedBytes = 0;   // of those no earlier kept release names
};

// The kept releases (ReadKeptReleases), oldest first.
Problems ListReleases(const std::string& outFolder, std::vector<ListedRelease>* releases,
                      std::vector<std::string>* unread);

struct UpdateCost {
  uint64_t fromVersion = 0;  // 0: a fresh install
  size_t files = 0;          // staged
  uint64_t writeBytes = 0;
  uint64_t downloadBytes = 0;  // packed bytes, as core::PlanUpdate counts them
};

struct ReleaseCosts {
  uint64_t version = 0;
  size_t files = 0;
  uint64_t bytes = 0;
  std::vector<UpdateCost> costs;  // a fresh install, then from each kept release, oldest first
};

// What the release the request would publish (DraftRelease; version 0: the
// one after the published version) costs a fresh install and the players of
// each kept release, their every file present. Nothing is written.
Problems CostRelease(PublishRequest request, ReleaseCosts* costs, std::vector<std::string>* unread);

}  // namespace publish
