// The manifest of a release: which files it holds, where their packed
// copies lie (format 1: each file one QuickLZ stream; format 2: each file cut
// into content-defined chunks, each chunk a zstd frame stored once), their
// digests, and which program starts the game.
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
//   manifest.json.zst   format 2, here and beside each version's manifest:
//                       the same bytes as one zstd frame (a chunked
//                       release's manifest is large and packs well)
//   manifest.json.from-<version>.zst  format 2: the same bytes packed
//                       against an earlier version's manifest (zstd's
//                       prefix), for the newest few earlier versions: a
//                       client holding that manifest downloads little more
//                       than the lines that changed
// A client downloads manifest.json (or its packed copy, unpacked), takes its
// version only as a hint of which releases/<version>/manifest.json.sig to
// fetch, and checks the bytes it holds against that signature.
//   files/<sha256>.qlz  format 1: each file packed as one QuickLZ stream,
//                       named by the SHA-256 of the packed bytes: what is
//                       served under a name can be checked against the name
//   chunks/<sha256>.zst format 2: one chunk of any file of any release, a
//                       zstd frame named by the SHA-256 of the chunk's own
//                       (unpacked) bytes, written once and shared by every
//                       file and release that holds those bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr char kPackedManifestSuffix[] = ".zst";
inline constexpr char kPackedFolder[] = "files";
inline constexpr char kVersionsFolder[] = "releases";
inline constexpr char kChunkFolder[] = "chunks";
inline constexpr int kManifestFormat = 1;
inline constexpr int kChunkedManifestFormat = 2;
// A chunk holds at most this many bytes (the chunker's largest cut is
// smaller); a manifest naming a larger one is refused, so a client's memory
// for one chunk is bounded whatever the server says.
constexpr uint32_t kMaxChunkSize = 4u * 1024 * 1024;
// The largest manifest a client takes (unpacked), downloaded or staged; the
// publisher refuses to write a larger one.
constexpr size_t kMaxManifestSize = 16u * 1024 * 1024;
// Versions and sizes stay within the integers a JSON number holds exactly.
constexpr uint64_t kMaxManifestNumber = (uint64_t{1} << 53) - 1;

// One chunk of a format 2 file: the bytes [offset, offset + size) of the
// file, stored as chunks/<sha256>.zst of packedSize bytes.
struct FileChunk {
  uint64_t offset = 0;
  uint32_t size = 0;        // 1 to kMaxChunkSize
  std::string sha256;       // of the chunk's bytes, lower-case hex
  uint32_t packedSize = 0;  // of its zstd frame, at most MaxPackedChunkSize(size)
};

struct ReleaseFile {
  std::string path;  // relative, '/' between names (see release_path.h)
  uint64_t size = 0; // format 1: within 32 bits; format 2: any JSON integer
  std::string sha256;  // of the file, lower-case hex
  std::string md5;     // of the file, lower-case hex, for the launcher's CALCULATE_MD5
  // Format 1: the file's QuickLZ copy.
  std::string packed;  // "files/<packedSha256>.qlz", relative to the manifest
  uint64_t packedSize = 0;
  std::string packedSha256;
  // Format 2: the chunks in order, each beginning where the one before ends,
  // together exactly the file (none for an empty file).
  std::vector<FileChunk> chunks;
};

struct ReleaseManifest {
  int format = kManifestFormat;  // kManifestFormat or kChunkedManifestFormat
  uint64_t version = 0;  // 1 or more; a client never goes back to a lower one
  std::string run;       // the path of the program that starts the game, one of the files
  std::vector<ReleaseFile> files;
};

// Where a packed file with this digest lies, relative to the manifest.
std::string PackedName(const std::string& packedSha256);

// Where a chunk with this digest lies, relative to the manifest:
// "chunks/<sha256>.zst".
std::string ChunkName(const std::string& sha256);

// The most bytes a chunk of `size` bytes may take packed (zstd's bound for
// one frame): more from a server is not that chunk.
uint32_t MaxPackedChunkSize(uint32_t size);

// "releases/<version>/manifest.json": where a version's own manifest lies,
// relative to the top-level one.
std::string VersionedManifestName(uint64_t version);

// ".from-<version>.zst": what follows "manifest.json" in the name of the
// manifest packed against that earlier version's.
std::string ManifestDeltaSuffix(uint64_t fromVersion);

// The URL of a file named as another with a suffix ("manifest.json" and
// "manifest.json.zst"): the suffix goes at the end of the path, before any
// query, which stays; a fragment, which is never sent, is dropped.
std::string UrlWithPathSuffix(std::string_view url, std::string_view suffix);
// How many of the newest earlier versions the publisher packs against.
inline constexpr size_t kManifestDeltas = 8;

// The manifest as JSON text: members in a fixed order, one file a line.
// Checks nothing: the publisher checks what it puts in.
std::string FormatReleaseManifest(const ReleaseManifest& manifest);

// How many of a manifest's first bytes ManifestVersionHint reads: the
// publisher writes "format" and "version" first (FormatReleaseManifest).
inline constexpr size_t kVersionHintBytes = 256;

// The "version" of a manifest whose signature is not checked yet, only a
// hint of which version's signature to fetch: read from the first
// kVersionHintBytes, among the object's leading members of plain values
// (whole numbers, strings without escapes), nothing else parsed; 0 when
// it is not there.
uint64_t ManifestVersionHint(const std::string& text);

// Reads and checks a manifest: no object holding a key twice (at any
// depth), "format" 1 or 2, a version of 1 or more, the digests as lower-case
// hex of their length, every path acceptable (ReleasePathProblem) and all of
// them held together (ReleasePathSet: none twice, none a file and a folder,
// letters compared without case, as Windows does), and "run" one of the
// files. Format 1: each packed name the one of its digest, sizes within 32
// bits. Format 2: each file's chunks contiguous from 0 to its size, each of 1
// to kMaxChunkSize bytes and packed in at most MaxPackedChunkSize of them,
// and one digest never named with two sizes or packed sizes. Empty on
// success, otherwise what is wrong.
std::string ParseReleaseManifest(const std::string& text, ReleaseManifest* manifest);

}  // namespace core
