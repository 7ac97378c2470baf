// The publisher's work on real folders: key pairs, releases and their
// verification (see core/release_manifest.h for what a release folder holds).
// Each returns an empty vector on success, otherwise every problem found,
// one line each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/release_manifest.h"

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

// zstd's level for format 2's chunks: chosen by bench/chunk_bench.cpp.
inline constexpr int kDefaultChunkLevel = 15;

struct PublishRequest {
  std::string gameFolder;
  std::string outFolder;
  std::string keyPath;  // the secret key, as MakeKeyPair writes it
  uint64_t version = 0;
  std::string run;  // the program to run; empty: the one .exe at the top of the game folder
  int format = 2;   // core::kChunkedManifestFormat, or 1: one QuickLZ copy a file
  int level = kDefaultChunkLevel;  // format 2: zstd's level, 1 to 22
};

struct PublishCounts {
  size_t files = 0;
  uint64_t bytes = 0;  // of the release's files
  // Format 1: packed files; format 2: chunks, each counted once however
  // many files hold it.
  size_t written = 0;  // new in the release folder
  size_t reused = 0;   // already there (format 1: with the bytes their name says)
  // Format 2, unpacked bytes of the chunks reused and written, and packed
  // bytes of those written.
  uint64_t reusedBytes = 0;
  uint64_t writtenBytes = 0;
  uint64_t writtenPackedBytes = 0;
  // The release before (the top-level manifest found, 0 for none) and the
  // chunks of the new release it holds too.
  uint64_t previousVersion = 0;
  size_t shared = 0;
  uint64_t sharedBytes = 0;
};

// Packs every file of the game folder into the release folder, reusing the
// packed files (format 1) or chunks (format 2) already there, then writes
// the signed manifest: first the
// version's own pair (releases/<version>/manifest.json.sig, then the
// manifest), which never changes once there, then the top-level signature
// and manifest. Each is written under a temporary name, flushed to the disk
// and renamed into place, so that a client never sees a manifest before its
// files, nor a manifest beside another one's signature. Nothing is written
// when a path, the key, the version (above the release folder's current
// one) or the program to run is refused.
Problems PublishRelease(const PublishRequest& request, PublishCounts* counts);

// The manifest PublishRelease would write for the request (its key unused),
// format 2 only: every file cut into chunks and each chunk the store lacks
// packed at the request's level to learn its packed size, nothing written.
Problems DraftRelease(const PublishRequest& request, core::ReleaseManifest* manifest);

// The version of the release folder's top-level manifest; 0 for none.
uint64_t PublishedVersion(const std::string& outFolder);

// Publishes an earlier release's files again as `version`, which must be
// above the published one: the same files, packed files or chunks, in a new
// manifest written and signed as PublishRelease writes it (its own pair, the
// packed copies, the top-level pair). The earlier release's own manifest
// must be signed by the key, and every packed file or chunk it names must be
// in the store and whole; otherwise nothing is written.
Problems PromoteRelease(const std::string& outFolder, uint64_t fromVersion, uint64_t version,
                        const std::string& keyPath);

// The kept releases: every releases/<version>/manifest.json that has a
// 64-byte signature beside it, parses and names its folder's version,
// oldest first; the paths (relative to the release folder) of the others in
// *unread. None for a folder with no releases/ yet.
Problems ReadKeptReleases(const std::string& outFolder, std::vector<core::ReleaseManifest>* releases,
                          std::vector<std::string>* unread);

// Checks the release folder: the manifest's signature by the public key (its
// file holds the hex as MakeKeyPair writes it), the manifest's content, the
// version's own pair (the same bytes, signed by the key), and every packed
// file: its size and SHA-256, and what it unpacks to; or every chunk: its
// packed size, what it unpacks to, and the files they make together.
Problems VerifyRelease(const std::string& outFolder, const std::string& publicKeyPath);

struct PruneCounts {
  std::vector<uint64_t> kept;     // the versions whose chunks stay, newest first
  std::vector<uint64_t> dropped;  // the versions whose releases/<version> went
  std::vector<std::string> unread;  // releases/*/manifest.json not signed-looking or not readable
  size_t chunks = 0;  // chunk files removed
  uint64_t bytes = 0;
  size_t temporary = 0;  // leftovers of an interrupted publish removed
};

// Removes the chunk files no kept release names. Kept: the versions of
// every releases/<version>/manifest.json that has a 64-byte signature beside
// it and parses (keep 0), or only the newest `keep` of them, whose older
// releases/<version> folders are removed first; and the top-level
// manifest's version always. Nothing outside chunks/ goes but those
// folders; in chunks/, also the temporary files of an interrupted publish.
// Never run it while a publish writes to the same folder: the chunks of a
// release not yet named by a manifest would go.
Problems PruneReleases(const std::string& outFolder, size_t keep, PruneCounts* counts);

}  // namespace publish
