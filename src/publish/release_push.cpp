#include "publish/release_push.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/md5.h"
#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "publish/chunk_store.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

UploadObserver g_uploadObserver = nullptr;

struct Upload {
  std::string name;  // relative to the release folder and the prefix, '/' between names
  bool immutable = true;
};

bool IsHexName(const std::string& name, const std::string& suffix) {
  if (name.size() != 64 + suffix.size() || name.compare(64, suffix.size(), suffix) != 0) return false;
  return name.find_first_not_of("0123456789abcdef") == 64;
}

bool IsVersionName(const std::string& name) {
  return !name.empty() && name.size() <= 16 && name[0] != '0' &&
         name.find_first_not_of("0123456789") == std::string::npos;
}

// The regular files of a folder of the release, by name; none for a folder not there.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint64_t> Versions(const fs::path& folder) {
  std::vector<uint64_t> versions;
  std::error_code error;
  for (fs::directory_iterator it(folder / core::kVersionsFolder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(error) && IsVersionName(name)) versions.push_back(std::stoull(name));
  }
  std::sort(versions.begin(), versions.end());
  return versions;
}

bool IsManifestDelta(const std::string& name) {
  const std::string start = std::string(core::kManifestName) + ".from-";
  if (name.size() <= start.size() + 4 || name.compare(0, start.size(), start) != 0) return false;
  const std::string digits = name.substr(start.size(), name.size() - start.size() - 4);
  return IsVersionName(digits) && name == core::kManifestName + core::ManifestDeltaSuffix(std::stoull(digits));
}

// What a push uploads, in the order it does. A client reads a top-level
// manifest (one of its packed forms or the plain one), then the chunks or
// packed files it names, checking the manifest's bytes against
// releases/<version>/manifest.json.sig. So the content-addressed files go
// first, then each version's own files (its signature before its manifest,
// as the folder writes them), and the top-level manifests last: whichever
// of them a client reads, old or new, everything it names is already there.
// Among the top-level ones, the packings and packed copy before the
// signature and the plain manifest, the one that says which release is
// published, as the folder writes them.
std::vector<Upload> PlanUploads(const fs::path& folder) {
  std::vector<Upload> uploads;
  for (const char* contentFolder : {core::kChunkFolder, core::kPackedFolder}) {
    const std::string suffix = contentFolder == std::string(core::kChunkFolder) ? ".zst" : ".qlz";
    for (const std::string& name : FileNames(folder / contentFolder))
      if (IsHexName(name, suffix)) uploads.push_back({std::string(contentFolder) + "/" + name, true});
  }
  const std::string manifest = core::kManifestName;
  const std::vector<std::string> pairOrder = {manifest + core::kPackedManifestSuffix,
                                              manifest + core::kSignatureSuffix, manifest};
  for (const uint64_t version : Versions(folder)) {
    const std::string versionFolder = std::string(core::kVersionsFolder) + "/" + std::to_string(version);
    const std::vector<std::string> names = FileNames(folder / versionFolder);
    for (const std::string& name : pairOrder)
      if (std::count(names.begin(), names.end(), name)) uploads.push_back({versionFolder + "/" + name, true});
  }
  const std::vector<std::string> names = FileNames(folder);
  for (const std::string& name : names)
    if (IsManifestDelta(name)) uploads.push_back({name, false});
  for (const std::string& name : pairOrder)
    if (std::count(names.begin(), names.end(), name)) uploads.push_back({name, false});
  return uploads;
}

// True when the store holds the file already: a content-addressed or
// versioned one by its name and size (its name says its bytes, and a
// version's files never change); a top-level one also by its MD5, the ETag
// of an object uploaded whole.
bool IsStored(const std::map<std::string, StoredObject>& stored, const std::string& key, const fs::path& path,
              const Upload& upload) {
  const auto object = stored.find(key);
  std::error_code error;
  if (object == stored.end() || object->second.size != fs::file_size(path, error) || error) return false;
  return upload.immutable || object->second.etag == Md5HexOfFile(path.string());
}

// Every chunk or packed file the folder's manifests name, in the folder or
// the store; a problem for each manifest that names one in neither.
void CheckNamedFiles(const fs::path& folder, const std::vector<Upload>& uploads,
                     const std::map<std::string, StoredObject>& stored, const std::string& keyPrefix,
                     Problems* problems) {
  std::set<std::string> present;
  for (const Upload& upload : uploads) present.insert(upload.name);
  for (const auto& object : stored) present.insert(object.first.substr(keyPrefix.size()));
  for (const Upload& upload : uploads) {
    const std::string name = upload.name;
    const std::string manifestName = core::kManifestName;
    if (name.size() < manifestName.size() || name.compare(name.size() - manifestName.size(), manifestName.size(),
                                                          manifestName) != 0)
      continue;
    std::vector<uint8_t> bytes;
    core::ReleaseManifest manifest;
    if (!core::ReadWholeFile((folder / name).string(), &bytes) ||
        !core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), &manifest).empty()) {
      problems->push_back(name + ": not a release manifest");
      continue;
    }
    for (const core::ReleaseFile& file : manifest.files) {
      std::vector<std::string> named;
      if (manifest.format == core::kChunkedManifestFormat) {
        for (const core::FileChunk& chunk : file.chunks) named.push_back(core::ChunkName(chunk.sha256));
      } else {
        named.push_back(file.packed);
      }
      for (const std::string& needed : named) {
        if (present.count(needed) == 0) {
          problems->push_back(name + " names " + needed + ", which neither the folder nor the store holds");
          return;
        }
      }
    }
  }
}

}  // namespace

void SetUploadObserver(UploadObserver observer) { g_uploadObserver = observer; }

Problems PushRelease(const std::string& outFolder, ObjectStore* store, const std::string& prefix,
                     PushCounts* counts) {
  *counts = PushCounts();
  const fs::path folder(outFolder);
  std::error_code error;
  if (!fs::is_regular_file(folder / core::kManifestName, error))
    return {outFolder + ": no " + std::string(core::kManifestName) + ", not a release folder"};
  const std::vector<Upload> uploads = PlanUploads(folder);
  const std::string keyPrefix = prefix.empty() ? "" : prefix + "/";
  std::map<std::string, StoredObject> stored;
  const std::string listProblem = store->List(keyPrefix, &stored);
  if (!listProblem.empty()) return {listProblem};
  Problems problems;
  CheckNamedFiles(folder, uploads, stored, keyPrefix, &problems);
  if (!problems.empty()) return problems;

  for (const Upload& upload : uploads) {
    const fs::path path = folder / upload.name;
    const std::string key = keyPrefix + upload.name;
    if (IsStored(stored, key, path, upload)) {
      ++counts->skipped;
      continue;
    }
    if (g_uploadObserver != nullptr) g_uploadObserver(counts->uploaded + 1);
    const std::string problem =
        store->PutFile(key, path.string(), upload.immutable ? kImmutableCacheControl : kTopLevelCacheControl);
    if (!problem.empty()) return {problem};
    ++counts->uploaded;
  }
  // Packings against versions no longer among the newest would bring a
  // launcher to an older release than the one just pushed: they go, as
  // they went from the folder.
  std::set<std::string> pushed;
  for (const Upload& upload : uploads) pushed.insert(upload.name);
  for (const auto& object : stored) {
    const std::string name = object.first.substr(keyPrefix.size());
    if (!IsManifestDelta(name) || pushed.count(name)) continue;
    const std::string problem = store->Delete(object.first);
    if (!problem.empty()) return {problem};
    ++counts->deleted;
  }
  return {};
}

}  // namespace publish
