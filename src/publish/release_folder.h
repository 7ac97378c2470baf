// The publisher's work on real folders: key pairs, releases and their
// verification (see core/release_manifest.h for what a release folder holds).
// Each returns an empty vector on success, otherwise every problem found,
// one line each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

using Problems = std::vector<std::string>;

// Writes a new Ed25519 key pair: the secret key (64 bytes, hex, one line) to
// keyPath, which must not exist yet and is readable by its owner only from
// the moment it exists, and the public key (32 bytes, hex) to keyPath +
// ".pub"; *publicHex gets it. The secret's text is wiped from memory.
Problems MakeKeyPair(const std::string& keyPath, std::string* publicHex);

// Signs the file's exact bytes with the secret key: the 64-byte detached
// signature goes to path + ".sig" (a temporary name renamed into place), as
// the launcher fetches it beside a movie.
Problems SignFile(const std::string& path, const std::string& keyPath);

struct PublishRequest {
  std::string gameFolder;
  std::string outFolder;
  std::string keyPath;  // the secret key, as MakeKeyPair writes it
  uint64_t version = 0;
  std::string run;  // the program to run; empty: the one .exe at the top of the game folder
};

struct PublishCounts {
  size_t files = 0;
  size_t written = 0;  // packed files new in the release folder
  size_t reused = 0;   // packed files already there, with the bytes their name says
};

// Packs every file of the game folder into the release folder, reusing the
// packed files already there, then writes the signed manifest: first the
// version's own pair (releases/<version>/manifest.json.sig, then the
// manifest), which never changes once there, then the top-level signature
// and manifest. Each is written under a temporary name, flushed to the disk
// and renamed into place, so that a client never sees a manifest before its
// files, nor a manifest beside another one's signature. Nothing is written
// when a path, the key, the version (above the release folder's current
// one) or the program to run is refused.
Problems PublishRelease(const PublishRequest& request, PublishCounts* counts);

// Checks the release folder: the manifest's signature by the public key (its
// file holds the hex as MakeKeyPair writes it), the manifest's content, the
// version's own pair (the same bytes, signed by the key), and every packed
// file: its size and SHA-256, and what it unpacks to.
Problems VerifyRelease(const std::string& outFolder, const std::string& publicKeyPath);

}  // namespace publish
