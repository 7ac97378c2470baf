// Putting a staged release in place, on real files in a game folder on a
// drive letter of the test's own: what a commit changes and what it never
// touches, what it refuses, and a commit cut short at every one of its
// steps, which the next start finishes.
#include <windows.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "core/update_journal.h"
#include "http/directory_path.h"
#include "game_folder.h"
#include "mapped_drive.h"
#include "update/release_commit.h"
#include "win_test_support.h"

namespace {

using testing_support::Files;
using testing_support::KeyPair;
using testing_support::Sha256Hex;
using testing_support::Signature;
using testing_support::FileExists;
using testing_support::MappedDrive;
using testing_support::ReadFileText;
using testing_support::TempDir;
using update::CommitFailure;

std::string ManifestText(uint64_t version, const Files& files) {
  core::ReleaseManifest manifest;
  manifest.version = version;
  manifest.run = "game.exe";
  for (const auto& [path, content] : files) {
    core::ReleaseFile file;
    file.path = path;
    file.size = content.size();
    file.sha256 = Sha256Hex(content);
    file.md5 = std::string(32, '0');
    file.packedSha256 = Sha256Hex("packed " + content);
    file.packed = core::PackedName(file.packedSha256);
    file.packedSize = content.size() + 9;
    manifest.files.push_back(file);
  }
  return core::FormatReleaseManifest(manifest);
}

// What a commit step observer throws: the commit stops there, as at a kill.
struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};
int g_stepsLeft = 0;
void KillWhenNoStepsLeft(int) {
  if (--g_stepsLeft == 0) throw Killed();
}

class ReleaseCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.mapped());
    folder_ = drive_.drive() + "\\game";
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    keys_ = {key_.publicKey};
  }
  void TearDown() override { update::SetCommitStepObserver(nullptr); }

  std::string InFolder(const std::string& path) const { return folder_ + "\\" + core::WindowsRelativePath(path); }

  void Write(const std::string& path, const std::string& content) {
    CreateDirectoryPath(InFolder(path));
    ASSERT_TRUE(testing_support::WriteFileText(InFolder(path), content)) << path;
  }

  // Stages the release: its manifest signed by the key, and the files given.
  void Stage(uint64_t version, const Files& release, const Files& staged, const KeyPair* signer = nullptr) {
    const std::string manifest = ManifestText(version, release);
    Write(core::kStagedManifest, manifest);
    Write(std::string(core::kStagedManifest) + ".sig", Signature(manifest, signer ? *signer : key_));
    for (const auto& [path, content] : staged) Write(std::string(core::kStagedFilesFolder) + "/" + path, content);
  }

  update::CommitOutcome Commit(const std::set<std::string>& checked = {}) {
    return update::CommitStagedRelease(folder_, keys_, checked);
  }

  void Install(uint64_t version, const Files& files) {
    Stage(version, files, files);
    const update::CommitOutcome outcome = Commit();
    ASSERT_EQ(outcome.failure, CommitFailure::kNone) << outcome.detail;
    ASSERT_EQ(outcome.version, version);
  }

  TempDir dir_;
  MappedDrive drive_{dir_.path()};
  std::string folder_;
  KeyPair key_;
  std::vector<core::ReleaseKey> keys_;
};

const Files kRelease1 = {{"game.exe", "game 1"}, {"data/kept.txt", "kept"}, {"data/dropped.txt", "dropped"}};
const Files kRelease2 = {{"game.exe", "game 2"}, {"data/kept.txt", "kept"}, {"data/new/level.txt", "level 2"}};
const Files kSaves = {{"saves/slot1.sav", "progress"}, {"settings.ini", "volume=3"}};

Files With(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

TEST_F(ReleaseCommit, PutsTheStagedReleaseInPlaceAndRemovesOnlyWhatTheOldReleaseListed) {
  Install(1, kRelease1);
  for (const auto& [path, content] : kSaves) Write(path, content);

  // Only the changed and the new file are staged: the kept one is in place.
  Stage(2, kRelease2, {{"game.exe", "game 2"}, {"data/new/level.txt", "level 2"}});
  const update::CommitOutcome outcome = Commit();
  ASSERT_EQ(outcome.failure, CommitFailure::kNone) << outcome.detail;

  EXPECT_EQ(testing_support::GameFiles(folder_), With(kRelease2, kSaves));
  EXPECT_EQ(core::ParseReleaseState(ReadFileText(InFolder(core::kStateName))), 2u);
  EXPECT_EQ(ReadFileText(InFolder(core::kInstalledManifestName)), ManifestText(2, kRelease2));
  EXPECT_FALSE(FileExists(InFolder(core::kJournalName)));
  EXPECT_FALSE(FileExists(InFolder(core::kStagingFolder)));
  EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 2u);
}

TEST_F(ReleaseCommit, RefusesAReleaseItCannotTrustAndChangesNothing) {
  Install(3, kRelease1);
  const KeyPair stranger;
  const struct {
    const char* what;
    std::function<void()> stage;
    CommitFailure failure;
    std::set<std::string> checked;  // staged files the caller says it checked
  } cases[] = {
      {"signed by another key", [&] { Stage(4, kRelease2, kRelease2, &stranger); }, CommitFailure::kSignature, {}},
      {"changed after signing",
       [&] {
         Stage(4, kRelease2, kRelease2);
         std::string text = ReadFileText(InFolder(core::kStagedManifest));
         text[text.size() / 2] ^= 1;
         Write(core::kStagedManifest, text);
       },
       CommitFailure::kSignature, {}},
      {"without its signature",
       [&] {
         Stage(4, kRelease2, kRelease2);
         ::DeleteFileA(InFolder(std::string(core::kStagedManifest) + ".sig").c_str());
       },
       CommitFailure::kSignature, {}},
      {"older than the installed one", [&] { Stage(2, kRelease2, kRelease2); }, CommitFailure::kRollback, {}},
      {"a staged file that is not the release's",
       [&] { Stage(4, kRelease2, {{"game.exe", "game 2"}, {"data/new/level.txt", "level 2, cut"}}); },
       CommitFailure::kStaged, {}},
      {"a staged file cut short", [&] { Stage(4, kRelease2, {{"game.exe", "game"}}); }, CommitFailure::kStaged, {}},
      // What a caller checked is not read again, but its size still counts,
      // and a staged file it did not check is read as ever.
      {"a checked file cut short", [&] { Stage(4, kRelease2, {{"game.exe", "game"}}); }, CommitFailure::kStaged,
       {"game.exe"}},
      {"a wrong file beside the checked ones",
       [&] { Stage(4, kRelease2, {{"game.exe", "game 2"}, {"data/new/level.txt", "level 2, cut"}}); },
       CommitFailure::kStaged, {"game.exe"}},
  };
  for (const auto& c : cases) {
    c.stage();
    EXPECT_EQ(Commit(c.checked).failure, c.failure) << c.what;
    EXPECT_EQ(testing_support::GameFiles(folder_), kRelease1) << c.what;
    EXPECT_FALSE(FileExists(InFolder(core::kJournalName))) << c.what;
    EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 3u) << c.what;
  }
}

// Either record alone keeps an older signed release out.
TEST_F(ReleaseCommit, AnOlderReleaseStaysOutWhenOneRecordOfTheVersionIsLostOrDamaged) {
  Install(5, kRelease1);
  const std::string state = InFolder(core::kStateName);
  const std::string copy = InFolder(core::kInstalledManifestName);
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"state file removed", [&] { ::DeleteFileA(state.c_str()); }},
      {"state file damaged", [&] { Write(core::kStateName, "{\"version\": "); }},
      {"state file says 0", [&] { Write(core::kStateName, core::FormatReleaseState(0)); }},
      {"installed manifest removed", [&] { ::DeleteFileA(copy.c_str()); }},
      {"installed manifest's signature removed", [&] { ::DeleteFileA((copy + ".sig").c_str()); }},
  };
  for (const auto& c : cases) {
    Install(5, kRelease1);  // both records again
    c.damage();
    Stage(4, kRelease2, kRelease2);
    EXPECT_EQ(Commit().failure, CommitFailure::kRollback) << c.what;
    EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 5u) << c.what;
    EXPECT_EQ(testing_support::GameFiles(folder_), kRelease1) << c.what;
  }
}

// A kill before any step that changes the folder: before the journal is
// written the old release is whole; after, the next start finishes the new one.
TEST_F(ReleaseCommit, ACommitCutShortAtAnyStepEndsWithExactlyOneRelease) {
  int points = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    testing_support::RemoveTree(folder_);
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    Install(1, kRelease1);
    for (const auto& [path, content] : kSaves) Write(path, content);
    Stage(2, kRelease2, kRelease2);

    g_stepsLeft = step;
    update::SetCommitStepObserver(&KillWhenNoStepsLeft);
    bool killed = false;
    try {
      Commit();
    } catch (const Killed&) {
      killed = true;
    }
    update::SetCommitStepObserver(nullptr);
    if (!killed) break;
    ++points;

    const bool journaled = FileExists(InFolder(core::kJournalName));
    if (!journaled) {
      EXPECT_EQ(testing_support::GameFiles(folder_), With(kRelease1, kSaves));
    }
    // The next start.
    const update::CommitOutcome finished = update::FinishPendingCommit(folder_);
    ASSERT_EQ(finished.failure, CommitFailure::kNone) << finished.detail;
    const uint64_t version = update::ReadInstalledRelease(folder_, keys_).version;
    EXPECT_EQ(testing_support::GameFiles(folder_), With(version == 2 ? kRelease2 : kRelease1, kSaves));
    EXPECT_EQ(version, journaled ? 2u : 1u);
    EXPECT_FALSE(FileExists(InFolder(core::kJournalName)));
  }
  // The journal, a removal, five moves (three files, the manifest and its
  // signature), the version, the journal's removal.
  EXPECT_EQ(points, 9);
}

// A file in use (the game running) stops the commit part way; the journal
// stays, and once the file is free the next try finishes the release.
TEST_F(ReleaseCommit, AFileInUseLeavesTheJournalForTheNextTry) {
  Install(1, kRelease1);
  Stage(2, kRelease2, kRelease2);
  {
    const winlib::UniqueFileHandle running(::CreateFileA(InFolder("game.exe").c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(running);
    const update::CommitOutcome outcome = Commit();
    EXPECT_EQ(outcome.failure, CommitFailure::kFile);
    EXPECT_NE(outcome.detail.find("game.exe"), std::string::npos) << outcome.detail;
    EXPECT_TRUE(FileExists(InFolder(core::kJournalName)));
    EXPECT_EQ(update::FinishPendingCommit(folder_).failure, CommitFailure::kFile);
  }
  const update::CommitOutcome finished = update::FinishPendingCommit(folder_);
  ASSERT_EQ(finished.failure, CommitFailure::kNone) << finished.detail;
  EXPECT_EQ(testing_support::GameFiles(folder_), kRelease2);
  EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 2u);
}

}  // namespace
