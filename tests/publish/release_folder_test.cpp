// The publisher on real folders: a game folder published into a release
// folder, published again after a change, checked, and tampered with.
#include "publish/release_folder.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "sample_data.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) { WriteAll(path, Bytes(text.begin(), text.end())); }

// The packed files of a release folder by name, with their change times.
std::map<std::string, fs::file_time_type> PackedFiles(const fs::path& out) {
  std::map<std::string, fs::file_time_type> files;
  for (const auto& entry : fs::directory_iterator(out / core::kPackedFolder))
    files[entry.path().filename().string()] = entry.last_write_time();
  return files;
}

class ReleaseFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("morvane-publish-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(root_);
    game_ = root_ / "game";
    out_ = root_ / "out";
    key_ = (root_ / "release.key").string();
    fs::create_directories(game_);
    std::string publicHex;
    ASSERT_EQ(publish::MakeKeyPair(key_, &publicHex), publish::Problems());
    ASSERT_EQ(publicHex.size(), 64u);
    WriteAll(game_ / "game.exe", testing_support::SampleData(testing_support::SampleKind::kRecords, 50000, 1));
    WriteAll(game_ / "data" / "levels.txt", testing_support::SampleData(testing_support::SampleKind::kText, 20000, 2));
    WriteAll(game_ / "data" / "sounds.bin", testing_support::SampleData(testing_support::SampleKind::kRandom, 3000, 3));
    WriteAll(game_ / "data" / "empty.dat", {});
  }
  void TearDown() override { fs::remove_all(root_); }

  publish::Problems Publish(uint64_t version, const std::string& run = "") {
    publish::PublishRequest request;
    request.gameFolder = game_.string();
    request.outFolder = out_.string();
    request.keyPath = key_;
    request.version = version;
    request.run = run;
    return publish::PublishRelease(request, &counts_);
  }

  publish::Problems Verify() { return publish::VerifyRelease(out_.string(), key_ + ".pub"); }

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
  EXPECT_EQ(paths, (std::set<std::string>{"data/empty.dat", "data/levels.txt", "data/sounds.bin", "game.exe"}));
  EXPECT_EQ(PackedFiles(out_).size(), 4u);
  EXPECT_FALSE(fs::exists(out_ / "manifest.json.partial"));
  // The version's own pair holds the same bytes as the top-level one.
  EXPECT_EQ(ReadAll(out_ / "releases" / "1" / "manifest.json"), ReadAll(out_ / "manifest.json"));
  EXPECT_EQ(ReadAll(out_ / "releases" / "1" / "manifest.json.sig"), ReadAll(out_ / "manifest.json.sig"));
  EXPECT_EQ(ReadAll(out_ / "manifest.json.sig").size(), 64u);
  EXPECT_FALSE(fs::exists(out_ / "releases" / "1" / "manifest.json.partial"));
}

TEST_F(ReleaseFolderTest, ANewVersionWritesOnlyTheChangedFile) {
  ASSERT_EQ(Publish(1), publish::Problems());
  const auto before = PackedFiles(out_);
  WriteText(game_ / "data" / "levels.txt", "the levels of version 2");
  ASSERT_EQ(Publish(2), publish::Problems());
  EXPECT_EQ(counts_.written, 1u);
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
  EXPECT_EQ(fs::last_write_time(first), firstTime);
  EXPECT_EQ(ReadAll(out_ / "releases" / "2" / "manifest.json"), ReadAll(out_ / "manifest.json"));

  WriteText(out_ / "releases" / "3" / "manifest.json", "another manifest of version 3");
  WriteText(game_ / "data" / "levels.txt", "the levels of version 3");
  const Bytes topBefore = ReadAll(out_ / "manifest.json");
  const publish::Problems problems = Publish(3);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("a published version never changes"), std::string::npos) << problems[0];
  EXPECT_EQ(ReadAll(out_ / "manifest.json"), topBefore);
  EXPECT_EQ(Manifest().version, 2u);
}

TEST_F(ReleaseFolderTest, APackedFileWithOtherBytesIsWrittenAgain) {
  ASSERT_EQ(Publish(1), publish::Problems());
  const fs::path packed = out_ / Manifest().files[0].packed;
  WriteText(packed, "damaged");
  ASSERT_EQ(Publish(2), publish::Problems());
  EXPECT_EQ(counts_.written, 1u);
  EXPECT_EQ(Verify(), publish::Problems());
}

TEST_F(ReleaseFolderTest, RefusesBadNamesAndWritesNothing) {
  const char* bad[] = {"CON", "data/nul.txt", "trailing.", "trailing ", "a<b", "a>b", "a:b", "a\"b",
                       "a\\b", "a|b", "a?b", "a*b", "tab\there", "caf\xc3\xa9"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    WriteText(game_ / name, "x");
    const publish::Problems problems = Publish(1);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].compare(0, std::string(name).size() + 2, std::string(name) + ": "), 0) << problems[0];
    EXPECT_FALSE(fs::exists(out_));
    fs::remove(game_ / name);
  }
  WriteText(game_ / "data" / "LEVELS.TXT", "x");
  const publish::Problems problems = Publish(1);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("the same name as"), std::string::npos) << problems[0];
}

TEST_F(ReleaseFolderTest, RefusesAnUnclearProgramAndAnOldVersion) {
  WriteText(game_ / "setup.exe", "x");
  EXPECT_EQ(Publish(1).size(), 1u);
  EXPECT_EQ(Publish(1, "missing.exe").size(), 1u);
  ASSERT_EQ(Publish(3, "game.exe"), publish::Problems());
  EXPECT_EQ(Manifest().run, "game.exe");
  for (uint64_t version : {1, 3}) {
    const publish::Problems problems = Publish(version, "game.exe");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("is not above the published version 3"), std::string::npos) << problems[0];
  }
  EXPECT_EQ(Manifest().version, 3u);
}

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
    const Bytes original = ReadAll(c.file);
    WriteAll(c.file, c.bytes);
    const publish::Problems problems = publish::VerifyRelease(out_.string(), c.publicKey);
    EXPECT_EQ(problems, publish::Problems{c.problem}) << c.name;
    WriteAll(c.file, original);
  }
  EXPECT_EQ(Verify(), publish::Problems());
  fs::remove(versioned.string() + ".sig");
  EXPECT_EQ(Verify(), publish::Problems{"releases/1/manifest.json.sig: missing or not a signature of this key"});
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
  const publish::Problems made = publish::MakeKeyPair(key, &publicHex);
  ::umask(umaskBefore);
  ASSERT_EQ(made, publish::Problems());
  struct stat status = {};
  ASSERT_EQ(::stat(key.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const Bytes secret = ReadAll(key);
  ASSERT_EQ(secret.size(), 129u);
  EXPECT_EQ(secret.back(), '\n');
  const std::string publicLine = publicHex + "\n";
  EXPECT_EQ(ReadAll(key + ".pub"), Bytes(publicLine.begin(), publicLine.end()));

  std::string otherHex;
  const publish::Problems again = publish::MakeKeyPair(key, &otherHex);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("does it exist already?"), std::string::npos) << again[0];
  EXPECT_EQ(ReadAll(key), secret);
}

// "sign" writes FILE.sig, a signature of the file's exact bytes by the key
// (checked here with the public key), and refuses a file that is no key.
TEST_F(ReleaseFolderTest, SignWritesTheFilesSignatureBesideIt) {
  const fs::path movie = root_ / "movie" / "launcher.js";
  WriteText(movie, "fscommand('LOG', 'a movie');\n");
  ASSERT_EQ(publish::SignFile(movie.string(), key_), publish::Problems());
  const Bytes signature = ReadAll(movie.string() + ".sig");
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_FALSE(fs::exists(movie.string() + ".sig.partial"));
  const Bytes publicText = ReadAll(key_ + ".pub");
  core::ReleaseKey publicKey;
  ASSERT_TRUE(core::ParseHexBytes(std::string(publicText.begin(), publicText.end() - 1), publicKey.data(),
                                  publicKey.size()));
  const Bytes bytes = ReadAll(movie);
  EXPECT_TRUE(core::IsSignedByAny(bytes.data(), bytes.size(), signature.data(), {publicKey}));

  // Signing a changed file replaces its signature.
  WriteText(movie, "fscommand('LOG', 'another movie');\n");
  ASSERT_EQ(publish::SignFile(movie.string(), key_), publish::Problems());
  const Bytes changed = ReadAll(movie);
  EXPECT_TRUE(core::IsSignedByAny(changed.data(), changed.size(), ReadAll(movie.string() + ".sig").data(),
                                  {publicKey}));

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

}  // namespace
