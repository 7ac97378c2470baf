/*
 * Turns a game folder into a signed release on the disk, and promotes, checks and prunes the
 * releases there. PublishRelease and DraftRelease share ComposeRelease, which fills a manifest
 * while it cuts or packs the files. PublishRelease and PromoteRelease both end in
 * WriteSignedManifest, which puts the top-level manifest in place after the files it names.
 * Failures gather in a Problems list, empty for success. Format 1 names packed whole files and
 * format 2 names chunks, so several steps branch on the format.
 */
#include "publish/release_folder.h"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "core/chunk_unpack.h"
#include "core/md5.h"
#include "core/quicklz.h"
#include "core/quicklz_encode.h"
#include "core/release_manifest.h"
#include "core/release_path.h"
#include "core/release_signature.h"
#include "publish/chunk_store.h"
#include "publish/key_files.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes a version's own manifest or signature, which never changes once
// there: publishing that version again (after a failure later on) finds the
// same bytes, which are kept; other bytes are refused.
bool WriteOnce(const fs::path& target, const void* data, size_t size, Problems* problems) {
  Bytes present;
  if (core::ReadWholeFile(target.string(), &present)) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Ed25519 signatures are deterministic: the same key and text give the same 64 bytes, so a
    // repeated publish finds its signature unchanged as well as its manifest.
    if (Bytes(bytes, bytes + size) == present) return true;
    problems->push_back(target.string() + " exists with other bytes: a published version never changes");
    return false;
  }
  if (!WriteReplacing(target.string(), data, size)) {
    problems->push_back("cannot write " + target.string());
    return false;
  }
  return true;
}

// The manifest as one zstd frame that names its size.
bool PackManifest(const std::string& text, int level, Bytes* packed) {
  // Sized for the worst case so that compression cannot run out of room, then cut to what was
  // used.
  packed->resize(ZSTD_compressBound(text.size()));
  const size_t size = ZSTD_compress(packed->data(), packed->size(), text.data(), text.size(), level);
  if (ZSTD_isError(size)) return false;
  packed->resize(size);
  return true;
}

// The manifest packed against an earlier one (zstd's prefix), with a window
// that reaches back over all of it.
bool PackManifestAgainst(const std::string& text, const Bytes& earlier, int level, Bytes* packed) {
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Finds the smallest power of two that covers both texts. With 3,000,000 and 3,100,000 bytes the
  // sum is 6,100,000: 2^22 is 4,194,304 and too small, 2^23 is 8,388,608, so the result is 23. The
  // cap of 27, 128 MiB, is the largest window a zstd decoder takes by default.
  int windowLog = 10;
  while (windowLog < 27 && (uint64_t{1} << windowLog) < earlier.size() + text.size()) ++windowLog;
  packed->resize(ZSTD_compressBound(text.size()));
  if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), earlier.data(), earlier.size())))
    return false;
  // The prefix is referenced, not copied, and serves this one compression, so earlier must stay
  // unchanged until the call returns. Whoever unpacks the frame needs the same bytes as a prefix.
  const size_t size = ZSTD_compress2(context.get(), packed->data(), packed->size(), text.data(), text.size());
  if (ZSTD_isError(size)) return false;
  packed->resize(size);
  return true;
}

// The versions below `version` that have their own manifest in the release
// folder, newest first, at most `most`.
std::vector<uint64_t> EarlierVersions(const fs::path& outFolder, uint64_t version, size_t most) {
  std::vector<uint64_t> versions;
  std::error_code error;
  // A missing versions folder sets the error at once, and the list comes back empty.
  for (fs::directory_iterator it(outFolder / core::kVersionsFolder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Digits only and at most 16 of them, so stoull below can neither throw nor overflow. A
    // leading zero is refused so that each version has one spelling.
    if (name.empty() || name.size() > 16 || name.find_first_not_of("0123456789") != std::string::npos ||
        name[0] == '0')
      continue;
    const uint64_t earlier = std::stoull(name);
    // A folder without its manifest is passed over, as there would be nothing to pack against.
    if (earlier < version && fs::exists(outFolder / core::VersionedManifestName(earlier))) versions.push_back(earlier);
  }
  // Sorting through reverse iterators puts the largest first. The cut has to follow the sort, or
  // directory order would decide which versions stay.
  std::sort(versions.rbegin(), versions.rend());
  if (versions.size() > most) versions.resize(most);
  return versions;
}

// The earlier version a top-level "manifest.json.from-<version>.zst" names; 0 for any other name.
uint64_t DeltaVersionOf(const std::string& name) {
  const std::string prefix = std::string(core::kManifestName) + ".from-";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  // Takes what lies between the prefix and a four-character ending: "manifest.json.from-12.zst"
  // has 25 characters, less 19 and 4 leaves 2, "12". When fewer than four characters follow the
  // prefix the subtraction wraps round and substr takes all the rest, which the comparison at the
  // end sorts out.
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits[0] == '0')
    return 0;
  const uint64_t version = std::stoull(digits);
  // The name is built again from the number and compared whole, so another ending such as
  // "from-12.tmp" gives 0 even though its digits were read.
  return name == core::kManifestName + core::ManifestDeltaSuffix(version) ? version : 0;
}

std::string Md5Hex(const Bytes& data) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data.data(), data.size());
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &context);
  return core::LowerHex(digest, sizeof digest);
}

// The game folder's files by their release paths ('/' between names), in
// order; every path that cannot be published goes to problems.
std::vector<std::string> ListGameFiles(const fs::path& folder, Problems* problems) {
  std::vector<std::string> paths;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    problems->push_back("no game folder: " + folder.string());
    return paths;
  }
  core::ReleasePathSet held;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Directories are walked but not listed, so an empty one leaves no trace in the release.
    if (it->is_directory(error)) continue;
    const std::string path = it->path().lexically_relative(folder).generic_string();
    if (!it->is_regular_file(error)) {
      problems->push_back(path + ": not a regular file");
      continue;
    }
    const std::string problem = core::ReleasePathProblem(path);
    if (!problem.empty()) {
      problems->push_back(path + ": " + problem);
      continue;
    }
    const std::string clash = held.Add(path);
    // A clashing path is still added to the list. The entry in problems is what stops the release,
    // since ComposeRelease goes no further once there is one.
    if (!clash.empty()) problems->push_back(path + ": " + clash);
    paths.push_back(path);
  }
  // A walk cut short would look like a smaller game, so it has to be a problem and not just a
  // shorter list.
  if (error) problems->push_back("cannot list the game folder: " + error.message());
  // Directory order differs between disks. A fixed order lets the same folder give the same
  // manifest text again, which WriteOnce needs when a version is published a second time.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The one .exe at the top of the game folder.
std::string DefaultProgram(const std::vector<std::string>& paths, Problems* problems) {
  std::vector<std::string> programs;
  for (const std::string& path : paths) {
    const std::string folded = core::FoldedReleasePath(path);
    // The folded spelling is only compared, and the path goes into the list as it is on the disk.
    // The length test leaves out a file called just ".exe".
    if (folded.find('/') == std::string::npos && folded.size() > 4 && folded.compare(folded.size() - 4, 4, ".exe") == 0)
      programs.push_back(path);
  }
  // None and several are both refused. The empty result keeps ComposeRelease from adding a second
  // message that the program is not in the folder.
  if (programs.size() != 1) {
    problems->push_back("the program to run is not clear: give it with --run (" + std::to_string(programs.size()) +
                        " .exe files at the top of the game folder)");
    return {};
  }
  return programs.front();
}

// A manifest that can be read; version 0 for none.
core::ReleaseManifest ReadManifest(const fs::path& path) {
  Bytes bytes;
  core::ReleaseManifest manifest;
  // Missing, unreadable and malformed come out the same. A new manifest is returned in those
  // cases, so nothing half filled by the parser gets out.
  if (!core::ReadWholeFile(path.string(), &bytes) ||
      !core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), &manifest).empty())
    return core::ReleaseManifest();
  return manifest;
}

// A manifest with a signature of the right size beside it, as only the
// publisher writes them; version 0 for none.
core::ReleaseManifest ReadSignedLookingManifest(const fs::path& path) {
  std::error_code error;
  // Only the size of the signature is looked at, because the callers, listing and pruning, have no
  // key to check it with. A missing file sets the error and counts as no manifest.
  if (fs::file_size(path.string() + core::kSignatureSuffix, error) != core::kReleaseSignatureSize || error)
    return core::ReleaseManifest();
  return ReadManifest(path);
}

// The chunks of the new release that the one before held too.
void CountShared(const core::ReleaseManifest& previous, const ChunkLedger& ledger, PublishCounts* counts) {
  // The version is recorded for both formats, but in format 1 the ledger is empty, so nothing is
  // counted as shared.
  counts->previousVersion = previous.version;
  std::set<std::string> held;
  for (const core::ReleaseFile& file : previous.files)
    for (const core::FileChunk& chunk : file.chunks) held.insert(chunk.sha256);
  // The ledger holds each chunk once, so a chunk used by several files adds its size to the shared
  // bytes a single time.
  for (const auto& [sha256, entry] : ledger.chunks) {
    if (held.count(sha256) == 0) continue;
    ++counts->shared;
    counts->sharedBytes += entry.size;
  }
}

// Packs one file into the release folder unless its packed bytes are there.
bool AddPackedFile(const fs::path& source, const fs::path& outFolder, core::ReleaseFile* file, PublishCounts* counts,
                   Problems* problems) {
  Bytes data;
  if (!core::ReadWholeFile(source.string(), &data)) {
    problems->push_back(file->path + ": cannot be read");
    return false;
  }
  // Checked before encoding, since the packed format cannot express a larger size.
  if (data.size() > kQuickLzMaxDataSize) {
    problems->push_back(file->path + ": larger than a packed file holds (4 GiB)");
    return false;
  }
  const Bytes packed = QuickLzEncode(data.data(), data.size());
  file->size = data.size();
  file->sha256 = core::Sha256Hex(data.data(), data.size());
  file->md5 = Md5Hex(data);
  file->packedSize = packed.size();
  file->packedSha256 = core::Sha256Hex(packed.data(), packed.size());
  // The name comes from the digest of the packed bytes, so two files with the same content share
  // one packed file, and the second is counted as reused.
  file->packed = core::PackedName(file->packedSha256);

  const fs::path target = outFolder / file->packed;
  Bytes present;
  // The file on the disk is hashed again and not trusted by its name, so a damaged or cut-off one
  // is written anew.
  if (core::ReadWholeFile(target.string(), &present) &&
      core::Sha256Hex(present.data(), present.size()) == file->packedSha256) {
    ++counts->reused;
    return true;
  }
  if (!WriteReplacing(target.string(), packed.data(), packed.size())) {
    problems->push_back(file->path + ": cannot write " + target.string());
    return false;
  }
  ++counts->written;
  return true;
}

// Checks one packed file against its manifest entry.
void VerifyPackedFile(const fs::path& outFolder, const core::ReleaseFile& file, Problems* problems) {
  const std::string where = file.path + " (" + file.packed + "): ";
  Bytes packed;
  if (!core::ReadWholeFile((outFolder / file.packed).string(), &packed)) {
    problems->push_back(where + "missing");
    return;
  }
  // Compares the packed bytes first, so that the decoder below works on the bytes the manifest
  // names.
  if (packed.size() != file.packedSize || core::Sha256Hex(packed.data(), packed.size()) != file.packedSha256) {
    problems->push_back(where + "not the bytes the manifest names");
    return;
  }
  QuickLzHeader header;
  // The header's size must agree with the manifest's before a buffer of that size is allocated
  // below.
  if (!ReadQuickLzHeader(packed.data(), packed.size(), &header) || header.decompressedSize != file.size) {
    problems->push_back(where + "does not unpack to its size");
    return;
  }
  Bytes data(header.decompressedSize);
  if (QuickLzDecode(packed.data(), packed.size(), data.data(), data.size()) != data.size()) {
    problems->push_back(where + "does not unpack to its size");
    return;
  }
  // Both digests are taken of the unpacked bytes, and one that differs is enough to report the
  // file.
  if (core::Sha256Hex(data.data(), data.size()) != file.sha256 || Md5Hex(data) != file.md5)
    problems->push_back(where + "unpacks to other bytes than the manifest names");
}

}  // namespace

Problems MakeKeyPair(const std::string& keyPath, std::string* publicHex) {
  if (!core::StartSodium()) return {"libsodium cannot start"};
  uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
  uint8_t secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  // The secret's one text: on the stack, wiped with the key.
  char secretLine[2 * crypto_sign_SECRETKEYBYTES + 2];
  // The line has 130 bytes: 128 hex digits, a line end and a zero. sodium_bin2hex is given 129 of
  // them and puts its zero at index 128, where the line end then replaces it, and the last byte
  // becomes the new zero.
  sodium_bin2hex(secretLine, sizeof secretLine - 1, secretKey, sizeof secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  secretLine[sizeof secretLine - 2] = '\n';
  secretLine[sizeof secretLine - 1] = '\0';
  const bool created = CreateOwnerOnlyFile(keyPath, secretLine, sizeof secretLine - 1);
  // Wiped before the result is looked at, so that success and failure both leave no copy on the
  // stack.
  sodium_memzero(secretLine, sizeof secretLine);
  if (!created) return {"cannot create " + keyPath + " (does it exist already?)"};
  *publicHex = core::LowerHex(publicKey, sizeof publicKey);
  const std::string publicLine = *publicHex + "\n";
  // The secret key file stays when this write fails, and CreateOwnerOnlyFile will refuse to
  // replace it on the next run.
  if (!WriteReplacing(keyPath + ".pub", publicLine.data(), publicLine.size()))
    return {"cannot write " + keyPath + ".pub"};
  return {};
}

Problems SignFile(const std::string& path, const std::string& keyPath) {
  if (!core::StartSodium()) return {"libsodium cannot start"};
  Bytes data;
  // The file is read before the key, so a path that cannot be read never brings the secret into
  // memory.
  if (!core::ReadWholeFile(path, &data)) return {"cannot read " + path};
  uint8_t secretKey[crypto_sign_SECRETKEYBYTES];
  if (!ReadKeyFile(keyPath, secretKey, sizeof secretKey)) {
    // A failed read may have left part of a key behind, so the buffer is wiped on this way out
    // too.
    sodium_memzero(secretKey, sizeof secretKey);
    return {"no secret key in " + keyPath};
  }
  uint8_t signature[crypto_sign_BYTES];
  // A detached signature leaves the signed file as it is. The length is not asked for, because an
  // Ed25519 signature has a fixed size.
  crypto_sign_detached(signature, nullptr, data.data(), data.size(), secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  if (!WriteReplacing(path + core::kSignatureSuffix, signature, sizeof signature))
    return {"cannot write " + path + core::kSignatureSuffix};
  return {};
}

namespace {

// The secret key, wiped whichever way its holder leaves.
struct SecretKey {
  uint8_t bytes[crypto_sign_SECRETKEYBYTES];
  // Runs on early returns and when an exception unwinds, so PublishRelease and PromoteRelease need
  // no wipe at each of their exits. sodium_memzero is not dropped by the optimizer, as a plain
  // memset before the end of a lifetime may be.
  ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Checks the request (all but its key: problems may hold that already) and,
// when nothing is wrong, cuts (format 2) or packs (format 1) every file of
// the game folder into the manifest.
void ComposeRelease(const PublishRequest& request, NewChunks newChunks, core::ReleaseManifest* manifest,
                    PublishCounts* counts, Problems* problems) {
  // The checks from here on add to problems without returning, so one run reports everything wrong
  // with the request. Nothing is created in the release folder until all of them have passed.
  if (request.version == 0 || request.version > core::kMaxManifestNumber)
    problems->push_back("the version must be a whole number from 1 to 2^53 - 1");
  if (request.format != core::kManifestFormat && request.format != core::kChunkedManifestFormat)
    problems->push_back("the format must be 1 or 2");
  if (request.level < 1 || request.level > 22) problems->push_back("the zstd level must be from 1 to 22");

  const fs::path gameFolder(request.gameFolder);
  const fs::path outFolder(request.outFolder);
  const std::vector<std::string> paths = ListGameFiles(gameFolder, problems);
  manifest->format = request.format;
  manifest->version = request.version;
  manifest->run = request.run.empty() ? DefaultProgram(paths, problems) : request.run;
  // The comparison is exact, so --run has to use the case and the "/" separators of the release
  // path.
  if (!manifest->run.empty() && std::find(paths.begin(), paths.end(), manifest->run) == paths.end())
    problems->push_back("the program to run, " + manifest->run + ", is not in the game folder");
  const core::ReleaseManifest previous = ReadManifest(outFolder / core::kManifestName);
  const uint64_t published = previous.version;
  // An equal version is refused too. A publish that failed before the top-level manifest was
  // replaced leaves the old number there, so the same version can be tried again, and WriteOnce
  // then accepts the files already written.
  if (published != 0 && request.version <= published)
    problems->push_back("version " + std::to_string(request.version) + " is not above the published version " +
                        std::to_string(published));
  std::error_code error;
  const bool chunked = request.format == core::kChunkedManifestFormat;
  const fs::path store = outFolder / (chunked ? core::kChunkFolder : core::kPackedFolder);
  // A draft skips this, as it must not create even an empty folder.
  if (problems->empty() && newChunks == NewChunks::kWrite) {
    fs::create_directories(store, error);
    if (error) problems->push_back("cannot create " + store.string());
  }
  // The list may already hold the caller's missing key, so without a key no file is packed.
  if (!problems->empty()) return;

  // One ledger serves the whole release, which is how a chunk that occurs in two files is packed
  // and counted once.
  ChunkLedger ledger;
  for (const std::string& path : paths) {
    core::ReleaseFile file;
    file.path = path;
    const bool added = chunked ? AddChunkedFile((gameFolder / path).string(), outFolder.string(), request.level,
                                                newChunks, &ledger, counts, &file, problems)
                               : AddPackedFile(gameFolder / path, outFolder, &file, counts, problems);
    // A failed file is left out and the loop goes on, so that every file's problem gets reported.
    // The manifest is then incomplete and must not be signed: PublishRelease checks problems
    // before it does so.
    if (!added) continue;
    counts->bytes += file.size;
    manifest->files.push_back(std::move(file));
  }
  counts->files = manifest->files.size();
  CountShared(previous, ledger, counts);
}

// Signs the manifest and writes it: first the version's own pair
// (releases/<version>/manifest.json.sig, then the manifest), never changed
// once there; then the top-level signature and manifest that today's
// launchers read. A chunked release's manifest also goes packed, alone and
// against the newest earlier ones, which chunked clients download instead.
Problems WriteSignedManifest(const fs::path& outFolder, const core::ReleaseManifest& manifest,
                             const SecretKey& secretKey, int level) {
  // The text is made once. What is signed, packed and written below is this one string, since a
  // signature holds only for exactly these bytes.
  const std::string text = core::FormatReleaseManifest(manifest);
  if (text.size() > core::kMaxManifestSize) {
    return {"the manifest takes " + std::to_string(text.size()) + " bytes, more than the " +
            std::to_string(core::kMaxManifestSize) + " a launcher accepts"};
  }
  uint8_t signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       secretKey.bytes);
  const bool chunked = manifest.format == core::kChunkedManifestFormat;
  Bytes packed;
  // Done before the first write, so a failure here leaves the folder untouched.
  if (chunked && !PackManifest(text, level, &packed)) return {"cannot pack the manifest"};
  const std::string packedSuffix = core::kPackedManifestSuffix;
  const fs::path versioned = outFolder / core::VersionedManifestName(manifest.version);
  std::error_code error;
  fs::create_directories(versioned.parent_path(), error);
  if (error) return {"cannot create " + versioned.parent_path().string()};
  Problems problems;
  // The signature goes before the manifest, because EarlierVersions and ReadKeptReleases take the
  // manifest's presence as the sign of a release. The || chain stops at the first write that
  // fails.
  if (!WriteOnce(versioned.string() + core::kSignatureSuffix, signature, sizeof signature, &problems) ||
      !WriteOnce(versioned, text.data(), text.size(), &problems) ||
      (chunked && !WriteOnce(versioned.string() + packedSuffix, packed.data(), packed.size(), &problems)))
    return problems;
  const fs::path manifestPath = outFolder / core::kManifestName;
  // Packed against each of the newest earlier manifests: what a launcher
  // holding one of them downloads.
  std::set<std::string> deltas;
  // Format 1 gives an empty list here. Its deltas set then stays empty, and the clean-up at the
  // end removes all packings left by earlier chunked releases.
  for (const uint64_t earlier : chunked ? EarlierVersions(outFolder, manifest.version, core::kManifestDeltas)
                                        : std::vector<uint64_t>()) {
    Bytes earlierText, delta;
    const std::string name = core::kManifestName + core::ManifestDeltaSuffix(earlier);
    if (!core::ReadWholeFile((outFolder / core::VersionedManifestName(earlier)).string(), &earlierText) ||
        !PackManifestAgainst(text, earlierText, level, &delta) ||
        !WriteReplacing((outFolder / name).string(), delta.data(), delta.size()))
      return {"cannot write " + (outFolder / name).string()};
    deltas.insert(name);
  }
  // The plain manifest goes last because the published version is read from it. If a write before
  // it fails, this version does not count as published and the command can be run again.
  if (!WriteReplacing(manifestPath.string() + core::kSignatureSuffix, signature, sizeof signature) ||
      (chunked && !WriteReplacing(manifestPath.string() + packedSuffix, packed.data(), packed.size())) ||
      !WriteReplacing(manifestPath.string(), text.data(), text.size()))
    return {"cannot write the manifest or its signature in " + outFolder.string()};
  // Packings against versions no longer among the newest would bring a
  // launcher to this release's predecessor: they go.
  for (fs::directory_iterator it(outFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // DeltaVersionOf gives 0 for every name that is not a packing against an earlier version, so
    // the manifest, its signature and other files stay.
    if (DeltaVersionOf(name) != 0 && deltas.count(name) == 0) fs::remove(it->path(), error);
  }
  return {};
}

}  // namespace

Problems PublishRelease(const PublishRequest& request, PublishCounts* counts) {
  *counts = PublishCounts();
  if (!core::StartSodium()) return {"libsodium cannot start"};
  Problems problems;
  SecretKey secretKey;
  // A missing key does not end the call here. ComposeRelease still checks the request, so its
  // problems are reported together with this one, and it stops before packing.
  if (!ReadKeyFile(request.keyPath, secretKey.bytes, sizeof secretKey.bytes))
    problems.push_back("no secret key in " + request.keyPath);
  core::ReleaseManifest manifest;
  ComposeRelease(request, NewChunks::kWrite, &manifest, counts, &problems);
  if (!problems.empty()) return problems;
  return WriteSignedManifest(request.outFolder, manifest, secretKey, request.level);
}

Problems DraftRelease(const PublishRequest& request, core::ReleaseManifest* manifest) {
  *manifest = core::ReleaseManifest();
  if (!core::StartSodium()) return {"libsodium cannot start"};
  // AddPackedFile always writes what it packs and has no way to only measure, so a format 1 draft
  // would change the folder.
  if (request.format != core::kChunkedManifestFormat) return {"only a chunked release is drafted"};
  Problems problems;
  PublishCounts counts;
  // No key is read, as a draft is not signed, and the counts are dropped: the caller gets the
  // manifest alone.
  ComposeRelease(request, NewChunks::kMeasure, manifest, &counts, &problems);
  return problems;
}

uint64_t PublishedVersion(const std::string& outFolder) {
  // Gives 0 when there is no manifest or it cannot be parsed, and ReadManifest does not look at
  // the signature.
  return ReadManifest(fs::path(outFolder) / core::kManifestName).version;
}

Problems PromoteRelease(const std::string& outFolder, uint64_t fromVersion, uint64_t version,
                        const std::string& keyPath) {
  if (!core::StartSodium()) return {"libsodium cannot start"};
  SecretKey secretKey;
  if (!ReadKeyFile(keyPath, secretKey.bytes, sizeof secretKey.bytes)) return {"no secret key in " + keyPath};
  // Checked here again because a promotion does not pass through ComposeRelease. The same goes for
  // the comparison with the published version below.
  if (version == 0 || version > core::kMaxManifestNumber) return {"the version must be a whole number from 1 to 2^53 - 1"};
  const fs::path folder(outFolder);
  const uint64_t published = PublishedVersion(outFolder);
  if (version <= published)
    return {"version " + std::to_string(version) + " is not above the published version " +
            std::to_string(published)};
  // The old release as this key signed it: its own pair.
  const std::string oldName = core::VersionedManifestName(fromVersion);
  Bytes bytes, signature;
  core::ReleaseManifest manifest;
  // The version inside the manifest must be the one its folder is named for, so a manifest copied
  // into another version's folder is refused.
  if (!core::ReadWholeFile((folder / oldName).string(), &bytes) ||
      !core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), &manifest).empty() ||
      manifest.version != fromVersion)
    return {oldName + ": missing or not a manifest of version " + std::to_string(fromVersion)};
  core::ReleaseKey publicKey;
  // The public key is derived from the secret one, so promoting needs no .pub file and accepts
  // only releases signed with this very key.
  crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.bytes);
  // IsSignedByAny gets a bare pointer without a length, so the signature's size has to be tested
  // first.
  if (!core::ReadWholeFile((folder / oldName).string() + core::kSignatureSuffix, &signature) ||
      signature.size() != core::kReleaseSignatureSize ||
      !core::IsSignedByAny(bytes.data(), bytes.size(), signature.data(), {publicKey}))
    return {oldName + core::kSignatureSuffix + ": missing or not a signature of this key"};
  // Every stored copy whole: a release naming a pruned chunk is never published.
  Problems problems;
  for (const core::ReleaseFile& file : manifest.files) {
    if (manifest.format == core::kChunkedManifestFormat)
      VerifyChunkedFile(outFolder, file, &problems);
    else
      VerifyPackedFile(folder, file, &problems);
  }
  if (!problems.empty()) return problems;
  // Only the number changes. The files, the program and the format stay as they were, and the new
  // text gets its own signature.
  manifest.version = version;
  // The level applies to packing the manifest alone, as the stored chunks and packed files are
  // used as they are.
  return WriteSignedManifest(folder, manifest, secretKey, kDefaultChunkLevel);
}

Problems VerifyRelease(const std::string& outFolder, const std::string& publicKeyPath) {
  if (!core::StartSodium()) return {"libsodium cannot start"};
  core::ReleaseKey key;
  if (!ReadKeyFile(publicKeyPath, key.data(), key.size())) return {"no public key in " + publicKeyPath};
  const fs::path folder(outFolder);
  const std::string manifestPath = (folder / core::kManifestName).string();
  // The bytes whose signature is checked are the bytes read as the manifest.
  Bytes bytes, signature;
  if (!core::ReadWholeFile(manifestPath, &bytes)) return {"no manifest: " + manifestPath};
  if (!core::ReadWholeFile(manifestPath + core::kSignatureSuffix, &signature) ||
      signature.size() != core::kReleaseSignatureSize)
    return {"no signature of 64 bytes beside the manifest"};
  // The signature is checked before the text is parsed, so the parser only sees bytes that this
  // key signed.
  if (!core::IsSignedByAny(bytes.data(), bytes.size(), signature.data(), {key}))
    return {"the manifest's signature is not one of this key"};
  core::ReleaseManifest manifest;
  const std::string problem = core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), &manifest);
  if (!problem.empty()) return {"manifest: " + problem};
  // The version's own pair: the same manifest bytes, signed by the key.
  const std::string versionedName = core::VersionedManifestName(manifest.version);
  Bytes versionedBytes, versionedSignature;
  // Compared byte for byte with the top-level manifest, so the version's own copy needs no parsing
  // of its own.
  if (!core::ReadWholeFile((folder / versionedName).string(), &versionedBytes) || versionedBytes != bytes)
    return {versionedName + ": missing or not the same bytes as the manifest"};
  if (!core::ReadWholeFile((folder / versionedName).string() + core::kSignatureSuffix, &versionedSignature) ||
      versionedSignature.size() != core::kReleaseSignatureSize ||
      !core::IsSignedByAny(versionedBytes.data(), versionedBytes.size(), versionedSignature.data(), {key}))
    return {versionedName + core::kSignatureSuffix + ": missing or not a signature of this key"};
  Problems problems;
  if (manifest.format == core::kChunkedManifestFormat) {
    // Both packed copies, the top-level one and the version's own, must unpack to exactly the
    // signed bytes. The size limit bounds what a wrong frame can make the program allocate.
    for (const std::string& name : {std::string(core::kManifestName), versionedName}) {
      const std::string packedName = name + core::kPackedManifestSuffix;
      Bytes packed;
      std::string unpacked;
      if (!core::ReadWholeFile((folder / packedName).string(), &packed) ||
          !core::UnpackSizedFrame(packed.data(), packed.size(), core::kMaxManifestSize, &unpacked) ||
          unpacked != std::string(bytes.begin(), bytes.end()))
        problems.push_back(packedName + ": missing or not the manifest packed");
    }
    // Each packing against an earlier manifest still in the folder unpacks with it.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      const uint64_t earlier = DeltaVersionOf(name);
      Bytes earlierText, delta;
      std::string unpacked;
      // A packing whose earlier manifest has been pruned cannot be unpacked any more, so it is
      // passed over and not reported.
      if (earlier == 0 || !core::ReadWholeFile((folder / core::VersionedManifestName(earlier)).string(), &earlierText))
        continue;
      // The earlier text is handed over as the prefix, the counterpart of what PackManifestAgainst
      // did when it made the file.
      if (!core::ReadWholeFile(it->path().string(), &delta) ||
          !core::UnpackSizedFrame(delta.data(), delta.size(), core::kMaxManifestSize, &unpacked,
                                  std::string(earlierText.begin(), earlierText.end())) ||
          unpacked != std::string(bytes.begin(), bytes.end()))
        problems.push_back(name + ": does not unpack with version " + std::to_string(earlier) +
                           "'s manifest to the manifest");
    }
  }
  // Up to the signatures the first failure ends the call. The files are all checked, so one run
  // lists everything that is damaged.
  for (const core::ReleaseFile& file : manifest.files) {
    if (manifest.format == core::kChunkedManifestFormat)
      VerifyChunkedFile(outFolder, file, &problems);
    else
      VerifyPackedFile(folder, file, &problems);
  }
  return problems;
}

Problems ReadKeptReleases(const std::string& outFolder, std::vector<core::ReleaseManifest>* releases,
                          std::vector<std::string>* unread) {
  const fs::path folder(outFolder);
  std::error_code error;
  // A folder that is merely absent is an empty history and not a failure. If its state cannot be
  // told, the listing below gets to report the error.
  if (!fs::exists(folder / core::kVersionsFolder, error) && !error) return {};  // nothing published yet
  for (fs::directory_iterator it(folder / core::kVersionsFolder, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path path = it->path() / core::kManifestName;
    // A version folder without a manifest, as a publish stopped after writing the signature leaves
    // it, is no release and is not reported as unread.
    if (!fs::exists(path)) continue;
    core::ReleaseManifest manifest = ReadSignedLookingManifest(path);
    // The folder's name must be the plain decimal form of the version inside, so "007" or a
    // renamed copy goes to unread. Both sides are compared as text.
    if (manifest.version == 0 || std::to_string(manifest.version) != it->path().filename().string()) {
      unread->push_back(path.lexically_relative(folder).generic_string());
      continue;
    }
    releases->push_back(std::move(manifest));
  }
  if (error) return {"cannot list " + (folder / core::kVersionsFolder).string() + ": " + error.message()};
  // Directory order is not fixed, so both lists are sorted. PruneReleases relies on the oldest
  // coming first when it reverses the list.
  std::sort(releases->begin(), releases->end(),
            [](const core::ReleaseManifest& a, const core::ReleaseManifest& b) { return a.version < b.version; });
  std::sort(unread->begin(), unread->end());
  return {};
}

Problems PruneReleases(const std::string& outFolder, size_t keep, PruneCounts* counts) {
  *counts = PruneCounts();
  const fs::path folder(outFolder);
  const fs::path chunks = folder / core::kChunkFolder;
  std::error_code error;
  if (!fs::is_directory(chunks, error)) return {"no chunk store: " + chunks.string()};
  std::vector<core::ReleaseManifest> releases;
  const Problems unlisted = ReadKeptReleases(outFolder, &releases, &counts->unread);
  // Has to stop here: a release missing from a list cut short would not have its chunks protected
  // below.
  if (!unlisted.empty()) return unlisted;
  std::reverse(releases.begin(), releases.end());  // newest first
  const core::ReleaseManifest top = ReadSignedLookingManifest(folder / core::kManifestName);

  std::set<std::string> named;
  // Adds to the set of chunks that must stay. A chunk shared by a kept and a dropped release is in
  // the set and survives.
  const auto keepRelease = [&](const core::ReleaseManifest& manifest) {
    counts->kept.push_back(manifest.version);
    for (const core::ReleaseFile& file : manifest.files)
      for (const core::FileChunk& chunk : file.chunks) named.insert(chunk.sha256);
  };
  size_t newest = 0;
  bool topKept = false;
  for (const core::ReleaseManifest& manifest : releases) {
    topKept = topKept || manifest.version == top.version;
    // With keep at 2, versions 9, 8 and 7 and 7 at the top, 9 and 8 pass as the newest two, and 7
    // fails the count but stays because the top-level manifest names it. With keep at 0 the
    // counter is not touched and everything stays.
    if (keep == 0 || newest++ < keep || manifest.version == top.version)
      keepRelease(manifest);
    else
      counts->dropped.push_back(manifest.version);
  }
  // The top-level manifest may lack a readable folder of its own. Its chunks must stay all the
  // same, as it is what launchers read.
  if (top.version != 0 && !topKept) keepRelease(top);

  // The dropped releases first: a release folder never names a chunk gone.
  for (uint64_t version : counts->dropped) {
    fs::remove_all(folder / core::kVersionsFolder / std::to_string(version), error);
    // Returns before any chunk is touched, so a release that could not be removed still has its
    // chunks.
    if (error) return {"cannot remove release " + std::to_string(version) + ": " + error.message()};
  }
  Problems problems;
  for (fs::directory_iterator it(chunks, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool temporary = IsTemporaryName(name);
    const std::string relative = std::string(core::kChunkFolder) + "/" + name;
    // Only the names the store gives; anything else is left alone.
    const std::string sha256 = name.size() == 68 ? name.substr(0, 64) : std::string();
    // A chunk's name has 68 characters, 64 of digest and 4 of ".zst". Building it again with
    // ChunkName and comparing it whole leaves out other files that happen to have that length.
    // Temporary names skip these tests and are removed.
    if (!temporary && (sha256.empty() || core::ChunkName(sha256) != relative || named.count(sha256) != 0)) continue;
    // A separate error code, so that one file that cannot be measured or removed does not end the
    // walk over the others. The size is taken first because it cannot be read after the removal.
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    // remove also gives false for a file that is already gone, so a file that vanished in between
    // is reported too.
    if (!fs::remove(it->path(), sizeError)) {
      problems.push_back("cannot remove " + it->path().string());
      continue;
    }
    if (temporary) {
      ++counts->temporary;
    } else {
      ++counts->chunks;
      counts->bytes += size;
    }
  }
  // The chunks removed before the listing failed stay in the counts, and the problem tells the
  // caller that the walk was not finished.
  if (error) problems.push_back("cannot list " + chunks.string() + ": " + error.message());
  return problems;
}

}  // namespace publish
