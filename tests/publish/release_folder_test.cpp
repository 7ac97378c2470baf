// The publisher on real folders: a game folder published into a release
// folder, published again after a change, checked, and tampered with.
#include "publish/release_folder.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/chunk_unpack.h"
#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "core/update_plan.h"
#include "publish/release_history.h"
#include "sample_data.h"
#include "zstd.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as no bytes, without an error. Two missing files therefore
// compare equal, so a test that compares two reads also needs a size or existence check, as the
// 64-byte check of the signature gives.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders it needs and replaces what the file held. Empty bytes still leave an
// empty file, which is how data/empty.dat comes about. A failed write is not reported here and
// shows only in what the test checks next.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) { WriteAll(path, Bytes(text.begin(), text.end())); }

// The packed files of a release folder by name, with their change times.
std::map<std::string, fs::file_time_type> PackedFiles(const fs::path& out) {
  std::map<std::string, fs::file_time_type> files;
  // The iterator throws when the folder does not exist, so this is for use after a publish in
  // format 1. A file written again with the same bytes still gets a new change time, which is what
  // tells reuse from rewriting.
  for (const auto& entry : fs::directory_iterator(out / core::kPackedFolder))
    files[entry.path().filename().string()] = entry.last_write_time();
  return files;
}

// Gives each test its own folder with a small game, a key pair and the path of a release folder
// that does not exist yet. Publish, Verify and Manifest work on these paths, and counts_ holds the
// numbers of the last publish. The derived fixtures add a larger file and more versions to the
// same game.
class ReleaseFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and the test's name keep tests that run at the same time apart. What an
    // earlier run with the same id left behind is removed first, since an old release there would
    // make version 1 a refused version.
    root_ = fs::temp_directory_path() / ("morvane-publish-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(root_);
    game_ = root_ / "game";
    out_ = root_ / "out";
    key_ = (root_ / "release.key").string();
    // This also makes root_, where the key pair goes next. out_ is left unmade on purpose: the
    // tests of refusals take its absence as proof that nothing was written.
    fs::create_directories(game_);
    std::string publicHex;
    ASSERT_EQ(publish::MakeKeyPair(key_, &publicHex), publish::Problems());
    // 64 hex digits stand for the 32 bytes of a public key.
    ASSERT_EQ(publicHex.size(), 64u);
    // Later tests count on this game: four files with four different contents, of 50000, 20000,
    // 3000 and 0 bytes, and one .exe, so that a publish without a named program settles on
    // game.exe. A change here changes the counts and sums they expect.
    WriteAll(game_ / "game.exe", testing_support::SampleData(testing_support::SampleKind::kRecords, 50000, 1));
    WriteAll(game_ / "data" / "levels.txt", testing_support::SampleData(testing_support::SampleKind::kText, 20000, 2));
    WriteAll(game_ / "data" / "sounds.bin", testing_support::SampleData(testing_support::SampleKind::kRandom, 3000, 3));
    WriteAll(game_ / "data" / "empty.dat", {});
  }
  void TearDown() override { fs::remove_all(root_); }

  // Format 1 unless asked: the tests of the packed files came first.
  publish::Problems Publish(uint64_t version, const std::string& run = "", int format = 1) {
    // An empty run leaves the choice of the program to the publisher. The result is the list of
    // problems, so an empty list means success.
    publish::PublishRequest request;
    request.format = format;
    request.gameFolder = game_.string();
    request.outFolder = out_.string();
    request.keyPath = key_;
    request.version = version;
    request.run = run;
    return publish::PublishRelease(request, &counts_);
  }

  // Checks with the public key that MakeKeyPair wrote beside the secret one; the tests that need
  // another key call VerifyRelease themselves.
  publish::Problems Verify() { return publish::VerifyRelease(out_.string(), key_ + ".pub"); }

  // Reads the top-level manifest, so it gives the release published last. The parser answers with
  // an empty string on success. A failure is recorded but does not stop the test, because an
  // ASSERT cannot be used in a method that returns a value.
  core::ReleaseManifest Manifest() {
    const Bytes bytes = ReadAll(out_ / core::kManifestName);
    core::ReleaseManifest manifest;
    EXPECT_EQ(core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), &manifest), "");
    return manifest;
  }

  fs::path root_, game_, out_;
  std::string key_;
  publish::PublishCounts counts_;
};

TEST_F(ReleaseFolderTest, PublishesEveryFileAndTheVerifyAcceptsIt) {
  ASSERT_EQ(Publish(1), publish::Problems());
  EXPECT_EQ(counts_.files, 4u);
  EXPECT_EQ(counts_.written, 4u);
  EXPECT_EQ(Verify(), publish::Problems());
  const core::ReleaseManifest manifest = Manifest();
  EXPECT_EQ(manifest.version, 1u);
  EXPECT_EQ(manifest.run, "game.exe");
  std::set<std::string> paths;
  for (const core::ReleaseFile& file : manifest.files) {
    paths.insert(file.path);
    EXPECT_TRUE(fs::exists(out_ / file.packed)) << file.path;
  }
  // The set compares without regard to the manifest's order. Paths are relative to the game folder
  // and use forward slashes, and the empty file is listed like the others.
  EXPECT_EQ(paths, (std::set<std::string>{"data/empty.dat", "data/levels.txt", "data/sounds.bin", "game.exe"}));
  // Four different contents make four packed files, the empty one included.
  EXPECT_EQ(PackedFiles(out_).size(), 4u);
  // A file is written under a .partial name on the way; none may be left after a publish that
  // succeeded.
  EXPECT_FALSE(fs::exists(out_ / "manifest.json.partial"));
  // The version's own pair holds the same bytes as the top-level one.
  EXPECT_EQ(ReadAll(out_ / "releases" / "1" / "manifest.json"), ReadAll(out_ / "manifest.json"));
  EXPECT_EQ(ReadAll(out_ / "releases" / "1" / "manifest.json.sig"), ReadAll(out_ / "manifest.json.sig"));
  EXPECT_EQ(ReadAll(out_ / "manifest.json.sig").size(), 64u);
  EXPECT_FALSE(fs::exists(out_ / "releases" / "1" / "manifest.json.partial"));
}

TEST_F(ReleaseFolderTest, ANewVersionWritesOnlyTheChangedFile) {
  ASSERT_EQ(Publish(1), publish::Problems());
  // Must be taken before the second publish, as the loop below compares each change time with it.
  const auto before = PackedFiles(out_);
  WriteText(game_ / "data" / "levels.txt", "the levels of version 2");
  ASSERT_EQ(Publish(2), publish::Problems());
  EXPECT_EQ(counts_.written, 1u);
  // Of the four files only the levels changed, so game.exe, sounds.bin and empty.dat keep their
  // packed files. The folder then holds 4 + 1 = 5.
  EXPECT_EQ(counts_.reused, 3u);
  const auto after = PackedFiles(out_);
  EXPECT_EQ(after.size(), 5u);  // the old levels stay for clients still on version 1
  for (const auto& [name, time] : before) {
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at(name), time) << name << " was written again";
  }
  EXPECT_EQ(Manifest().version, 2u);
  EXPECT_EQ(Verify(), publish::Problems());
}

// A version's own manifest and signature never change once published: the
// next version leaves them as they are, and a folder that holds other bytes
// for a version refuses it before the top-level pair changes.
TEST_F(ReleaseFolderTest, AVersionsOwnPairIsWrittenOnce) {
  ASSERT_EQ(Publish(1), publish::Problems());
  const fs::path first = out_ / "releases" / "1" / "manifest.json";
  const Bytes firstBytes = ReadAll(first), firstSignature = ReadAll(first.string() + ".sig");
  const auto firstTime = fs::last_write_time(first);
  WriteText(game_ / "data" / "levels.txt", "the levels of version 2");
  ASSERT_EQ(Publish(2), publish::Problems());
  EXPECT_EQ(ReadAll(first), firstBytes);
  EXPECT_EQ(ReadAll(first.string() + ".sig"), firstSignature);
  // Equal bytes alone would also pass if the file were written again with the same content; the
  // change time rules that out.
  EXPECT_EQ(fs::last_write_time(first), firstTime);
  EXPECT_EQ(ReadAll(out_ / "releases" / "2" / "manifest.json"), ReadAll(out_ / "manifest.json"));

  // Only the manifest of version 3 is planted, without a signature, and its bytes cannot match
  // what the publish would write. Version 3 is above 2, so the refusal comes from the planted file
  // and not from the version number.
  WriteText(out_ / "releases" / "3" / "manifest.json", "another manifest of version 3");
  WriteText(game_ / "data" / "levels.txt", "the levels of version 3");
  // Read after version 2 was published and before the refused attempt, to show that a launcher
  // reading the top-level pair still gets version 2.
  const Bytes topBefore = ReadAll(out_ / "manifest.json");
  const publish::Problems problems = Publish(3);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("a published version never changes"), std::string::npos) << problems[0];
  EXPECT_EQ(ReadAll(out_ / "manifest.json"), topBefore);
  EXPECT_EQ(Manifest().version, 2u);
}

// The game stays the same between the two publishes, so with an intact store nothing would be
// written. The one file written is the damaged one: a packed file's name being there is not enough
// for it to be reused.
TEST_F(ReleaseFolderTest, APackedFileWithOtherBytesIsWrittenAgain) {
  ASSERT_EQ(Publish(1), publish::Problems());
  const fs::path packed = out_ / Manifest().files[0].packed;
  WriteText(packed, "damaged");
  ASSERT_EQ(Publish(2), publish::Problems());
  EXPECT_EQ(counts_.written, 1u);
  EXPECT_EQ(Verify(), publish::Problems());
}

TEST_F(ReleaseFolderTest, RefusesBadNamesAndWritesNothing) {
  // Each of these is a legal name on Linux, so the test can create it, but not one that Windows
  // keeps as it is: device names with or without an extension or a space before it, a trailing dot
  // or space, reserved and control characters, and the form of short names. The name with bytes
  // outside ASCII is refused as well.
  const char* bad[] = {"CON", "data/nul.txt", "trailing.", "trailing ", "a<b", "a>b", "a:b", "a\"b",
                       "a\\b", "a|b", "a?b", "a*b", "tab\there", "caf\xc3\xa9", "nul .txt", "data/COM1 .x",
                       "MORVAN~1.JSO", "PROGRA~1"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    WriteText(game_ / name, "x");
    const publish::Problems problems = Publish(1);
    ASSERT_EQ(problems.size(), 1u);
    // The problem must start with the whole relative path, a colon and a space. For "CON" that
    // compares the first 3 + 2 = 5 characters with "CON: "; for "data/nul.txt" the folder is part
    // of it.
    EXPECT_EQ(problems[0].compare(0, std::string(name).size() + 2, std::string(name) + ": "), 0) << problems[0];
    EXPECT_FALSE(fs::exists(out_));
    // Each name must be gone before the next one is tried, or the next publish would report two
    // problems instead of one.
    fs::remove(game_ / name);
  }
  // Names that are one on Windows: in another case, or a file and a folder
  // of the same name (each clash of it one problem).
  const struct {
    // The case-sensitive file system of the test lets both names exist side by side. "GAME.EXE/x"
    // sets a folder against the file game.exe, and "Data" a file against the folder data.
    // "game.exe.d/x" only begins like game.exe and must pass, so a check by prefix would fail
    // here.
    const char* written;
    // Differs from the written path where a folder was made for the case: removing only
    // "GAME.EXE/x" would leave the folder GAME.EXE in the game.
    const char* removed;  // after the case
    bool clash;
  } cases[] = {
      {"data/LEVELS.TXT", "data/LEVELS.TXT", true},
      {"Data", "Data", true},
      {"GAME.EXE/x", "GAME.EXE", true},
      {"game.exe.d/x", "game.exe.d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    WriteText(game_ / c.written, "x");
    const publish::Problems problems = Publish(1);
    EXPECT_EQ(problems.empty(), !c.clash);
    for (const std::string& problem : problems)
      EXPECT_NE(problem.find(" on Windows"), std::string::npos) << problem;
    EXPECT_EQ(fs::exists(out_), !c.clash);
    // A case that does not clash publishes version 1. Without this removal a case after it would
    // be refused for its version number.
    fs::remove_all(out_);
    fs::remove_all(game_ / c.removed);
  }
}

// With two programs in the game an empty run is ambiguous, and a run that names no file of the
// game is refused too. Both attempts fail without leaving a release, so version 3 can be the first
// one published.
TEST_F(ReleaseFolderTest, RefusesAnUnclearProgramAndAnOldVersion) {
  WriteText(game_ / "setup.exe", "x");
  EXPECT_EQ(Publish(1).size(), 1u);
  EXPECT_EQ(Publish(1, "missing.exe").size(), 1u);
  ASSERT_EQ(Publish(3, "game.exe"), publish::Problems());
  EXPECT_EQ(Manifest().run, "game.exe");
  // One version below the published one and one equal to it: both must be refused, as a new
  // version has to be strictly higher.
  for (uint64_t version : {1, 3}) {
    const publish::Problems problems = Publish(version, "game.exe");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("is not above the published version 3"), std::string::npos) << problems[0];
  }
  EXPECT_EQ(Manifest().version, 3u);
}

// Each case changes one thing, expects exactly one problem and puts the bytes back. The lists are
// compared whole, so a second problem fails the case as well. A changed top-level manifest also
// differs from the versioned copy, yet only its signature is reported: nothing that rests on an
// unsigned manifest is checked further.
TEST_F(ReleaseFolderTest, VerifyRejectsEveryTampering) {
  ASSERT_EQ(Publish(1), publish::Problems());
  const fs::path manifest = out_ / core::kManifestName;
  const fs::path signature = out_ / "manifest.json.sig";
  const fs::path versioned = out_ / "releases" / "1" / "manifest.json";
  const Bytes goodManifest = ReadAll(manifest), goodSignature = ReadAll(signature);
  const fs::path packed = out_ / Manifest().files[1].packed;
  const Bytes goodPacked = ReadAll(packed);
  const std::string otherKey = (root_ / "other.key").string();
  std::string otherHex;
  ASSERT_EQ(publish::MakeKeyPair(otherKey, &otherHex), publish::Problems());

  // Works on its own copy, so the good bytes stay usable for the other cases. Flipping the lowest
  // bit keeps the length, so the change can be noticed only by the content.
  const auto flipped = [](Bytes bytes, size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  const struct {
    const char* name;
    fs::path file;
    Bytes bytes;
    std::string publicKey;
    std::string problem;
  } cases[] = {
      {"a changed manifest byte", manifest, flipped(goodManifest, goodManifest.size() / 2), key_ + ".pub",
       "the manifest's signature is not one of this key"},
      {"a changed signature", signature, flipped(goodSignature, 0), key_ + ".pub",
       "the manifest's signature is not one of this key"},
      {"another key", manifest, goodManifest, otherKey + ".pub", "the manifest's signature is not one of this key"},
      {"a changed packed file", packed, flipped(goodPacked, goodPacked.size() - 1), key_ + ".pub",
       Manifest().files[1].path + " (" + Manifest().files[1].packed + "): not the bytes the manifest names"},
      {"a changed versioned manifest", versioned, flipped(goodManifest, 0), key_ + ".pub",
       "releases/1/manifest.json: missing or not the same bytes as the manifest"},
      {"a changed versioned signature", versioned.string() + ".sig", flipped(goodSignature, 5), key_ + ".pub",
       "releases/1/manifest.json.sig: missing or not a signature of this key"},
  };
  for (const auto& c : cases) {
    // Read before the change and written back after it. A case that left its damage would add
    // problems to the cases that follow. The case of another key writes the bytes that are there
    // already and differs only in the public key.
    const Bytes original = ReadAll(c.file);
    WriteAll(c.file, c.bytes);
    const publish::Problems problems = publish::VerifyRelease(out_.string(), c.publicKey);
    EXPECT_EQ(problems, publish::Problems{c.problem}) << c.name;
    WriteAll(c.file, original);
  }
  EXPECT_EQ(Verify(), publish::Problems());
  fs::remove(versioned.string() + ".sig");
  EXPECT_EQ(Verify(), publish::Problems{"releases/1/manifest.json.sig: missing or not a signature of this key"});
  // The versioned signature is still gone at this point, but only the missing top-level signature
  // is reported, as the check goes no further without it.
  fs::remove(signature);
  EXPECT_EQ(Verify(), publish::Problems{"no signature of 64 bytes beside the manifest"});
}

// The secret key file is its owner's alone from its creation (umask lifted,
// so the mode is the one the file was created with), is never written over,
// and holds one line of hex that the publisher reads back.
TEST_F(ReleaseFolderTest, KeygenMakesAnOwnerOnlyKeyAndNeverReplacesOne) {
  const std::string key = (root_ / "owner.key").string();
  const mode_t umaskBefore = ::umask(0);
  std::string publicHex;
  // The umask belongs to the whole process, so it is put back before the first ASSERT; one that
  // failed earlier would leave the test and leave the umask at 0.
  const publish::Problems made = publish::MakeKeyPair(key, &publicHex);
  ::umask(umaskBefore);
  ASSERT_EQ(made, publish::Problems());
  struct stat status = {};
  ASSERT_EQ(::stat(key.c_str(), &status), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly read and
  // write for the owner.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const Bytes secret = ReadAll(key);
  // 128 hex digits for the 64 bytes of the secret key, and the newline: 129.
  ASSERT_EQ(secret.size(), 129u);
  EXPECT_EQ(secret.back(), '\n');
  const std::string publicLine = publicHex + "\n";
  EXPECT_EQ(ReadAll(key + ".pub"), Bytes(publicLine.begin(), publicLine.end()));

  std::string otherHex;
  const publish::Problems again = publish::MakeKeyPair(key, &otherHex);
  // The second call meets the key that is there and must leave it unchanged. A replaced key would
  // make every release signed with the old one fail its check against the new public key.
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("does it exist already?"), std::string::npos) << again[0];
  EXPECT_EQ(ReadAll(key), secret);
}

// "sign" writes FILE.sig, a signature of the file's exact bytes by the key
// (checked here with the public key), and refuses a file that is no key.
TEST_F(ReleaseFolderTest, SignWritesTheFilesSignatureBesideIt) {
  // Lies outside the game folder: signing needs a file and a key and no release.
  const fs::path movie = root_ / "movie" / "launcher.js";
  WriteText(movie, "fscommand('LOG', 'a movie');\n");
  ASSERT_EQ(publish::SignFile(movie.string(), key_), publish::Problems());
  const Bytes signature = ReadAll(movie.string() + ".sig");
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_FALSE(fs::exists(movie.string() + ".sig.partial"));
  const Bytes publicText = ReadAll(key_ + ".pub");
  core::ReleaseKey publicKey;
  // The last byte is the newline that ends the key's line; the parser gets the hex digits alone.
  ASSERT_TRUE(core::ParseHexBytes(std::string(publicText.begin(), publicText.end() - 1), publicKey.data(),
                                  publicKey.size()));
  const Bytes bytes = ReadAll(movie);
  // The check gets the signature as a bare pointer without a length, which is why the size of 64
  // was asserted above.
  EXPECT_TRUE(core::IsSignedByAny(bytes.data(), bytes.size(), signature.data(), {publicKey}));

  // Signing a changed file replaces its signature.
  WriteText(movie, "fscommand('LOG', 'another movie');\n");
  ASSERT_EQ(publish::SignFile(movie.string(), key_), publish::Problems());
  const Bytes changed = ReadAll(movie);
  // The signature is read into a temporary that lives until the end of this whole expression, long
  // enough for the check to use its pointer. A signature left over from the first text would not
  // match the changed bytes.
  EXPECT_TRUE(core::IsSignedByAny(changed.data(), changed.size(), ReadAll(movie.string() + ".sig").data(),
                                  {publicKey}));

  // The file with the public key holds 64 hex digits where a secret key has 128, so it is refused
  // with the same words as a key file that does not exist. The third case has a good key and no
  // file to sign.
  const struct {
    const char* name;
    std::string file;
    std::string key;
    std::string problem;
  } refused[] = {
      {"the public key", movie.string(), key_ + ".pub", "no secret key in " + key_ + ".pub"},
      {"no key file", movie.string(), (root_ / "none.key").string(), "no secret key in " + (root_ / "none.key").string()},
      {"no file", (root_ / "none.js").string(), key_, "cannot read " + (root_ / "none.js").string()},
  };
  for (const auto& c : refused)
    EXPECT_EQ(publish::SignFile(c.file, c.key), publish::Problems{c.problem}) << c.name;
  EXPECT_FALSE(fs::exists(root_ / "none.js.sig"));
}

// Format 2: the chunk files of a release folder by name, with their change times.
std::map<std::string, fs::file_time_type> ChunkFiles(const fs::path& out) {
  std::map<std::string, fs::file_time_type> files;
  // Takes every entry of the chunk folder, whatever its name, so leftovers and foreign files are
  // counted too. Throws when the folder does not exist.
  for (const auto& entry : fs::directory_iterator(out / core::kChunkFolder))
    files[entry.path().filename().string()] = entry.last_write_time();
  return files;
}

// Collects distinct names, so a chunk that occurs in several files or several times in one counts
// once, as it is stored once. The folder part of ChunkName is cut off to make the names comparable
// with the keys of ChunkFiles.
std::set<std::string> NamedChunks(const core::ReleaseManifest& manifest) {
  std::set<std::string> names;
  for (const core::ReleaseFile& file : manifest.files)
    for (const core::FileChunk& chunk : file.chunks) names.insert(fs::path(core::ChunkName(chunk.sha256)).filename());
  return names;
}

// Adds a pack of 3 MiB to the game, large enough to be cut into many chunks, and publishes in
// format 2. The small files stay as they were, which leaves data/sounds.bin as a file of a single
// chunk that the damage tests can aim at.
class ChunkedReleaseTest : public ReleaseFolderTest {
 protected:
  void SetUp() override {
    // Has to come first: it empties root_ and would take the pack with it.
    ReleaseFolderTest::SetUp();
    pack_ = testing_support::GameLikeData(3 << 20, 5);
    WriteAll(game_ / "data" / "pack.bin", pack_);
  }
  publish::Problems Publish2(uint64_t version) { return Publish(version, "", 2); }

  // The one chunk of data/sounds.bin (3000 random bytes) in the release folder.
  fs::path SoundsChunk(const core::ReleaseManifest& manifest) {
    // Gives an empty path when the manifest lacks the file, which callers must check before they
    // use it. One chunk is expected because the 3000 bytes are too few to be cut.
    const auto sounds = std::find_if(manifest.files.begin(), manifest.files.end(),
                                     [](const core::ReleaseFile& f) { return f.path == "data/sounds.bin"; });
    EXPECT_NE(sounds, manifest.files.end());
    if (sounds == manifest.files.end()) return {};
    EXPECT_EQ(sounds->chunks.size(), 1u);
    return out_ / core::ChunkName(sounds->chunks.at(0).sha256);
  }

  // Other random bytes of the same size, which pack to the same size.
  static Bytes OtherPackedSounds() {
    // Another seed gives other bytes of the same length. The buffer starts at the largest size the
    // packing can need and is then cut to the size ZSTD_compress returns. Random bytes do not
    // shrink, so the packed size depends on the length and matches the stored chunk's.
    const Bytes other = testing_support::SampleData(testing_support::SampleKind::kRandom, 3000, 77);
    Bytes packed(ZSTD_compressBound(other.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), other.data(), other.size(), 15));
    return packed;
  }

  Bytes pack_;
};

TEST_F(ChunkedReleaseTest, ASecondVersionWritesOnlyItsNewChunks) {
  ASSERT_EQ(Publish2(1), publish::Problems());
  const core::ReleaseManifest first = Manifest();
  EXPECT_EQ(first.format, 2);
  const auto before = ChunkFiles(out_);
  EXPECT_EQ(before.size(), NamedChunks(first).size());
  EXPECT_EQ(counts_.written, before.size());
  EXPECT_EQ(counts_.reused, 0u);
  EXPECT_EQ(counts_.files, 5u);
  // The pack and the three small files, which together make 73000 bytes; the empty file adds
  // nothing.
  EXPECT_EQ(counts_.bytes, pack_.size() + 50000 + 20000 + 3000);
  EXPECT_EQ(counts_.writtenBytes, counts_.bytes);  // no two chunks alike in this game
  EXPECT_FALSE(fs::exists(out_ / core::kPackedFolder));
  EXPECT_EQ(Verify(), publish::Problems());

  // Bytes inserted near the start of the pack, and one small file changed.
  Bytes changed = pack_;
  const Bytes text = testing_support::SampleData(testing_support::SampleKind::kText, 2000, 9);
  // Shifts everything after offset 70000 by 2000 bytes. Chunks cut at fixed offsets would all
  // differ from there on, far beyond the four allowed below, so the cuts have to follow the
  // content and fall back into step after the insertion.
  changed.insert(changed.begin() + 70000, text.begin(), text.end());
  WriteAll(game_ / "data" / "pack.bin", changed);
  WriteText(game_ / "data" / "levels.txt", "the levels of version 2");
  ASSERT_EQ(Publish2(2), publish::Problems());
  const auto after = ChunkFiles(out_);
  EXPECT_GE(counts_.written, 2u);
  EXPECT_LE(counts_.written, 4u);  // the pack's chunk or two around the insertion, the levels
  // Old chunks stay in the folder, so it grows by exactly what was written.
  EXPECT_EQ(after.size(), before.size() + counts_.written);
  // Each distinct chunk of the new manifest is either reused or written, never both.
  EXPECT_EQ(counts_.reused + counts_.written, NamedChunks(Manifest()).size());
  EXPECT_EQ(counts_.previousVersion, 1u);
  // Only version 1 was stored before, so the chunks found in the folder are the same ones that are
  // shared with the previous release.
  EXPECT_EQ(counts_.shared, counts_.reused);
  EXPECT_EQ(counts_.sharedBytes, counts_.reusedBytes);
  // 3 * 256 * 1024 is 786432 bytes, a quarter of the 3 MiB pack: the update has to stay well below
  // sending the pack again.
  EXPECT_LT(counts_.writtenBytes, 3 * 256 * 1024u);
  for (const auto& [name, time] : before) {
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at(name), time) << name << " was written again";
  }
  // 64 hex digits of the digest and the 4 characters of ".zst" make 68. A name that still ended in
  // .partial would be longer.
  for (const auto& [name, time] : after) EXPECT_EQ(name.size(), 68u) << name;  // no temporary name left
  EXPECT_EQ(Verify(), publish::Problems());
}

// A file above 4 GiB, sparse so it costs no disk: read in blocks, its zero
// chunks are one chunk, packed once.
TEST_F(ChunkedReleaseTest, PublishesAFileAbove4GiB) {
  // 5368709120 + 12345 = 5368721465 bytes, above the 4294967296 that 32 bits can count. The odd
  // rest makes the last chunk differ in length from the others.
  constexpr uint64_t kHuge = (5ull << 30) + 12345;
  const fs::path huge = game_ / "data" / "huge.bin";
  WriteAll(huge, {});
  // Growing the empty file leaves a hole that reads as zeros and takes no disk blocks where the
  // file system supports it.
  fs::resize_file(huge, kHuge);
  struct stat status = {};
  ASSERT_EQ(::stat(huge.c_str(), &status), 0);
  // st_blocks counts units of 512 bytes. When they cover the whole size the hole was really
  // allocated, and the test is skipped.
  if (static_cast<uint64_t>(status.st_blocks) * 512 >= kHuge) GTEST_SKIP() << "the file system holds no sparse files";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Publish2(1), publish::Problems());
  std::printf("5 GiB published in %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  const core::ReleaseManifest manifest = Manifest();
  const auto file = std::find_if(manifest.files.begin(), manifest.files.end(),
                                 [](const core::ReleaseFile& f) { return f.path == "data/huge.bin"; });
  ASSERT_NE(file, manifest.files.end());
  EXPECT_EQ(file->size, kHuge);
  std::set<std::string> digests;
  for (const core::FileChunk& chunk : file->chunks) digests.insert(chunk.sha256);
  EXPECT_LE(digests.size(), 2u);  // the zero chunk, and the last one
  // At 256 KiB a chunk, 5 GiB make 20480 chunks and the rest one more. The list in the manifest
  // stays complete although the store holds at most two different ones.
  EXPECT_GT(file->chunks.size(), 20000u);
  // The last chunk has to end exactly at the file's size. An offset kept in 32 bits would wrap and
  // end at 1073754169 instead.
  EXPECT_EQ(file->chunks.back().offset + file->chunks.back().size, kHuge);
  EXPECT_EQ(file->sha256.size(), 64u);
}

TEST_F(ChunkedReleaseTest, PruneRemovesOnlyTheChunksNoKeptReleaseNames) {
  for (uint64_t version = 1; version <= 3; ++version) {
    WriteText(game_ / "data" / "levels.txt", "the levels of version " + std::to_string(version));
    ASSERT_EQ(Publish2(version), publish::Problems());
  }
  const std::set<std::string> third = NamedChunks(Manifest());
  // Three things a prune may meet: a temporary file, which goes; a file that is no chunk, which
  // stays; and a release without a signature, which is reported as unread and also stays.
  WriteText(out_ / core::kChunkFolder / (std::string(64, 'a') + ".zst.partial"), "an interrupted publish");
  WriteText(out_ / core::kChunkFolder / "notes.txt", "not a chunk");
  WriteText(out_ / "releases" / "9" / "manifest.json", "not signed");
  // Counted with the two planted files in the chunk folder, so removing the temporary one alone
  // brings it down by exactly one.
  const size_t chunksBefore = ChunkFiles(out_).size();

  publish::PruneCounts counts;
  // A keep of 0 here means that all releases are kept, so no chunk may go. The command line does
  // not accept that value and answers with its usage.
  ASSERT_EQ(publish::PruneReleases(out_.string(), 0, &counts), publish::Problems());
  EXPECT_EQ(counts.kept, (std::vector<uint64_t>{3, 2, 1}));
  EXPECT_EQ(counts.chunks, 0u);
  EXPECT_EQ(counts.temporary, 1u);
  EXPECT_EQ(counts.unread, std::vector<std::string>{"releases/9/manifest.json"});
  EXPECT_EQ(ChunkFiles(out_).size(), chunksBefore - 1);

  // With only version 3 kept, the pack and the other unchanged files are still named by it. Just
  // the levels of versions 1 and 2 have lost their last release.
  ASSERT_EQ(publish::PruneReleases(out_.string(), 1, &counts), publish::Problems());
  EXPECT_EQ(counts.kept, std::vector<uint64_t>{3});
  EXPECT_EQ(counts.dropped, (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(counts.chunks, 2u);  // the levels of versions 1 and 2
  EXPECT_GT(counts.bytes, 0u);
  EXPECT_FALSE(fs::exists(out_ / "releases" / "1"));
  EXPECT_FALSE(fs::exists(out_ / "releases" / "2"));
  EXPECT_TRUE(fs::exists(out_ / "releases" / "9" / "manifest.json"));
  EXPECT_TRUE(fs::exists(out_ / core::kChunkFolder / "notes.txt"));
  std::set<std::string> left;
  for (const auto& [name, time] : ChunkFiles(out_))
    if (name != "notes.txt") left.insert(name);
  // Equality covers both directions: no chunk of version 3 was lost, and none that it does not
  // name was left.
  EXPECT_EQ(left, third);
  EXPECT_EQ(Verify(), publish::Problems());

  // The top-level manifest's version is kept whatever --keep says.
  ASSERT_EQ(publish::PruneReleases(out_.string(), 1, &counts), publish::Problems());
  // Nothing is left to drop on a second run, and the count is that of this call, not added to the
  // 2 from before.
  EXPECT_EQ(counts.chunks, 0u);
  EXPECT_EQ(Verify(), publish::Problems());
}

TEST_F(ChunkedReleaseTest, VerifyCatchesADamagedChunk) {
  ASSERT_EQ(Publish2(1), publish::Problems());
  const fs::path chunk = SoundsChunk(Manifest());
  ASSERT_FALSE(chunk.empty());
  const Bytes good = ReadAll(chunk);
  const Bytes otherPacked = OtherPackedSounds();
  // The size is checked before the content, so other bytes of another size would be reported as a
  // wrong packed size and the last case would not reach the digest.
  ASSERT_EQ(otherPacked.size(), good.size());
  const std::string where = "data/sounds.bin (chunks/" + chunk.filename().string() + "): ";
  // The cases follow the checks in order, each getting one step further: the file is there, it has
  // the packed size, it unpacks to the chunk's size, and the result has the digest in its name.
  // "not zstd" keeps the size for that reason.
  const struct {
    const char* name;
    Bytes bytes;  // empty: no chunk file
    std::string problem;
  } cases[] = {
      {"missing", {}, where + "missing"},
      {"a byte short", Bytes(good.begin(), good.end() - 1), where + "not of the packed size the manifest names"},
      {"not zstd", Bytes(good.size(), 'x'), where + "does not unpack to its size"},
      {"other bytes", otherPacked, where + "unpacks to other bytes than its name says"},
  };
  for (const auto& c : cases) {
    // Removed for each case, so the case without bytes has no file at all and the others write a
    // new one.
    fs::remove(chunk);
    if (!c.bytes.empty()) WriteAll(chunk, c.bytes);
    EXPECT_EQ(Verify(), publish::Problems{c.problem}) << c.name;
  }
  WriteAll(chunk, good);
  EXPECT_EQ(Verify(), publish::Problems());
}

// A stored chunk is reused only when it unpacks to its digest: one damaged
// after its frame header, which still names the chunk's size, is written anew.
TEST_F(ChunkedReleaseTest, ADamagedStoredChunkIsWrittenAgain) {
  ASSERT_EQ(Publish2(1), publish::Problems());
  const core::ReleaseManifest manifest = Manifest();
  const size_t chunks = NamedChunks(manifest).size();
  const fs::path chunk = SoundsChunk(manifest);
  ASSERT_FALSE(chunk.empty());
  Bytes flipped = ReadAll(chunk);
  flipped[flipped.size() / 2] ^= 0x55;  // random bytes are stored raw: the frame still unpacks
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"a byte flipped", flipped}, {"another chunk of the same size", OtherPackedSounds()}};
  // Raised before each publish, as a version can be published only once: the cases publish
  // versions 2 and 3.
  uint64_t version = 1;
  for (const auto& c : cases) {
    WriteAll(chunk, c.bytes);
    // Shows that the damage is invisible in the frame's header, which still gives 3000 bytes. A
    // reuse check that read only the header would keep the chunk.
    ASSERT_EQ(ZSTD_getFrameContentSize(c.bytes.data(), c.bytes.size()), 3000u) << c.name;
    ASSERT_EQ(Publish2(++version), publish::Problems()) << c.name;
    EXPECT_EQ(counts_.written, 1u) << c.name;
    // The game has not changed, so every chunk but the damaged one is found intact and reused.
    EXPECT_EQ(counts_.reused, chunks - 1) << c.name;
    EXPECT_EQ(Verify(), publish::Problems()) << c.name;
  }
}

// Chunked clients read the packed manifests: each must unpack to the
// signed bytes.
TEST_F(ChunkedReleaseTest, VerifyChecksThePackedManifests) {
  ASSERT_EQ(Publish2(1), publish::Problems());
  const Bytes text = ReadAll(out_ / core::kManifestName);
  Bytes otherText = text;
  otherText[otherText.size() / 2] ^= 1;
  Bytes other(ZSTD_compressBound(otherText.size()));
  // A valid frame that unpacks to a text of the right length with one bit changed, so only
  // comparing the unpacked bytes with the signed manifest finds it.
  other.resize(ZSTD_compress(other.data(), other.size(), otherText.data(), otherText.size(), 3));
  // The top-level manifest and the copy under releases/1 each have a packed form of their own, and
  // both must be checked.
  for (const std::string& name : {std::string(core::kManifestName), core::VersionedManifestName(1)}) {
    const fs::path packed = out_ / (name + core::kPackedManifestSuffix);
    const Bytes good = ReadAll(packed);
    std::string unpacked;
    // The limit bounds how much a frame may unpack to, whatever its header says.
    ASSERT_TRUE(core::UnpackSizedFrame(good.data(), good.size(), core::kMaxManifestSize, &unpacked));
    EXPECT_EQ(unpacked, std::string(text.begin(), text.end()));
    EXPECT_LT(good.size(), text.size() / 2);
    const publish::Problems expected{name + core::kPackedManifestSuffix + ": missing or not the manifest packed"};
    fs::remove(packed);
    EXPECT_EQ(Verify(), expected) << name << " missing";
    WriteAll(packed, other);
    EXPECT_EQ(Verify(), expected) << name << " other bytes";
    // Put back before the next name is tried, since each check expects a single problem.
    WriteAll(packed, good);
  }
  EXPECT_EQ(Verify(), publish::Problems());
}

// Each release is also packed against the newest earlier manifests in the
// folder; a packing against one no longer there goes at the next publish.
TEST_F(ChunkedReleaseTest, TheManifestIsPackedAgainstTheEarlierOnes) {
  for (uint64_t version = 1; version <= 3; ++version) {
    WriteText(game_ / "data" / "levels.txt", "the levels of version " + std::to_string(version));
    ASSERT_EQ(Publish2(version), publish::Problems());
  }
  // Looks only at the top level of the release folder, where the packings against earlier versions
  // lie beside the manifest. Run again after version 4 to see which ones changed.
  const auto deltaNames = [this] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".from-") != std::string::npos) names.insert(name);
    }
    return names;
  };
  EXPECT_EQ(deltaNames(), (std::set<std::string>{"manifest.json.from-1.zst", "manifest.json.from-2.zst"}));
  const Bytes text = ReadAll(out_ / core::kManifestName);
  // The earlier manifest's text has to be given when unpacking: manifest.json.from-1.zst needs the
  // text of releases/1/manifest.json and then yields the manifest of version 3.
  for (uint64_t earlier : {1, 2}) {
    const Bytes delta = ReadAll(out_ / (core::kManifestName + core::ManifestDeltaSuffix(earlier)));
    const Bytes earlierText = ReadAll(out_ / core::VersionedManifestName(earlier));
    std::string unpacked;
    ASSERT_TRUE(core::UnpackSizedFrame(delta.data(), delta.size(), core::kMaxManifestSize, &unpacked,
                                       std::string(earlierText.begin(), earlierText.end())));
    EXPECT_EQ(unpacked, std::string(text.begin(), text.end()));
    // Little beyond the lines that changed.
    EXPECT_LT(delta.size(), ReadAll(out_ / "manifest.json.zst").size() / 4) << earlier;
  }
  EXPECT_EQ(Verify(), publish::Problems());
  const fs::path fromTwo = out_ / "manifest.json.from-2.zst";
  const Bytes good = ReadAll(fromTwo);
  // One byte short, the frame no longer unpacks. The publisher's check names the file and the
  // version it was packed against.
  WriteAll(fromTwo, Bytes(good.begin(), good.end() - 1));
  EXPECT_EQ(Verify(), publish::Problems{"manifest.json.from-2.zst: does not unpack with version 2's manifest to the "
                                        "manifest"});
  WriteAll(fromTwo, good);

  fs::remove_all(out_ / "releases" / "1");  // as `prune --keep 2` does
  WriteText(game_ / "data" / "levels.txt", "the levels of version 4");
  ASSERT_EQ(Publish2(4), publish::Problems());
  // Version 1 is gone, so its packing goes too, and version 3 has become an earlier one. The
  // remaining packings now lead to version 4.
  EXPECT_EQ(deltaNames(), (std::set<std::string>{"manifest.json.from-2.zst", "manifest.json.from-3.zst"}));
  EXPECT_EQ(Verify(), publish::Problems());
}

// The bytes of the chunk files a manifest names that `without` does not (none: all of them).
uint64_t ChunkFileBytes(const fs::path& out, const core::ReleaseManifest& manifest,
                        const core::ReleaseManifest* without = nullptr) {
  // With chunks A, B and C in the manifest and B in `without`, the sum is that of A and C. Sizes
  // are taken from the files on disk, which gives a figure independent of the publisher's own
  // counts; a chunk that is missing makes file_size throw.
  const std::set<std::string> lacking = without ? NamedChunks(*without) : std::set<std::string>();
  uint64_t bytes = 0;
  for (const std::string& name : NamedChunks(manifest))
    if (lacking.count(name) == 0) bytes += fs::file_size(out / core::kChunkFolder / name);
  return bytes;
}

// Every file of a folder with its size and change time: what a dry run must leave as it is.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> FolderState(const fs::path& folder) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> state;
  // Folders are listed as well, with size 0. Their change time moves when an entry is made or
  // removed in them, so even a file that was written and deleted again inside a subfolder shows.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    state[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
  return state;
}

// Publishes several versions that differ only in their levels and keeps each manifest, so that the
// sums of list, cost and promote can be worked out anew from the manifests and the chunk files.
class ReleaseHistoryTest : public ChunkedReleaseTest {
 protected:
  // Versions 1 to `last`, each with other levels; their manifests by version.
  std::map<uint64_t, core::ReleaseManifest> PublishVersions(uint64_t last) {
    std::map<uint64_t, core::ReleaseManifest> manifests;
    for (uint64_t version = 1; version <= last; ++version) {
      WriteText(game_ / "data" / "levels.txt", "the levels of version " + std::to_string(version));
      // EXPECT and not ASSERT, because the method returns a value. A failed publish is recorded,
      // and the manifest of the version before is then stored under this number.
      EXPECT_EQ(Publish2(version), publish::Problems());
      manifests[version] = Manifest();
    }
    return manifests;
  }
};

TEST_F(ReleaseHistoryTest, ListShowsWhatEachKeptReleaseAdds) {
  // Version 3 is made so that comparing only with version 2 gives a wrong answer: the levels of
  // version 1 return, and their chunk is still in the store.
  auto manifests = PublishVersions(2);
  // Version 3 puts back a chunk only version 1 held, and adds one of its own.
  WriteText(game_ / "data" / "levels.txt", "the levels of version 1");
  WriteText(game_ / "data" / "extra.txt", "new in version 3");
  ASSERT_EQ(Publish2(3), publish::Problems());
  manifests[3] = Manifest();
  WriteText(out_ / "releases" / "9" / "manifest.json", "not signed");

  std::vector<publish::ListedRelease> releases;
  std::vector<std::string> unread;
  ASSERT_EQ(publish::ListReleases(out_.string(), &releases, &unread), publish::Problems());
  EXPECT_EQ(unread, std::vector<std::string>{"releases/9/manifest.json"});
  ASSERT_EQ(releases.size(), 3u);
  for (size_t i = 0; i < releases.size(); ++i) {
    const publish::ListedRelease& release = releases[i];
    // Releases are listed from the oldest to the newest, so index 0 is version 1.
    const core::ReleaseManifest& manifest = manifests[i + 1];
    SCOPED_TRACE(release.version);
    EXPECT_EQ(release.version, i + 1);
    EXPECT_EQ(release.format, 2);
    EXPECT_EQ(release.files, manifest.files.size());
    uint64_t bytes = 0;
    for (const core::ReleaseFile& file : manifest.files) bytes += file.size;
    EXPECT_EQ(release.bytes, bytes);
    EXPECT_EQ(release.packedBytes, ChunkFileBytes(out_, manifest));
    // Its own manifest's change time: written moments ago.
    EXPECT_LE(std::llabs(release.fileTime - static_cast<int64_t>(std::time(nullptr))), 600) << release.fileTime;
  }
  // What no earlier release names: all of version 1, the levels of 2, the extra file of 3.
  EXPECT_EQ(releases[0].addedBytes, ChunkFileBytes(out_, manifests[1]));
  EXPECT_EQ(releases[1].addedBytes, ChunkFileBytes(out_, manifests[2], &manifests[1]));
  // Used only to collect chunk names. It lists most paths twice, which does not matter to
  // NamedChunks but makes it no manifest that could be published.
  core::ReleaseManifest firstTwo = manifests[1];
  firstTwo.files.insert(firstTwo.files.end(), manifests[2].files.begin(), manifests[2].files.end());
  EXPECT_EQ(releases[2].addedBytes, ChunkFileBytes(out_, manifests[3], &firstTwo));
  EXPECT_GT(releases[2].addedBytes, 0u);
  // Measured against version 2 alone, the returned levels would count as new beside extra.txt.
  // Against both earlier versions only extra.txt does, so the listed figure must be smaller.
  EXPECT_LT(releases[2].addedBytes, ChunkFileBytes(out_, manifests[3], &manifests[2]));
}

// The cost is the update engine's plan for the draft, which the real
// publish then matches: from each kept release, the chunk files of the new
// release that the old one lacks; nothing is written by the cost.
TEST_F(ReleaseHistoryTest, CostIsWhatThePublishThenAddsForEachRelease) {
  auto manifests = PublishVersions(2);
  Bytes changed = pack_;
  const Bytes text = testing_support::SampleData(testing_support::SampleKind::kText, 4000, 11);
  changed.insert(changed.begin() + 1500000, text.begin(), text.end());
  WriteAll(game_ / "data" / "pack.bin", changed);
  WriteText(game_ / "data" / "levels.txt", "the levels of version 1");
  const auto before = FolderState(out_);

  // No key and no version are set: a cost signs nothing, and the version is taken as the next one
  // above the published 2.
  publish::PublishRequest request;
  request.gameFolder = game_.string();
  request.outFolder = out_.string();
  publish::ReleaseCosts costs;
  std::vector<std::string> unread;
  ASSERT_EQ(publish::CostRelease(request, &costs, &unread), publish::Problems());
  EXPECT_EQ(FolderState(out_), before);
  EXPECT_EQ(costs.version, 3u);
  EXPECT_EQ(costs.files, 5u);

  ASSERT_EQ(Publish2(3), publish::Problems());
  const core::ReleaseManifest next = Manifest();
  // Tells the plan that every file of the installed release is in place, so the figures describe
  // an undamaged installation.
  const auto allPresent = [](const core::ReleaseFile&) { return true; };
  ASSERT_EQ(costs.costs.size(), 3u);
  // The null entry is a first installation, reported as coming from version 0. The pointers stay
  // valid because entries of a std::map do not move.
  const core::ReleaseManifest* installed[] = {nullptr, &manifests[1], &manifests[2]};
  for (size_t i = 0; i < costs.costs.size(); ++i) {
    const publish::UpdateCost& cost = costs.costs[i];
    SCOPED_TRACE(cost.fromVersion);
    EXPECT_EQ(cost.fromVersion, i);
    const core::UpdatePlan plan = core::PlanUpdate(next, installed[i], allPresent);
    EXPECT_EQ(cost.downloadBytes, plan.downloadBytes);
    EXPECT_EQ(cost.writeBytes, plan.writeBytes);
    EXPECT_EQ(cost.files, plan.files.size());
    // Compares the forecast with the real files of the publish that followed, not just with the
    // plan made by the same engine.
    EXPECT_EQ(cost.downloadBytes, ChunkFileBytes(out_, next, installed[i]));
  }
  // From version 1 the levels are as they were, from version 2 not.
  EXPECT_LT(costs.costs[1].downloadBytes, costs.costs[2].downloadBytes);
  // From version 2 only the levels and the pack's chunks around the insertion are needed, from
  // nothing the whole game.
  EXPECT_LT(costs.costs[2].downloadBytes, costs.costs[0].downloadBytes / 4);

  // A version not above the published one is refused, as publish does.
  request.version = 3;
  const publish::Problems refused = publish::CostRelease(request, &costs, &unread);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("is not above the published version 3"), std::string::npos) << refused[0];
}

TEST_F(ReleaseHistoryTest, PromotePublishesAnOldReleasesFilesAsTheNextVersion) {
  auto manifests = PublishVersions(2);
  const auto promote = [this](uint64_t from, uint64_t version) {
    return publish::PromoteRelease(out_.string(), from, version, key_);
  };
  // A chunk of version 1 gone from the store: refused, nothing written.
  const fs::path levels = out_ / core::ChunkName(std::find_if(manifests[1].files.begin(), manifests[1].files.end(),
                                                              [](const core::ReleaseFile& f) {
                                                                return f.path == "data/levels.txt";
                                                              })->chunks.at(0).sha256);
  const Bytes levelsChunk = ReadAll(levels);
  fs::remove(levels);
  // Taken while the chunk of the levels is still missing; both comparisons below depend on that.
  const auto before = FolderState(out_);
  const publish::Problems missing = promote(1, 3);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("missing"), std::string::npos) << missing[0];
  EXPECT_EQ(FolderState(out_), before);
  WriteAll(levels, levelsChunk);

  // Lies beside the release folder and not in it, so it does not show in FolderState(out_).
  const std::string otherKey = (root_ / "other.key").string();
  std::string otherHex;
  ASSERT_EQ(publish::MakeKeyPair(otherKey, &otherHex), publish::Problems());
  // Each case breaks one condition: the number must be above the published one, the old release
  // must exist, and it must be signed by the key that signs the new one.
  const struct {
    const char* name;
    uint64_t from, version;
    std::string key;
    std::string problem;
  } refused[] = {
      {"not above", 1, 2, key_, "version 2 is not above the published version 2"},
      {"no such release", 7, 3, key_, "releases/7/manifest.json: missing or not a manifest of version 7"},
      {"another key", 1, 3, otherKey, "releases/1/manifest.json.sig: missing or not a signature of this key"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(publish::PromoteRelease(out_.string(), c.from, c.version, c.key), publish::Problems{c.problem})
        << c.name;
  // The one entry more is the chunk that was put back. The three refusals added nothing.
  EXPECT_EQ(FolderState(out_).size(), before.size() + 1);

  const size_t chunksBefore = ChunkFiles(out_).size();
  ASSERT_EQ(promote(1, 3), publish::Problems());
  // The files of version 1 are all in the store already, so a promotion writes manifests and
  // signatures and no chunk.
  EXPECT_EQ(ChunkFiles(out_).size(), chunksBefore);
  EXPECT_EQ(Verify(), publish::Problems());
  // What a launcher reads: version 3, the files of version 1.
  const Bytes text = ReadAll(out_ / core::kManifestName);
  core::ReleaseManifest promoted;
  ASSERT_EQ(core::ParseReleaseManifest(std::string(text.begin(), text.end()), &promoted), "");
  EXPECT_EQ(promoted.version, 3u);
  EXPECT_EQ(promoted.run, manifests[1].run);
  core::ReleaseManifest expected = manifests[1];
  // The promoted manifest may differ from the old one in its version alone; comparing the
  // formatted texts covers every field that the format holds.
  expected.version = 3;
  EXPECT_EQ(core::FormatReleaseManifest(promoted), core::FormatReleaseManifest(expected));
  EXPECT_EQ(ReadAll(out_ / core::VersionedManifestName(3)), text);
  for (const char* delta : {"manifest.json.from-1.zst", "manifest.json.from-2.zst"})
    EXPECT_TRUE(fs::exists(out_ / delta)) << delta;
  // From version 2 only the levels are downloaded again; from 1 nothing.
  const auto allPresent = [](const core::ReleaseFile&) { return true; };
  // The files are those of version 1, so a client on it gets a higher version number and not a
  // single file to write.
  EXPECT_EQ(core::PlanUpdate(promoted, &manifests[1], allPresent).files.size(), 0u);
  EXPECT_EQ(core::PlanUpdate(promoted, &manifests[2], allPresent).downloadBytes,
            ChunkFileBytes(out_, promoted, &manifests[2]));
}

// The program's command line: exit code 2 and the usage for what is not
// one, the work's summary otherwise.
TEST_F(ChunkedReleaseTest, CommandLine) {
  // The program is looked for in the folder of the running test, whatever the working directory
  // is.
  const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "morvane-publish").string();
  const std::string game = game_.string(), out = out_.string();
  // The rows run in order on one release folder and build on each other: version 1 is published,
  // then 2 with the same game, so pruning to one release removes no chunk and the cost from
  // version 2 is 0 bytes. Version 2 is promoted to 3, and 4 follows in format 1. A row moved or
  // left out changes what later ones print.
  const struct {
    std::string arguments;
    int exitCode;
    std::string output;  // a line that must be printed
  } cases[] = {
      {"", 2, "usage: morvane-publish keygen"},
      {"publish " + game + " " + out + " --key " + key_ + " --version 1 --format 3", 2, "usage:"},
      {"publish " + game + " " + out + " --key " + key_ + " --version 1 --level 0", 2, "usage:"},
      {"publish " + game + " " + out + " --key " + key_ + " --version 1 --level 23", 2, "usage:"},
      {"prune", 2, "usage:"},
      {"prune " + out + " --keep 0", 2, "usage:"},
      {"prune " + out + " --keep two", 2, "usage:"},
      {"publish " + game + " " + out + " --key " + key_ + " --version 1 --level 3", 0,
       "version 1: 5 files, 3.1 MiB; chunks: 0 reused (0 bytes), "},
      {"publish " + game + " " + out + " --key " + key_ + " --version 2", 0, "version 1 held "},
      {"verify " + out + " --public-key " + key_ + ".pub", 0, out + ": signed and whole"},
      {"prune " + out + " --keep 1", 0, "kept versions: 2; removed 1 releases, 0 chunks (0 bytes), 0 temporary files"},
      {"list " + out, 0, "       2      2  "},
      {"list " + out + " --json", 0, "{\"releases\":[{\"version\":2,\"format\":2,\"fileTime\":\""},
      {"list " + out + " --json --json", 2, "usage:"},
      {"cost " + game + " " + out + " --version 0", 2, "usage:"},
      {"cost " + game + " " + out, 0, "  from version 2            0 bytes (0 bytes), 0 files written (0 bytes)"},
      {"cost " + game + " " + out + " --version 3", 0, "version 3: 5 files, 3.1 MiB; to download, packed:"},
      {"promote " + out + " 2 --version 2 --key " + key_, 1, "version 2 is not above the published version 2"},
      {"promote " + out + " 2 --key " + key_, 2, "usage:"},
      {"promote " + out + " 2 --version 3 --key " + key_, 0, "version 3: the files of version 2, signed"},
      {"publish " + game + " " + out + " --key " + key_ + " --version 4 --format 1", 0,
       "version 4: 5 files, 3.1 MiB; 5 packed files written, 0 already there"},
  };
  for (const auto& c : cases) {
    // The pipe carries only standard output, so errors are joined to it to be checked too. The
    // shell splits the line at spaces, so the paths in the table must not hold any.
    std::FILE* pipe = ::popen((program + " " + c.arguments + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    // Reads until the program closes its output; only then is it waited for. A program that still
    // had output to write would otherwise lose it.
    for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), read);
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.arguments << "\n" << output;
    EXPECT_NE(output.find(c.output), std::string::npos) << c.arguments << "\n" << output;
  }
}

}  // namespace
