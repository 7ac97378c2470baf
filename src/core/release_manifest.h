// The manifest of a release: which files it holds, where their packed
// (QuickLZ) copies lie, their digests, and which program starts the game.
// The publisher writes it, signs its exact bytes and names it last; a client
// trusts it only after the signature checked out, and then still reads it
// as untrusted text: every field is checked here.
//
// A release folder:
//   releases/<version>/manifest.json      a version's manifest (JSON, ASCII),
//   releases/<version>/manifest.json.sig  and the 64-byte detached Ed25519
//                       signature of its bytes: written once, never changed,
//                       so no cache can hold one beside another's signature
//   manifest.json       the latest version's manifest, the same bytes
//   manifest.json.sig   and its signature, kept for launchers that read these
// A client downloads manifest.json, takes its version only as a hint of
// which releases/<version>/manifest.json.sig to fetch, and checks the bytes
// it holds against that signature.
//   files/<sha256>.qlz  each file packed as one QuickLZ stream, named by the
//                       SHA-256 of the packed bytes: what is served under a
//                       name can be checked against the name alone
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr char kPackedFolder[] = "files";
inline constexpr char kVersionsFolder[] = "releases";
inline constexpr int kManifestFormat = 1;
// Versions and sizes stay within the integers a JSON number holds exactly.
constexpr uint64_t kMaxManifestNumber = (uint64_t{1} << 53) - 1;

struct ReleaseFile {
  std::string path;  // relative, '/' between names (see release_path.h)
  uint64_t size = 0;
  std::string sha256;  // of the file, lower-case hex
  std::string md5;     // of the file, lower-case hex, for the launcher's CALCULATE_MD5
  std::string packed;  // "files/<packedSha256>.qlz", relative to the manifest
  uint64_t packedSize = 0;
  std::string packedSha256;
};

struct ReleaseManifest {
  uint64_t version = 0;  // 1 or more; a client never goes back to a lower one
  std::string run;       // the path of the program that starts the game, one of the files
  std::vector<ReleaseFile> files;
};

// Where a packed file with this digest lies, relative to the manifest.
std::string PackedName(const std::string& packedSha256);

// "releases/<version>/manifest.json": where a version's own manifest lies,
// relative to the top-level one.
std::string VersionedManifestName(uint64_t version);

// The manifest as JSON text: members in a fixed order, one file a line.
// Checks nothing: the publisher checks what it puts in.
std::string FormatReleaseManifest(const ReleaseManifest& manifest);

// Reads and checks a manifest: "format" 1, a version of 1 or more, the
// digests as lower-case hex of their length, each packed name the one of its
// digest, every path acceptable (ReleasePathProblem) and none twice (letters
// compared without case, as Windows does), sizes within 32 bits, and "run"
// one of the files. Empty on success, otherwise what is wrong.
std::string ParseReleaseManifest(const std::string& text, ReleaseManifest* manifest);

}  // namespace core
