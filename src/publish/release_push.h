// Uploads a release folder to an S3-compatible store, in the order that
// keeps every state of the store a client could read whole.
#pragma once

#include <cstddef>
#include <string>

#include "publish/object_store.h"
#include "publish/release_folder.h"

namespace publish {

inline constexpr char kImmutableCacheControl[] = "public, max-age=31536000, immutable";
// The top-level manifests change with every release: a CDN asks again soon.
inline constexpr char kTopLevelCacheControl[] = "public, max-age=60";

struct PushCounts {
  size_t uploaded = 0;
  size_t skipped = 0;  // already in the store, the same
  size_t deleted = 0;  // stale top-level packings
};

// Called before each upload with its number, counted from 1 (the test
// builds' kill switch).
using UploadObserver = void (*)(size_t upload);
void SetUploadObserver(UploadObserver observer);

// Pushes the release folder's files under `prefix` (empty: the bucket's
// top): only the names a release holds (chunks/, files/, releases/<version>/
// and the top-level manifests), never another file of the folder. Refuses,
// uploading nothing, a folder without a top-level manifest, or one whose
// manifests name a chunk or packed file neither the folder nor the store
// holds.
Problems PushRelease(const std::string& outFolder, ObjectStore* store, const std::string& prefix,
                     PushCounts* counts);

}  // namespace publish
