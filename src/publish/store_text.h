// The text of an S3-compatible store's interface: the store's address on
// the command line, the credentials file, keys in a request's path and
// query, and the listing of a bucket (ListObjectsV2's XML).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

// "s3://BUCKET" or "s3://BUCKET/PREFIX": a bucket name of 3 to 63
// lower-case letters, digits, dots and dashes; the prefix without the
// slashes around it (empty for none), no empty, "." or ".." names.
bool ParseStoreAddress(const std::string& text, std::string* bucket, std::string* prefix);

struct StoreCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
};

// "aws_access_key_id = ..." and "aws_secret_access_key = ..." lines, as an
// AWS credentials file holds them for one profile; '#' and ';' lines and
// "[section]" lines are skipped. Empty on success, otherwise what is wrong
// (a key missing, given twice, or an empty value); never the secret.
std::string ParseCredentials(const std::string& text, StoreCredentials* credentials);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' when
// keepSlash), upper-case hex: the form AWS Signature V4 signs.
std::string UriEncode(const std::string& text, bool keepSlash);

struct StoredObject {
  std::string key;
  uint64_t size = 0;
  std::string etag;  // without its quotes
};

struct ObjectListing {
  std::vector<StoredObject> objects;
  bool truncated = false;
  std::string nextToken;  // NextContinuationToken when truncated
};

// One page of a ListObjectsV2 reply; false when it is not one (no
// ListBucketResult, an object without a key or a size, a truncated page
// without its token).
bool ParseObjectListing(const std::string& xml, ObjectListing* listing);

}  // namespace publish
