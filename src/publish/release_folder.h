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
// keyPath, which must not exist yet and is readable by its owner only, and
// the public key (32 bytes, hex) to keyPath + ".pub"; *publicHex gets it.
Problems MakeKeyPair(const std::string& keyPath, std::string* publicHex);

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
// packed files already there, then writes the signed manifest: its signature
// and then the manifest itself, each under a temporary name renamed into
// place, so that a client never sees a manifest before its files. Nothing is
// written when a path, the key, the version (above the release folder's
// current one) or the program to run is refused.
Problems PublishRelease(const PublishRequest& request, PublishCounts* counts);

// Checks the release folder: the manifest's signature by the public key (its
// file holds the hex as MakeKeyPair writes it), the manifest's content, and
// every packed file: its size and SHA-256, and what it unpacks to.
Problems VerifyRelease(const std::string& outFolder, const std::string& publicKeyPath);

}  // namespace publish
