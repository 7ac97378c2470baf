/*
 * Lists, uploads and deletes objects in an S3-compatible store, one blocking request at a time.
 * List, PutFile and Delete all go through Request, which hashes the body, has libcurl sign the
 * request and repeats it after a failure that may pass. Results come back as text, empty for
 * success, while the status and body travel in a Reply made by the caller. The requests of one
 * ObjectStore share a single libcurl handle, reset before each attempt, so an object must not be
 * used from two threads at once.
 */
#include "publish/object_store.h"

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "core/release_signature.h"

namespace publish {
namespace {

// The SHA-256 of an empty body, which S3 wants signed for requests without one.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A listing is at most 1000 keys a page: this many pages is ten million objects.
constexpr int kMaxListingPages = 10000;
// A reply body above this is not one a store sends to these requests.
constexpr size_t kMaxReplyBytes = 64u * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// libcurl does not copy the header list, so its owner has to outlive curl_easy_perform.
struct HeaderListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Hashes the file in blocks and then rewinds it, because the same open file is the upload's body.
// Without the rewind libcurl would start reading at the end.
bool FileSha256(std::FILE* file, std::string* hex) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char block[64 * 1024];
  for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;)
    crypto_hash_sha256_update(&state, block, read);
  // fread gives 0 at the end of the file and on an error alike, and this tells them apart.
  if (std::ferror(file)) return false;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  *hex = core::LowerHex(digest, sizeof digest);
  return std::fseek(file, 0, SEEK_SET) == 0;
}

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
  std::string* body = static_cast<std::string*>(target);
  // Taking fewer bytes than offered makes libcurl end the transfer with a write error, so Request
  // sees an oversized reply as a failed transfer.
  if (body->size() + size * count > kMaxReplyBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

// The first bytes of a store's error reply, on one line, for the message.
std::string ErrorExcerpt(const std::string& body) {
  std::string excerpt = body.substr(0, 300);
  for (char& c : excerpt)
    if (c == '\n' || c == '\r') c = ' ';
  return excerpt;
}

}  // namespace

struct ObjectStore::Reply {
  long status = 0;
  std::string body;
};

ObjectStore::ObjectStore(StoreAddress address, StoreCredentials credentials)
    : address_(std::move(address)), credentials_(std::move(credentials)), curl_(nullptr, &curl_easy_cleanup) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_.reset(curl_easy_init());
}

ObjectStore::~ObjectStore() {
  // The handle has to go before curl_global_cleanup. Left to the member's own destructor it would
  // go afterwards.
  curl_.reset();
  curl_global_cleanup();
}

std::string ObjectStore::Request(const std::string& method, const std::string& key, const std::string& query,
                                 const std::string& path, const std::string& cacheControl, Reply* reply) {
  const std::string url = address_.endpoint + "/" + address_.bucket + "/" + UriEncode(key, true) +
                          (query.empty() ? "" : "?" + query);
  const std::string what = method + " " + key;
  std::string failure;
  for (int attempt = 1; attempt <= kStoreAttempts; ++attempt) {
    // Waits 500 ms before the second attempt and 1000 ms before the third.
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(500 * (attempt - 1)));
    UniqueFile file;
    std::string payloadSha256 = kEmptySha256;
    if (!path.empty()) {
      // The file is opened and hashed anew for each attempt, so a repeat starts at its first byte.
      // A file that cannot be read ends the call at once, as trying again is meant for the
      // network.
      file.reset(std::fopen(path.c_str(), "rb"));
      if (!file || !FileSha256(file.get(), &payloadSha256)) return "cannot read " + path;
    }
    if (!curl_) return "libcurl cannot start";
    // One handle for every request, so they share its connection.
    CURL* handle = curl_.get();
    // Drops the options of the request before, such as an upload or a custom method, but keeps the
    // open connection.
    curl_easy_reset(handle);
    std::unique_ptr<curl_slist, HeaderListCloser> headers;
    const auto addHeader = [&headers](const std::string& line) {
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    // The store compares this hash with the body it receives, and it is part of what gets signed,
    // so it must describe exactly the bytes sent.
    addHeader("x-amz-content-sha256: " + payloadSha256);
    if (!cacheControl.empty()) addHeader("Cache-Control: " + cacheControl);
    if (file) addHeader("Content-Type: application/octet-stream");
    const std::string signing = "aws:amz:" + address_.region + ":s3";
    reply->status = 0;
    reply->body.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, credentials_.accessKeyId.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials_.secretAccessKey.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves under a byte a second for a minute has stalled.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply->body);
    if (file) {
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(path, error);
      if (error) return "cannot read " + path;
      // CURLOPT_UPLOAD makes the request a PUT by itself, so for a file the method argument only
      // serves the messages.
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_READDATA, file.get());
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (method != "GET") {
      // GET is what a reset handle does anyway, so only other methods without a body, such as
      // DELETE, are named.
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      failure = what + ": " + curl_easy_strerror(code);
      continue;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply->status);
    if (reply->status >= 200 && reply->status < 300) return "";
    failure = what + ": HTTP " + std::to_string(reply->status) + " " + ErrorExcerpt(reply->body);
    // Other answers would be the same next time: a 403 ends the loop after one attempt, while a
    // 503 or a 429 is tried up to three times.
    if (reply->status < 500 && reply->status != 429) break;
  }
  return failure;
}

std::string ObjectStore::List(const std::string& prefix, std::map<std::string, StoredObject>* objects) {
  objects->clear();
  std::string token;
  for (int page = 0; page < kMaxListingPages; ++page) {
    // The query's parameters in the order Signature V4 signs them: by name.
    std::string query;
    if (!token.empty()) query = "continuation-token=" + UriEncode(token, false) + "&";
    query += "list-type=2&prefix=" + UriEncode(prefix, false);
    Reply reply;
    const std::string problem = Request("GET", "", query, "", "", &reply);
    if (!problem.empty()) return problem;
    ObjectListing listing;
    if (!ParseObjectListing(reply.body, &listing)) return "the listing of " + prefix + " is not one: " +
                                                           ErrorExcerpt(reply.body);
    // Pages are merged by key, so a key that turns up again on a later page replaces the earlier
    // entry.
    for (const StoredObject& object : listing.objects) (*objects)[object.key] = object;
    if (!listing.truncated) return "";
    token = listing.nextToken;
  }
  // Ends a listing that keeps calling itself truncated. The map then holds the pages read so far,
  // as it does after a failed page, so the caller must look at the returned text first.
  return "the listing of " + prefix + " has more than " + std::to_string(kMaxListingPages) + " pages";
}

std::string ObjectStore::PutFile(const std::string& key, const std::string& path, const std::string& cacheControl) {
  Reply reply;
  return Request("PUT", key, "", path, cacheControl, &reply);
}

std::string ObjectStore::Delete(const std::string& key) {
  Reply reply;
  return Request("DELETE", key, "", "", "", &reply);
}

}  // namespace publish
