/*
 * Reads release files and checks their Ed25519 signatures with libsodium, and holds the hex and
 * SHA-256 helpers around that. A check reads the signed file within a size limit, then its
 * detached signature, and accepts the pair once one of the given keys verifies the exact bytes.
 * libsodium is started on the way, before the first verification.
 */
#include "core/release_signature.h"

#include <sodium.h>

#include <cstdio>
#include <memory>

#include "core/text.h"

namespace core {

// libsodium reads and writes these buffers through bare pointers, so a size that differs has to
// fail the build.
static_assert(kReleaseKeySize == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key");
static_assert(kReleaseSignatureSize == crypto_sign_BYTES, "Ed25519 signature");
static_assert(kSha256Size == crypto_hash_sha256_BYTES, "SHA-256 digest");

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The size of an open file from its end, beyond 2 GiB too; -1 when unknown.
int64_t SizeOfOpenFile(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = _ftelli64(file);
  // Back to the start, or the reads that follow would begin at the end and find nothing.
  return _fseeki64(file, 0, SEEK_SET) == 0 ? size : -1;
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  return fseeko(file, 0, SEEK_SET) == 0 ? size : -1;
#endif
}

}  // namespace

// sodium_init returns 1 when it has already run, so repeated calls succeed.
bool StartSodium() { return sodium_init() >= 0; }

std::string LowerHex(const uint8_t* bytes, size_t size) {
  // One more for the zero that sodium_bin2hex writes, dropped again below: 2 bytes need 5
  // characters, and 4 remain.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(&hex[0], hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

// No characters are skipped, so separators fail. Upper-case digits are accepted here.
bool ParseHexBytes(std::string_view text, uint8_t* bytes, size_t size) {
  size_t length = 0;
  return text.size() == 2 * size &&
         sodium_hex2bin(bytes, size, text.data(), text.size(), nullptr, &length, nullptr) == 0 && length == size;
}

// An empty entry fails, so empty text and a trailing ';' are both refused. After a failure keys
// still holds the entries before the bad one.
bool ParseReleaseKeys(std::string_view text, std::vector<ReleaseKey>* keys) {
  keys->clear();
  for (size_t start = 0;;) {
    const size_t end = text.find(';', start);
    const std::string_view entry = Trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    ReleaseKey key;
    if (!ParseHexBytes(entry, key.data(), key.size())) return false;
    keys->push_back(key);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string Sha256Hex(const uint8_t* data, size_t size) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data, size);
  return LowerHex(digest, sizeof digest);
}

// False with no keys, and when libsodium cannot start.
bool IsSignedByAny(const uint8_t* data, size_t size, const uint8_t signature[kReleaseSignatureSize],
                   const std::vector<ReleaseKey>& keys) {
  if (!StartSodium()) return false;
  for (const ReleaseKey& key : keys) {
    if (crypto_sign_verify_detached(signature, data, size, key.data()) == 0) return true;
  }
  return false;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  bytes->clear();
  uint8_t block[65536];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file.get());
    bytes->insert(bytes->end(), block, block + got);
    // A short block means the end or an error; ferror tells which. After an error bytes may hold
    // part of the file.
    if (got < sizeof block) return std::ferror(file.get()) == 0;
  }
}

BoundedRead ReadFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return BoundedRead::kCannotRead;
  const int64_t size = SizeOfOpenFile(file.get());
  if (size < 0) return BoundedRead::kCannotRead;
  if (static_cast<uint64_t>(size) > maxBytes) return BoundedRead::kTooLarge;
  bytes->clear();
  bytes->reserve(static_cast<size_t>(size));
  uint8_t block[65536];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file.get());
    // Checked again for each block, because the file can grow after its size was taken.
    if (bytes->size() + got > maxBytes) return BoundedRead::kTooLarge;
    bytes->insert(bytes->end(), block, block + got);
    if (got < sizeof block) return std::ferror(file.get()) == 0 ? BoundedRead::kRead : BoundedRead::kCannotRead;
  }
}

SignatureCheck CheckFileSignature(const std::string& path, const std::string& signaturePath,
                                  const std::vector<ReleaseKey>& keys) {
  std::vector<uint8_t> data, signature;
  switch (ReadFileUpTo(path, kLargestSignedFile, &data)) {
    case BoundedRead::kRead: break;
    case BoundedRead::kCannotRead: return SignatureCheck::kNoFile;
    case BoundedRead::kTooLarge: return SignatureCheck::kTooLarge;
  }
  // A longer file is stopped by the limit, a shorter one by the size test. The verifier takes no
  // signature length, so it must get exactly the full one.
  if (ReadFileUpTo(signaturePath, kReleaseSignatureSize, &signature) != BoundedRead::kRead ||
      signature.size() != kReleaseSignatureSize)
    return SignatureCheck::kNoSignature;
  return IsSignedByAny(data.data(), data.size(), signature.data(), keys) ? SignatureCheck::kValid
                                                                         : SignatureCheck::kBadSignature;
}

}  // namespace core
