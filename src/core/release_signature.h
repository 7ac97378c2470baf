// Release signatures: Ed25519 signatures (libsodium) of a file's exact bytes,
// checked against the release keys that a build trusts, and the SHA-256
// digests that the release manifest names its files by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

constexpr size_t kReleaseKeySize = 32;        // an Ed25519 public key
constexpr size_t kReleaseSignatureSize = 64;  // a detached Ed25519 signature
constexpr size_t kSha256Size = 32;
// The largest file whose signature is checked: the file is held in memory
// whole, and what is signed (a release manifest) is small.
constexpr uint64_t kLargestSignedFile = 16 * 1024 * 1024;

using ReleaseKey = std::array<uint8_t, kReleaseKeySize>;

// Starts libsodium (any thread, any number of times); false when it cannot
// start, and then nothing here verifies.
bool StartSodium();

// Lower-case hexadecimal digits of the bytes.
std::string LowerHex(const uint8_t* bytes, size_t size);
// Exactly 2 * size hexadecimal digits (either case) into bytes.
bool ParseHexBytes(std::string_view text, uint8_t* bytes, size_t size);

// Public keys in hex separated by ';' (spaces around them ignored); false
// for an empty list or any entry that is not a key.
bool ParseReleaseKeys(std::string_view text, std::vector<ReleaseKey>* keys);

// The SHA-256 digest of the bytes in lower-case hex.
std::string Sha256Hex(const uint8_t* data, size_t size);

// True when the signature is one of any of the keys over exactly the bytes.
bool IsSignedByAny(const uint8_t* data, size_t size, const uint8_t signature[kReleaseSignatureSize],
                   const std::vector<ReleaseKey>& keys);

// Reads the whole file (8-bit path); false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

enum class BoundedRead { kRead, kCannotRead, kTooLarge };
// Reads the whole file when it holds at most maxBytes. Its size is looked at
// before any byte is read, so a larger file is never read; one that grows
// while it is read is given up at maxBytes.
BoundedRead ReadFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes);

enum class SignatureCheck {
  kValid,
  kNoFile,         // the signed file cannot be read
  kNoSignature,    // the signature file cannot be read, or is not 64 bytes
  kBadSignature,   // no key's signature over these bytes
  kTooLarge,       // the signed file is larger than kLargestSignedFile
};

// Checks the file against its detached signature, the 64 bytes of the
// signature file, with the keys. Neither file is read when its size is wrong.
SignatureCheck CheckFileSignature(const std::string& path, const std::string& signaturePath,
                                  const std::vector<ReleaseKey>& keys);

}  // namespace core
