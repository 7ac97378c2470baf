// The update engine against a loopback server of the test's own, into a
// game folder on a drive letter of the test's own: a first install and a
// delta update end with exactly the new release and ask the server only for
// the chunks the folder lacks; a hostile server, a forged or older release
// and a cancelled run install nothing, and the next run goes on from what
// the cancelled one wrote; a release whose paths would pass MAX_PATH in the
// folder is refused before anything is staged; a file above 4 GiB goes through.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>
#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/content_chunker.h"
#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "core/update_journal.h"
#include "game_folder.h"
#include "loopback_http_server.h"
#include "mapped_drive.h"
#include "update/folder_lock.h"
#include "update/update_engine.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using testing_support::Files;
using testing_support::HttpReply;
using testing_support::KeyPair;
using testing_support::LoopbackHttpServer;
using testing_support::MappedDrive;
using testing_support::Sha256Hex;
using testing_support::TempDir;
using update::UpdateFailure;

// A release as its server holds it: the signed manifest and every chunk by
// its URL path.
struct ServedRelease {
  // The signature is made over these exact manifest bytes, so a manifest that differs in one byte
  // no longer matches it.
  std::string manifest, signature;
  std::string packedManifest;  // the manifest as one zstd frame
  // The digest is part of the path, so equal chunks share one entry however many files or places
  // use them.
  std::map<std::string, std::string> chunks;  // "/rel/chunks/<sha256>.zst" -> packed bytes
};

// ZSTD_compressBound is the worst-case size, so the frame fits whatever the input; the second
// resize cuts the buffer to the bytes really written. The one-shot call also records the unpacked
// size in the frame header, which the manifest test below tampers with.
std::string Pack(const std::string& bytes) {
  std::string packed(ZSTD_compressBound(bytes.size()), '\0');
  packed.resize(ZSTD_compress(&packed[0], packed.size(), bytes.data(), bytes.size(), 3));
  return packed;
}

// Appends the bytes to the file as its next chunk, so calls must come in file order: the chunk's
// offset is the file size so far, and the size grows only after that. Chunks of 10 and then 5
// bytes get offsets 0 and 10 and leave a size of 15. The digest is taken over the unpacked bytes,
// not over the frame.
void AddChunk(core::ReleaseFile* file, ServedRelease* release, const std::string& bytes) {
  const std::string digest = Sha256Hex(bytes);
  const std::string packed = Pack(bytes);
  file->chunks.push_back(
      {file->size, static_cast<uint32_t>(bytes.size()), digest, static_cast<uint32_t>(packed.size())});
  file->size += bytes.size();
  release->chunks["/rel/" + core::ChunkName(digest)] = packed;
}

// The manifest packed against an earlier one, as the publisher packs it.
std::string PackAgainst(const std::string& text, const std::string& earlier) {
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // A window of 2^24 bytes, 16 MiB, lets matches reach back through the new text into the earlier
  // manifest.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 24);
  // The prefix is referenced, not copied, and holds for the next compression only: it must outlive
  // the ZSTD_compress2 call, and whoever unpacks the frame needs the same earlier bytes.
  ZSTD_CCtx_refPrefix(context, earlier.data(), earlier.size());
  packed.resize(ZSTD_compress2(context, &packed[0], packed.size(), text.data(), text.size()));
  ZSTD_freeCCtx(context);
  return packed;
}

// The files cut by the release chunker, as the publisher cuts them.
ServedRelease MakeRelease(uint64_t version, const Files& files, const KeyPair& key) {
  // Every chunk is registered twice: in the manifest with its offset, sizes and digest, and in the
  // release under the URL path the engine will ask for. The signature and the packed copy are
  // derived from the formatted text, so they come last.
  core::ReleaseManifest manifest;
  manifest.format = core::kChunkedManifestFormat;
  manifest.version = version;
  manifest.run = "game.exe";
  ServedRelease release;
  for (const auto& [path, content] : files) {
    core::ReleaseFile file;
    file.path = path;
    file.sha256 = Sha256Hex(content);
    file.md5 = std::string(32, '0');
    std::vector<uint64_t> cuts;
    core::ContentChunker chunker;
    chunker.Feed(reinterpret_cast<const uint8_t*>(content.data()), content.size(), &cuts);
    chunker.Finish(&cuts);
    uint64_t start = 0;
    // Cuts are end offsets counted from the start of the file: cuts at 5 and 9 give chunks of
    // bytes 0 to 4 and 5 to 8. Finish has to run before this loop, since it can still add to the
    // list.
    for (uint64_t cut : cuts) {
      AddChunk(&file, &release, content.substr(start, cut - start));
      start = cut;
    }
    manifest.files.push_back(file);
  }
  release.manifest = core::FormatReleaseManifest(manifest);
  release.signature = testing_support::Signature(release.manifest, key);
  release.packedManifest = Pack(release.manifest);
  return release;
}

// A release of whole packed files (format 1), which the movie installs itself.
ServedRelease MakeFormat1Release(uint64_t version, const KeyPair& key) {
  core::ReleaseManifest manifest;
  manifest.version = version;
  manifest.run = "game.exe";
  core::ReleaseFile file;
  file.path = "game.exe";
  file.size = 4;
  file.sha256 = Sha256Hex("game");
  file.md5 = std::string(32, '0');
  file.packedSha256 = std::string(64, 'c');
  file.packed = core::PackedName(file.packedSha256);
  file.packedSize = 20;
  manifest.files.push_back(file);
  ServedRelease release;
  release.manifest = core::FormatReleaseManifest(manifest);
  release.signature = testing_support::Signature(release.manifest, key);
  release.packedManifest = Pack(release.manifest);
  return release;
}

// Game-like bytes: blocks of noise between blocks of repeated structure.
std::string Assets(size_t size, uint32_t seed) {
  // The same size and seed give the same bytes each time, so the digests of two releases built
  // from one pack agree wherever its content does.
  std::string bytes;
  uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    // One bit of the state decides for a whole block of up to 40000 bytes; the last block is
    // shorter when the size is reached inside it.
    const bool noise = (state >> 7) % 2 == 0;
    for (size_t i = 0; i < 40000 && bytes.size() < size; ++i) {
      // The state also advances in structured blocks that don't use it, otherwise the next block
      // would make the same choice again and the noise would never come back.
      state = state * 1664525u + 1013904223u;
      // In a structured block each letter is held for 13 bytes, so the pattern repeats every 104:
      // i from 0 to 12 gives A, 13 to 25 gives C, and 104 gives A again.
      bytes += noise ? static_cast<char>(state >> 24) : "ACGTxyz#"[(i / 13) % 8];
    }
  }
  return bytes;
}

// 3 MiB. It must stay above the two releases: objects at namespace scope are initialized in the
// order they stand in the file, and both releases copy from it.
const std::string kPack = Assets(3 << 20, 1);
const Files kRelease1 = {{"game.exe", "game 1"}, {"data/pack.bin", kPack}, {"data/a.txt", "small a"},
                         {"old.txt", "dropped in 2"}};
// Bytes inserted near the start of the pack, a small file changed, one
// added, one removed.
const Files kRelease2 = {{"game.exe", "game 2"},
                         {"data/pack.bin", kPack.substr(0, 100000) + Assets(3000, 9) + kPack.substr(100000)},
                         {"data/a.txt", "small a, changed"},
                         {"new/b.txt", "added in 2"}};

class UpdateEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    // Checked before anything is created or run, so that no test works on a drive letter that
    // isn't its own.
    ASSERT_TRUE(drive_.mapped());
    folder_ = drive_.drive() + "\\game";
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    settings_.folder = folder_;
    settings_.manifestUrls = {server_.Url("/rel/manifest.json")};
    settings_.keys = {key_.publicKey};
    // With four connections the chunks can arrive in varying order, which is why the tests compare
    // counts by path and not the sequence of requests.
    settings_.connections = 4;
  }

  void Serve(const ServedRelease& release) { Serve(release, server_, Body, Body); }

  // The release on `server`, its manifest and signature as `manifestReply`
  // makes their replies, its chunks as `chunkReply` does.
  using MakeReply = HttpReply (*)(const std::string& bytes);
  static void Serve(const ServedRelease& release, LoopbackHttpServer& server, MakeReply manifestReply,
                    MakeReply chunkReply) {
    server.Route("/rel/manifest.json", manifestReply(release.manifest));
    server.Route("/rel/manifest.json.zst", manifestReply(release.packedManifest));
    server.Route("/rel/manifest.json.sig", manifestReply(release.signature));
    for (const auto& [path, packed] : release.chunks) server.Route(path, chunkReply(packed));
  }

  static HttpReply Body(const std::string& bytes) {
    HttpReply reply;
    reply.body = bytes;
    return reply;
  }

  // A hostile mirror's reply: 20 bytes a second, never silent long enough
  // for the stall limit.
  static HttpReply Trickle(const std::string& bytes) {
    HttpReply reply = Body(bytes);
    reply.chunkBytes = 20;
    reply.chunkDelayMs = 1000;
    return reply;
  }

  // Every run reads the fixture's cancel flag, so a test that sets it must clear it before the
  // next run.
  update::UpdateOutcome Apply(const update::ProgressReport& report = {}) {
    return update::ApplyUpdate(settings_, cancel_, report);
  }

  // The chunk paths asked for since the last call, with their counts.
  std::map<std::string, int> ChunkRequests() {
    const std::vector<std::string> requests = server_.Requests();
    std::map<std::string, int> chunks;
    // Starts where the last call stopped: with 5 requests seen and 8 recorded, it looks at entries
    // 5 to 7. Calling it and ignoring the result therefore discards what has been asked for so
    // far.
    for (size_t i = seenRequests_; i < requests.size(); ++i) {
      if (requests[i].find("/chunks/") != std::string::npos) ++chunks[requests[i]];
    }
    seenRequests_ = requests.size();
    return chunks;
  }

  // Compared with ChunkRequests, this catches a chunk asked for twice as well as one too many or
  // one missing.
  static std::map<std::string, int> EachOnce(const std::set<std::string>& paths) {
    std::map<std::string, int> counts;
    for (const std::string& path : paths) counts[path] = 1;
    return counts;
  }

  static std::set<std::string> ChunkPaths(const ServedRelease& release) {
    std::set<std::string> paths;
    for (const auto& entry : release.chunks) paths.insert(entry.first);
    return paths;
  }

  // A failed ASSERT in here leaves only this helper; the calling test goes on.
  void Install(const ServedRelease& release, uint64_t version) {
    Serve(release);
    const update::UpdateOutcome outcome = Apply();
    ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
    ASSERT_EQ(outcome.version, version);
    // Drops the install's own requests, so the test's next count begins with what it does itself.
    ChunkRequests();
  }

  Files GameFiles() const { return testing_support::GameFiles(folder_); }
  bool StagingLeft() const { return testing_support::FileExists(folder_ + "\\" + core::kStagingFolder); }

  LoopbackHttpServer server_{180000};
  // Declared before the drive that maps it: members are built in this order and destroyed in
  // reverse, so the mapping is given up before its folder goes.
  TempDir dir_;
  MappedDrive drive_{dir_.path()};
  std::string folder_;
  KeyPair key_;
  update::UpdateSettings settings_;
  // Atomic because the cancel test sets it from a progress report while the engine is running on a
  // second thread.
  std::atomic<bool> cancel_{false};
  size_t seenRequests_ = 0;
};

TEST_F(UpdateEngine, InstallsThenUpdatesAskingOnlyForTheChunksTheFolderLacks) {
  const ServedRelease release1 = MakeRelease(1, kRelease1, key_);
  Serve(release1);
  std::vector<update::UpdateProgress> reports;
  const update::UpdateOutcome first = Apply([&](const update::UpdateProgress& p) { reports.push_back(p); });
  ASSERT_EQ(first.failure, UpdateFailure::kNone) << first.detail;
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(GameFiles(), kRelease1);
  EXPECT_FALSE(StagingLeft());
  // The release holds repeated content once, so a chunk used in several places must also have been
  // fetched once.
  EXPECT_EQ(ChunkRequests(), EachOnce(ChunkPaths(release1)));
  ASSERT_FALSE(reports.empty());
  // The commit's report carries the final counts: all downloaded, all written.
  EXPECT_EQ(reports.back().phase, update::UpdatePhase::kCommit);
  EXPECT_EQ(reports.back().written, reports.back().toWrite);
  EXPECT_EQ(reports.back().downloaded, reports.back().toDownload);
  // Keeps the two comparisons above from passing as 0 equal to 0.
  EXPECT_GT(reports.back().toDownload, 0u);

  const ServedRelease release2 = MakeRelease(2, kRelease2, key_);
  Serve(release2);
  // The manifest comes packed against the installed one; one that does not
  // unpack with it to the signed manifest sends the engine to the packed copy.
  const std::string delta = PackAgainst(release2.manifest, release1.manifest);
  // A release 3 that no release key signed.
  const std::string forgedDelta = PackAgainst(MakeRelease(3, kRelease2, KeyPair()).manifest, release1.manifest);
  // Both deltas unpack with the installed manifest, but the first yields release 3 under a strange
  // key. Either way the check must end at version 2, and only the forged one may cost a request
  // for the packed copy.
  for (const std::string& served : {forgedDelta, delta}) {
    server_.Route("/rel/manifest.json.from-1.zst", Body(served));
    // Marks where this round's requests begin, so the packed copy asked for in the forged round
    // isn't counted again in the next.
    const size_t before = server_.Requests().size();
    const update::UpdateOutcome checked = update::CheckUpdate(settings_, cancel_);
    EXPECT_EQ(checked.failure, UpdateFailure::kNone) << checked.detail;
    EXPECT_EQ(checked.version, 2u);
    const std::vector<std::string> requests = server_.Requests();
    const bool packedAsked = std::count(requests.begin() + before, requests.end(), "/rel/manifest.json.zst") > 0;
    EXPECT_EQ(packedAsked, served == forgedDelta);
  }
  // Shows that the earlier manifest really is used as the prefix: packed without it, the text
  // would come out near the size of the full copy.
  EXPECT_LT(delta.size(), release2.packedManifest.size() / 4);
  update::SignedRelease fetched;
  update::UpdateOutcome check = update::CheckUpdate(settings_, cancel_, &fetched);
  ASSERT_EQ(check.failure, UpdateFailure::kNone) << check.detail;
  EXPECT_EQ(check.version, 2u);
  EXPECT_EQ(check.installedVersion, 1u);
  std::set<std::string> fresh;
  uint64_t freshBytes = 0;
  // A path missing from release 1 means content that release 1 doesn't have, whichever file it
  // belongs to. The engine's estimate counts packed bytes, what goes over the wire, so the packed
  // sizes are summed.
  for (const auto& [path, packed] : release2.chunks) {
    if (release1.chunks.count(path) == 0) {
      fresh.insert(path);
      freshBytes += packed.size();
    }
  }
  EXPECT_EQ(check.downloadBytes, freshBytes);
  // The insertion touches a chunk or two of the pack, not the rest.
  EXPECT_LE(fresh.size(), 6u) << "of " << release2.chunks.size();

  // The apply starts from the release the check fetched: the manifest is
  // not asked for again.
  const size_t requestsBefore = server_.Requests().size();
  const update::UpdateOutcome second = update::ApplyUpdate(settings_, cancel_, nullptr, &fetched);
  ASSERT_EQ(second.failure, UpdateFailure::kNone) << second.detail;
  EXPECT_EQ(second.version, 2u);
  EXPECT_EQ(GameFiles(), kRelease2);
  EXPECT_FALSE(StagingLeft());
  const std::vector<std::string> requests = server_.Requests();
  EXPECT_EQ(std::count_if(requests.begin() + requestsBefore, requests.end(),
                          [](const std::string& path) { return path.find("/manifest") != std::string::npos; }),
            0);
  // The last call was before the checks, so this also proves that CheckUpdate asked for no chunks.
  EXPECT_EQ(ChunkRequests(), EachOnce(fresh));

  // Once there, nothing is asked again.
  const update::UpdateOutcome again = Apply();
  // Being at the served version already counts as success, not as a failure.
  EXPECT_EQ(again.failure, UpdateFailure::kNone) << again.detail;
  EXPECT_TRUE(ChunkRequests().empty());
}

TEST_F(UpdateEngine, AHostileServerGetsNothingInstalled) {
  const ServedRelease release2 = MakeRelease(2, kRelease2, key_);
  // The largest chunk of release 2 that release 1 lacks.
  const ServedRelease release1 = MakeRelease(1, kRelease1, key_);
  std::string victim;
  for (const auto& [path, packed] : release2.chunks) {
    // The empty test must come first, as at() would throw for a path that isn't in the map. Taking
    // the largest chunk leaves room for the small frame of other bytes below, which is to fail by
    // its digest and not by its size.
    if (release1.chunks.count(path) == 0 && (victim.empty() || packed.size() > release2.chunks.at(victim).size()))
      victim = path;
  }
  ASSERT_FALSE(victim.empty());
  Install(release1, 1);
  std::string changed = release2.chunks.at(victim);
  // One flipped bit leaves the length as announced in the manifest, so only the content can give
  // it away.
  changed[changed.size() / 2] ^= 0x20;
  HttpReply endless;
  // 1 TiB with no length announced: the engine can't refuse it from the headers and has to stop
  // while reading.
  endless.size = 1LL << 40;
  endless.withoutLength = true;
  HttpReply overAnnounced = Body(release2.chunks.at(victim));
  // A single byte over the packed size in the manifest, the smallest excess there is.
  overAnnounced.announcedLength = static_cast<long long>(release2.chunks.at(victim).size()) + 1;
  HttpReply missing;
  missing.status = 404;
  const HttpReply somethingElse = Body(Pack(std::string(300000, 'x')));
  const struct {
    const char* what;
    HttpReply reply;
    UpdateFailure failure;
  } cases[] = {
      {"one byte changed", Body(changed), UpdateFailure::kDigest},
      {"a smaller frame of other bytes", somethingElse, UpdateFailure::kDigest},
      {"an endless body", endless, UpdateFailure::kTooLarge},
      {"a length beyond the packed size", overAnnounced, UpdateFailure::kTooLarge},
      {"no such chunk", missing, UpdateFailure::kNotFound},
  };
  // Each round restores all good chunks before spoiling the one, so a failure comes from its own
  // case and not from the one before.
  for (const auto& test : cases) {
    Serve(release2);
    server_.Route(victim, test.reply);
    const update::UpdateOutcome outcome = Apply();
    EXPECT_EQ(outcome.failure, test.failure) << test.what << ": " << outcome.detail;
    EXPECT_EQ(GameFiles(), kRelease1) << test.what;
  }
  // The good chunks fetched meanwhile stay staged: the next run asks only
  // for the one it lacks.
  ChunkRequests();
  Serve(release2);
  const update::UpdateOutcome outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease2);
  EXPECT_EQ(ChunkRequests(), EachOnce({victim}));
}

TEST_F(UpdateEngine, RefusesAForgedOrOlderRelease) {
  Install(MakeRelease(2, kRelease2, key_), 2);
  const KeyPair stranger;
  const struct {
    const char* what;
    ServedRelease release;
    UpdateFailure failure;
  } cases[] = {
      {"signed by another key", MakeRelease(3, kRelease1, stranger), UpdateFailure::kSignature},
      {"an older release", MakeRelease(1, kRelease1, key_), UpdateFailure::kRollback},
      // One version, one content: a republished release takes a new number.
      {"the installed version with other content", MakeRelease(2, kRelease1, key_), UpdateFailure::kSameVersion},
      {"a release of format 1", MakeFormat1Release(3, key_), UpdateFailure::kFormat},
  };
  for (const auto& test : cases) {
    Serve(test.release);
    EXPECT_EQ(update::CheckUpdate(settings_, cancel_).failure, test.failure) << test.what;
    EXPECT_EQ(Apply().failure, test.failure) << test.what;
    EXPECT_EQ(GameFiles(), kRelease2) << test.what;
    EXPECT_TRUE(ChunkRequests().empty()) << test.what;
  }
}

// One update of a folder at a time: while another run (of this launcher or
// another) holds the folder, a check and an apply answer that it is busy
// and change nothing; once it is free they run.
TEST_F(UpdateEngine, AnotherRunOnTheFolderIsAnsweredBusy) {
  Install(MakeRelease(1, kRelease1, key_), 1);
  Serve(MakeRelease(2, kRelease2, key_));
  {
    const update::FolderLock other = update::FolderLock::Take(folder_, 0);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(update::CheckUpdate(settings_, cancel_).failure, UpdateFailure::kBusy);
    EXPECT_EQ(Apply().failure, UpdateFailure::kBusy);
    EXPECT_EQ(GameFiles(), kRelease1);
    EXPECT_TRUE(ChunkRequests().empty());
  }
  const update::UpdateOutcome outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease2);
}

// A journal that cannot be finished does not stop the update: the folder's
// files are then known by their digests, not by what the records say, and
// the commit replaces the journal.
TEST_F(UpdateEngine, AnUnfinishedCommitIsReplacedAndTheFilesCheckedByTheirDigests) {
  const ServedRelease release1 = MakeRelease(1, kRelease1, key_);
  Install(release1, 1);
  // Bytes of another release with the size of this one's, and a journal
  // whose release is neither staged nor installed any more.
  testing_support::WriteFileText(folder_ + "\\data\\a.txt", "small b");
  const std::string journal = folder_ + "\\" + core::kJournalName;
  testing_support::WriteFileText(journal, R"({"format": 2, "version": 2, "manifest": ")" + std::string(64, 'a') +
                                              R"(", "removals": [], "folders": [], "moves": []})");
  const update::UpdateOutcome checked = update::CheckUpdate(settings_, cancel_);
  ASSERT_EQ(checked.failure, UpdateFailure::kNone) << checked.detail;
  EXPECT_NE(checked.notice.find("cannot be finished"), std::string::npos) << checked.notice;
  const update::UpdateOutcome outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
  EXPECT_FALSE(testing_support::FileExists(journal));
  EXPECT_FALSE(StagingLeft());
}

// The names a folder holds.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA entry;
  const winlib::UniqueFindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &entry));
  if (find) {
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") names.insert(name);
    } while (::FindNextFileA(find.get(), &entry));
  }
  return names;
}

// The longest path an update writes is a staged file as the movie downloads
// it, "<folder>\morvane-staging\files\<path>.download.validator": a release
// whose longest one passes MAX_PATH in the folder is refused up front, before
// anything is staged.
TEST_F(UpdateEngine, RefusesAReleaseWhosePathsPassMaxPathInTheFolder) {
  const std::string longPath = "data/" + std::string(155, 'p');  // as long as a release path may be
  const Files files = {{"game.exe", "game"}, {longPath, "far down"}};
  Serve(MakeRelease(1, files, key_));
  const struct {
    size_t nameLength;  // of the game folder's name: "Q:\<name>"
    UpdateFailure failure;
  } cases[] = {{55, UpdateFailure::kPathTooLong}, {54, UpdateFailure::kNone}};
  for (const auto& c : cases) {
    settings_.folder = drive_.drive() + "\\" + std::string(c.nameLength, 'f');
    ASSERT_TRUE(::CreateDirectoryA(settings_.folder.c_str(), nullptr));
    const size_t longest = settings_.folder.size() + std::string("\\morvane-staging\\files\\").size() +
                           longPath.size() + std::string(".download.validator").size();
    const update::UpdateOutcome check = update::CheckUpdate(settings_, cancel_);
    const update::UpdateOutcome outcome = Apply();
    EXPECT_EQ(check.failure, c.failure) << longest << ": " << check.detail;
    EXPECT_EQ(outcome.failure, c.failure) << longest << ": " << outcome.detail;
    if (c.failure == UpdateFailure::kNone) {
      EXPECT_EQ(testing_support::GameFiles(settings_.folder), files);
      continue;
    }
    EXPECT_NE(outcome.detail.find(" " + std::to_string(longest) + " "), std::string::npos) << outcome.detail;
    EXPECT_NE(outcome.detail.find(" 259 "), std::string::npos) << outcome.detail;
    EXPECT_EQ(NamesIn(settings_.folder), std::set<std::string>()) << longest;
    EXPECT_TRUE(ChunkRequests().empty());
  }
}

// The packed manifest is only a cheaper way to the signed bytes: whatever
// else a server puts there, the plain one is taken.
TEST_F(UpdateEngine, ThePackedManifestIsTakenOnlyWhenItUnpacksToTheSignedOne) {
  const ServedRelease release = MakeRelease(2, kRelease1, key_);
  // Its version is 3, so taking it by mistake would show in the version checked below.
  const ServedRelease forged = MakeRelease(3, kRelease2, KeyPair());
  std::string lying = Pack(std::string(1 << 20, 'x'));
  // Flipping this bit in the lowest byte of the size turns 1048576 into 1048640, 64 bytes more
  // than the frame yields.
  lying[5] ^= 0x40;  // the frame header's size field no longer what follows
  HttpReply missing;
  missing.status = 404;
  // Where the plain manifest is there, a bad packed copy must cost nothing but the detour. In the
  // last case both fail, and the failure reported is the bad signature, not the 404 of the plain
  // one.
  const struct {
    const char* what;
    HttpReply packed, plain;
    uint64_t version;  // 0: refused
    UpdateFailure failure;
  } cases[] = {
      {"the packed copy alone", Body(release.packedManifest), missing, 2, UpdateFailure::kNone},
      {"no packed copy (an older publisher)", missing, Body(release.manifest), 2, UpdateFailure::kNone},
      {"a packed copy of a forged release", Body(forged.packedManifest), Body(release.manifest), 2,
       UpdateFailure::kNone},
      {"not zstd", Body(release.manifest), Body(release.manifest), 2, UpdateFailure::kNone},
      {"a frame unpacking past the cap", Body(Pack(std::string(core::kMaxManifestSize + 1, ' '))),
       Body(release.manifest), 2, UpdateFailure::kNone},
      {"a frame lying about its size", Body(lying), Body(release.manifest), 2, UpdateFailure::kNone},
      {"a forged packed copy alone", Body(forged.packedManifest), missing, 0, UpdateFailure::kSignature},
  };
  for (const auto& test : cases) {
    // Puts the signature of the good release in place for each case; the two routes after it then
    // replace only the manifests. A forged manifest is thus always checked against a signature
    // made for other bytes.
    Serve(release);
    server_.Route("/rel/manifest.json.zst", test.packed);
    server_.Route("/rel/manifest.json", test.plain);
    const update::UpdateOutcome checked = update::CheckUpdate(settings_, cancel_);
    EXPECT_EQ(checked.failure, test.failure) << test.what << ": " << checked.detail;
    EXPECT_EQ(checked.version, test.version) << test.what;
  }
}

// Its own ctest entry (a process of its own), so that no earlier test's
// peak hides this one's.
class UpdateEngineMemory : public UpdateEngine {
 protected:
  static size_t PeakMemory() {
    PROCESS_MEMORY_COUNTERS memory = {};
    EXPECT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory));
    return std::max(memory.PeakWorkingSetSize, memory.PeakPagefileUsage);
  }
};

// A small frame unpacking to the largest manifest a client takes, of JSON
// that would cost hundreds of MiB to parse: nothing is parsed before its
// signature checked out, and the manifest is refused in little memory.
TEST_F(UpdateEngineMemory, AnUnsignedManifestIsNotParsed) {
  const ServedRelease release = MakeRelease(2, kRelease1, key_);
  // A flat array: cJSON's nesting limit stops a deep one early.
  const std::string frame = [] {
    std::string json = "[";
    while (json.size() + 4 <= core::kMaxManifestSize) json += "0,";
    return Pack(json + "0]");
  }();
  ASSERT_LT(frame.size(), 4096u);
  Serve(release);
  server_.Route("/rel/manifest.json.zst", Body(frame));
  HttpReply missing;
  missing.status = 404;
  server_.Route("/rel/manifest.json", missing);
  const size_t before = PeakMemory();
  const update::UpdateOutcome checked = update::CheckUpdate(settings_, cancel_);
  const size_t grown = PeakMemory() - before;
  EXPECT_EQ(checked.failure, UpdateFailure::kSignature) << checked.detail;
  EXPECT_LT(grown, size_t{100} << 20) << grown / (1 << 20) << " MiB";
}

TEST_F(UpdateEngine, ACancelledRunLeavesTheFolderAndTheNextGoesOnFromItsWork) {
  const ServedRelease release = MakeRelease(1, kRelease1, key_);
  Serve(release);
  // One chunk stalls; the run is cancelled once everything else is written.
  const std::string stalled = release.chunks.begin()->first;
  HttpReply stall = Body(release.chunks.begin()->second);
  stall.stallAfter = 0;
  server_.Route(stalled, stall);
  // The progress report counts unpacked bytes, so the stalled chunk's unpacked size is looked up
  // in the manifest by the digest in its path. EXPECT is used inside because ASSERT can't return
  // from a function that has a result.
  const uint64_t stalledSize = [&] {
    core::ReleaseManifest manifest;
    EXPECT_EQ(core::ParseReleaseManifest(release.manifest, &manifest), "");
    for (const core::ReleaseFile& file : manifest.files) {
      for (const core::FileChunk& chunk : file.chunks) {
        // The braces widen the size so that both returns have the same type, which the lambda's
        // deduced result needs.
        if (stalled.find(chunk.sha256) != std::string::npos) return uint64_t{chunk.size};
      }
    }
    return uint64_t{0};
  }();
  update::UpdateOutcome outcome;
  std::thread run([&] {
    outcome = Apply([&](const update::UpdateProgress& p) {
      // With 100 bytes to write and a stalled chunk of 30, this cancels at 70. Without the test
      // for a known total, 0 + 30 >= 0 would cancel before any chunk was written.
      if (p.phase == update::UpdatePhase::kDownload && p.toWrite > 0 && p.written + stalledSize >= p.toWrite)
        cancel_ = true;
    });
  });
  // The outcome is written by the other thread and may be read only after this.
  run.join();
  EXPECT_EQ(outcome.failure, UpdateFailure::kCancelled) << outcome.detail;
  // The chunks written so far are staged only; none of the game's files has appeared.
  EXPECT_TRUE(GameFiles().empty());

  ChunkRequests();
  // Without this the second run would see the old request and stop as well.
  cancel_ = false;
  Serve(release);
  outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
  EXPECT_EQ(ChunkRequests(), EachOnce({stalled}));
}

// A mirror that trickles is left for the next one, whether it trickles the
// manifest or the chunks, and the chunks come from the healthy mirror; only
// when every mirror trickles does the run end too slow. The speed is judged
// over windows of 2 s here, not the minute of the settings' default.
TEST_F(UpdateEngine, ASlowMirrorIsLeftForTheHealthyOne) {
  settings_.limits.ConnectTimeout = 2;
  settings_.limits.DownloadMinimumSpeed = 4096;
  settings_.limits.DownloadSpeedWindow = 2;
  LoopbackHttpServer slow(120000);
  ASSERT_TRUE(slow.listening());
  const ServedRelease release = MakeRelease(1, kRelease1, key_);
  Serve(release);
  settings_.manifestUrls = {slow.Url("/rel/manifest.json"), server_.Url("/rel/manifest.json")};

  // The first mirror trickles its manifest: the check asks it for one file,
  // then takes the second's.
  Serve(release, slow, Trickle, Trickle);
  const size_t slowAsked = slow.Requests().size();
  const update::UpdateOutcome checked = update::CheckUpdate(settings_, cancel_);
  EXPECT_EQ(checked.failure, UpdateFailure::kNone) << checked.detail;
  EXPECT_EQ(checked.version, 1u);
  EXPECT_EQ(slow.Requests().size(), slowAsked + 1);

  // The first mirror serves the manifest and trickles every chunk: the
  // second serves them all, but for a few bytes small enough to come
  // through the trickle in time.
  Serve(release, slow, Body, Trickle);
  ChunkRequests();
  const update::UpdateOutcome applied = Apply();
  ASSERT_EQ(applied.failure, UpdateFailure::kNone) << applied.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
  const std::map<std::string, int> fromHealthy = ChunkRequests();
  for (const auto& [path, packed] : release.chunks) {
    if (packed.size() >= 64) {
      EXPECT_EQ(fromHealthy.count(path), 1u) << path << ", " << packed.size() << " bytes";
    }
  }
  for (const auto& asked : fromHealthy) EXPECT_EQ(asked.second, 1) << asked.first;

  // Every chunk of the next release trickles on both mirrors.
  const ServedRelease next = MakeRelease(2, kRelease2, key_);
  Serve(next, slow, Body, Trickle);
  Serve(next, server_, Body, Trickle);
  const update::UpdateOutcome bothSlow = Apply();
  EXPECT_EQ(bothSlow.failure, UpdateFailure::kTooSlow) << bothSlow.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
}

// The movie's pause holds every transfer (none starts while it lasts), and
// the bandwidth limit holds for all connections together.
TEST_F(UpdateEngine, PauseAndTheLimitHoldAcrossConnections) {
  const ServedRelease release = MakeRelease(1, kRelease1, key_);
  Serve(release);
  uint64_t packedBytes = 0;
  for (const auto& entry : release.chunks) packedBytes += entry.second.size();
  constexpr int64_t kLimit = 400 * 1000;
  // At least three seconds of transfer at the limit, so that the half second of slack below can't
  // hide a limit that isn't kept.
  ASSERT_GT(packedBytes, uint64_t{kLimit} * 3);
  std::atomic<bool> paused{true};
  std::atomic<int64_t> limit{0};
  // Both callbacks refer to locals of this test and are called while the run lasts, so the run is
  // joined before the test ends. The values are atomic because they change under the running
  // engine.
  settings_.paused = [&paused] { return paused.load(); };
  settings_.bandwidthLimit = [&limit] { return limit.load(); };
  std::atomic<bool> downloading{false};
  update::UpdateOutcome outcome;
  std::thread run([&] {
    outcome = Apply([&](const update::UpdateProgress& p) {
      if (p.phase == update::UpdatePhase::kDownload) downloading = true;
    });
  });
  while (!downloading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Counted from the first download report, this is the time in which a transfer that ignored the
  // pause would show up in the server's requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(ChunkRequests().empty());

  // Set before the pause ends, so that no transfer gets going without the limit.
  limit = kLimit;
  paused = false;
  const auto resumed = std::chrono::steady_clock::now();
  run.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
  EXPECT_EQ(ChunkRequests(), EachOnce(ChunkPaths(release)));
  // At most one bucket (1/20 s of the rate, or 16 KiB) beyond the rate.
  EXPECT_GE(seconds, static_cast<double>(packedBytes) / kLimit - 0.5) << packedBytes << " bytes";
}

// nginx from Debian (started by tests/http/nginx.sh) serving the release
// folder: a real server's keep-alive and concurrent connections; its access
// log tells which chunks were asked for.
TEST_F(UpdateEngine, InstallsAndUpdatesFromNginx) {
  const char* nginx = std::getenv("MORVANE_NGINX");
  if (!nginx) GTEST_SKIP() << "no nginx folder (run through ctest)";
  // The variable holds a Linux path, which Wine shows under drive Z: once its slashes are turned.
  std::string served = std::string("Z:") + nginx;
  std::replace(served.begin(), served.end(), '/', '\\');
  const std::string port = testing_support::ReadFileText(served + "\\port");
  if (port.empty()) GTEST_SKIP() << "nginx is not installed or did not start";
  const std::string root = served + "\\www\\engine";
  // The chunks are written first and the plain manifest last, so a manifest never names a chunk
  // that isn't there yet. The folders exist already at the second call, so the results of creating
  // them are not looked at.
  auto publish = [&root](const ServedRelease& release) {
    ::CreateDirectoryA(root.c_str(), nullptr);
    ::CreateDirectoryA((root + "\\chunks").c_str(), nullptr);
    for (const auto& [path, packed] : release.chunks)
      ASSERT_TRUE(testing_support::WriteFileText(root + "\\chunks\\" + path.substr(path.rfind('/') + 1), packed));
    ASSERT_TRUE(testing_support::WriteFileText(root + "\\manifest.json.sig", release.signature));
    ASSERT_TRUE(testing_support::WriteFileText(root + "\\manifest.json.zst", release.packedManifest));
    ASSERT_TRUE(testing_support::WriteFileText(root + "\\manifest.json", release.manifest));
  };
  // The chunks nginx was asked for since the last call, with their counts.
  size_t logged = 0;
  auto chunkRequests = [&served, &logged] {
    const std::string log = testing_support::ReadFileText(served + "\\access.log");
    std::map<std::string, int> chunks;
    // Takes whole lines only, from where the last call stopped.
    for (size_t at = logged, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = log.substr(at, end - at);
      // A line begins with the requested path, whose first 15 characters are the chunk folder. The
      // name up to the first space is put under /rel/chunks/, so that the counts compare directly
      // with the paths of a ServedRelease. Replies other than 200 are left out.
      if (line.compare(0, 15, "/engine/chunks/") == 0 && line.find(" 200 ") != std::string::npos)
        ++chunks["/rel/chunks/" + line.substr(15, line.find(' ') - 15)];
    }
    logged = log.size();
    return chunks;
  };
  // The port file may end in a line break, which must not get into the URL.
  settings_.manifestUrls = {"http://127.0.0.1:" + port.substr(0, port.find_first_of("\r\n")) +
                            "/engine/manifest.json"};
  // Skips what the log already holds from before this test.
  chunkRequests();

  const ServedRelease release1 = MakeRelease(1, kRelease1, key_);
  publish(release1);
  update::UpdateOutcome outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease1);
  EXPECT_EQ(chunkRequests(), EachOnce(ChunkPaths(release1)));

  const ServedRelease release2 = MakeRelease(2, kRelease2, key_);
  publish(release2);
  outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  EXPECT_EQ(GameFiles(), kRelease2);
  std::set<std::string> fresh;
  for (const auto& entry : release2.chunks) {
    if (release1.chunks.count(entry.first) == 0) fresh.insert(entry.first);
  }
  EXPECT_EQ(chunkRequests(), EachOnce(fresh));
}

// A file above 4 GiB: zeros with a tail, in chunks of the largest size.
// The zero chunk is fetched once and, the staged file reading as zeros
// already, never written: the test costs no 4 GiB of disk.
TEST_F(UpdateEngine, InstallsAFileAbove4GiB) {
  const uint64_t zeroChunks = 1025;
  const std::string zeros(core::kMaxChunkSize, '\0');
  const std::string tail = "the end of a large file";
  core::ReleaseManifest manifest;
  manifest.format = core::kChunkedManifestFormat;
  manifest.version = 1;
  manifest.run = "game.exe";
  ServedRelease release;
  core::ReleaseFile big;
  big.path = "big.bin";
  big.md5 = std::string(32, '0');
  // Hashed piece by piece, so that one buffer of zeros stands for the whole file and 4 GiB are
  // never held in memory.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (uint64_t i = 0; i < zeroChunks; ++i) {
    if (i == 0) {
      AddChunk(&big, &release, zeros);
    } else {
      // Only the offset differs from the first zero chunk; digest and packed size are taken over,
      // which saves packing and hashing the same bytes 1024 more times.
      big.chunks.push_back({big.size, core::kMaxChunkSize, big.chunks[0].sha256, big.chunks[0].packedSize});
      big.size += core::kMaxChunkSize;
    }
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size());
  }
  AddChunk(&big, &release, tail);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  big.sha256 = core::LowerHex(digest, sizeof digest);
  // Fails the test if a smaller largest chunk size ever brings the file under the limit it is
  // about. The shift is done in 64 bits, as 4 << 30 overflows an int.
  ASSERT_GT(big.size, uint64_t{4} << 30);
  manifest.files.push_back(big);
  core::ReleaseFile game;
  game.path = "game.exe";
  game.md5 = std::string(32, '0');
  game.sha256 = Sha256Hex("game");
  AddChunk(&game, &release, "game");
  manifest.files.push_back(game);
  release.manifest = core::FormatReleaseManifest(manifest);
  release.signature = testing_support::Signature(release.manifest, key_);
  Serve(release);

  const update::UpdateOutcome outcome = Apply();
  ASSERT_EQ(outcome.failure, UpdateFailure::kNone) << outcome.detail;
  // Three different chunks in all: the zeros, the tail and the small game. The 1025 places of the
  // zero chunk cost one request.
  EXPECT_EQ(ChunkRequests(), EachOnce(ChunkPaths(release)));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(::GetFileAttributesExA((folder_ + "\\big.bin").c_str(), GetFileExInfoStandard, &data));
  // Windows gives the size in two 32-bit halves; a size cut to 32 bits anywhere on the way would
  // lose the high one.
  EXPECT_EQ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, big.size);
  const winlib::UniqueFileHandle file(::CreateFileA((folder_ + "\\big.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER at;
  // The tail lies beyond 4 GiB, so finding it there shows that the engine's write offsets didn't
  // wrap either.
  at.QuadPart = static_cast<LONGLONG>(big.size - tail.size());
  std::string read(tail.size(), '\0');
  DWORD got = 0;
  ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(::ReadFile(file.get(), &read[0], static_cast<DWORD>(read.size()), &got, nullptr));
  // A short read would leave zero bytes at the end of the buffer and fail here too.
  EXPECT_EQ(read, tail);
}

}  // namespace
