// An S3-compatible store (or CDN origin) reached through libcurl, its
// requests signed with AWS Signature V4 (libcurl's own), path-style:
// ENDPOINT/BUCKET/KEY. Every request is bounded in time and tried at most
// kStoreAttempts times.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "publish/store_text.h"

namespace publish {

inline constexpr int kStoreAttempts = 3;

struct StoreAddress {
  std::string endpoint;  // "https://host[:port]", no path
  std::string region = "us-east-1";
  std::string bucket;
};

class ObjectStore {
 public:
  ObjectStore(StoreAddress address, StoreCredentials credentials);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // Every object whose key starts with `prefix`, by key. Empty on success,
  // otherwise what went wrong.
  std::string List(const std::string& prefix, std::map<std::string, StoredObject>* objects);

  // Uploads the file at `path` as `key`, its SHA-256 signed with the
  // request, with the Cache-Control header given.
  std::string PutFile(const std::string& key, const std::string& path, const std::string& cacheControl);

  std::string Delete(const std::string& key);

 private:
  struct Reply;
  // One request tried up to kStoreAttempts times while the transfer fails or
  // the store answers 5xx or 429; `path` is a file to upload (PUT) or empty.
  std::string Request(const std::string& method, const std::string& key, const std::string& query,
                      const std::string& path, const std::string& cacheControl, Reply* reply);

  StoreAddress address_;
  StoreCredentials credentials_;
  std::unique_ptr<void, void (*)(void*)> curl_;  // libcurl's easy handle
};

}  // namespace publish
