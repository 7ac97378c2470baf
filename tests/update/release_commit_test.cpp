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
#include "update/folder_files.h"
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
      // One version, one content.
      {"the installed version with other content", [&] { Stage(3, kRelease2, kRelease2); },
       CommitFailure::kSameVersion, {}},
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

// A file in use (the game running) is found before anything changes.
TEST_F(ReleaseCommit, AFileInUseStopsTheCommitBeforeAnythingChanges) {
  Install(1, kRelease1);
  Stage(2, kRelease2, kRelease2);
  {
    const winlib::UniqueFileHandle running(::CreateFileA(InFolder("game.exe").c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(running);
    const update::CommitOutcome outcome = Commit();
    EXPECT_EQ(outcome.failure, CommitFailure::kFile);
    EXPECT_NE(outcome.detail.find("game.exe is in use"), std::string::npos) << outcome.detail;
    EXPECT_FALSE(FileExists(InFolder(core::kJournalName)));
    EXPECT_EQ(testing_support::GameFiles(folder_), kRelease1);
  }
  ASSERT_EQ(Commit().failure, CommitFailure::kNone);
  EXPECT_EQ(testing_support::GameFiles(folder_), kRelease2);
}

// A file taken once the journal is written stops the commit part way; the
// journal stays, and once the file is free the next try finishes the release.
std::string g_takenPath;
winlib::UniqueFileHandle g_taken;
void TakeFileWhenNoStepsLeft(int) {
  if (--g_stepsLeft == 0)
    g_taken.reset(::CreateFileA(g_takenPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr));
}

TEST_F(ReleaseCommit, AFileTakenPartWayLeavesTheJournalForTheNextTry) {
  Install(1, kRelease1);
  Stage(2, kRelease2, kRelease2);
  g_takenPath = InFolder("game.exe");
  g_stepsLeft = 2;  // the journal is written; taken before the first removal
  update::SetCommitStepObserver(&TakeFileWhenNoStepsLeft);
  const update::CommitOutcome outcome = Commit();
  update::SetCommitStepObserver(nullptr);
  ASSERT_TRUE(g_taken);
  EXPECT_EQ(outcome.failure, CommitFailure::kFile);
  EXPECT_NE(outcome.detail.find("game.exe"), std::string::npos) << outcome.detail;
  EXPECT_TRUE(FileExists(InFolder(core::kJournalName)));
  EXPECT_EQ(update::FinishPendingCommit(folder_).failure, CommitFailure::kFile);
  g_taken.reset();
  const update::CommitOutcome finished = update::FinishPendingCommit(folder_);
  ASSERT_EQ(finished.failure, CommitFailure::kNone) << finished.detail;
  EXPECT_EQ(testing_support::GameFiles(folder_), kRelease2);
  EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 2u);
}

TEST_F(ReleaseCommit, AReleaseMayTurnAFolderIntoAFileAndBack) {
  const struct {
    const char* what;
    Files first, second;
  } cases[] = {
      {"a folder becomes a file", {{"game.exe", "1"}, {"data/x/y.bin", "y"}, {"data/x/z/w.bin", "w"}},
       {{"game.exe", "2"}, {"data/x", "x is a file now"}}},
      {"a file becomes a folder", {{"game.exe", "1"}, {"data/x", "x"}}, {{"game.exe", "2"}, {"data/x/y.bin", "y"}}},
  };
  for (const auto& c : cases) {
    testing_support::RemoveTree(folder_);
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    Install(1, c.first);
    Stage(2, c.second, c.second);
    const update::CommitOutcome outcome = Commit();
    ASSERT_EQ(outcome.failure, CommitFailure::kNone) << c.what << ": " << outcome.detail;
    EXPECT_EQ(testing_support::GameFiles(folder_), c.second) << c.what;
    EXPECT_FALSE(FileExists(InFolder(core::kJournalName))) << c.what;
  }
}

// What no release lists is never moved or removed: a release it stands in
// the way of is refused before anything changes, and the next one installs.
TEST_F(ReleaseCommit, APlayersFileInTheWayStopsTheReleaseAndTheNextOneInstalls) {
  const Files third = {{"game.exe", "3"}, {"data/other.bin", "other"}};
  const struct {
    const char* what;
    Files first, players, second;
    const char* named;  // in the reason
  } cases[] = {
      {"a file where the release needs a folder", {{"game.exe", "1"}}, {{"saves", "mine"}},
       {{"game.exe", "2"}, {"saves/slot.dat", "new"}}, "saves is a file no release lists"},
      {"a folder where the release puts a file", {{"game.exe", "1"}}, {{"extra/mine.txt", "mine"}},
       {{"game.exe", "2"}, {"extra", "a file"}}, "extra is a folder holding files no release lists"},
      {"a file in a folder the release turns into a file", {{"game.exe", "1"}, {"data/x/y.bin", "y"}},
       {{"data/x/mine.sav", "mine"}}, {{"game.exe", "2"}, {"data/x", "x"}},
       "x is a folder holding files no release lists"},
  };
  for (const auto& c : cases) {
    testing_support::RemoveTree(folder_);
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    Install(1, c.first);
    for (const auto& [path, content] : c.players) Write(path, content);
    Stage(2, c.second, c.second);
    const update::CommitOutcome refused = Commit();
    EXPECT_EQ(refused.failure, CommitFailure::kFile) << c.what;
    EXPECT_NE(refused.detail.find(c.named), std::string::npos) << c.what << ": " << refused.detail;
    EXPECT_EQ(testing_support::GameFiles(folder_), With(c.first, c.players)) << c.what;
    EXPECT_FALSE(FileExists(InFolder(core::kJournalName))) << c.what;
    EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 1u) << c.what;

    Stage(3, third, third);
    const update::CommitOutcome next = Commit();
    EXPECT_EQ(next.failure, CommitFailure::kNone) << c.what << ": " << next.detail;
    EXPECT_EQ(testing_support::GameFiles(folder_), With(third, c.players)) << c.what;
  }
}

// Windows refuses to replace or remove a read-only file (Wine replaces one
// all the same): the commit clears the attribute of the release's files.
TEST_F(ReleaseCommit, ReadOnlyFilesOfTheReleaseAreReplacedAndRemoved) {
  Install(1, kRelease1);
  for (const char* path : {"game.exe", "data/dropped.txt"})
    ASSERT_TRUE(::SetFileAttributesA(InFolder(path).c_str(), FILE_ATTRIBUTE_READONLY));
  Stage(2, kRelease2, kRelease2);
  const update::CommitOutcome outcome = Commit();
  ASSERT_EQ(outcome.failure, CommitFailure::kNone) << outcome.detail;
  EXPECT_EQ(testing_support::GameFiles(folder_), kRelease2);
}

// A link in the game folder leads outside it: nothing is removed or moved
// through one, and removing the staging folder removes only a link there.
TEST_F(ReleaseCommit, NoStepGoesThroughALink) {
  const std::string outside = drive_.drive() + "\\outside";
  ASSERT_TRUE(::CreateDirectoryA(outside.c_str(), nullptr));
  ASSERT_TRUE(testing_support::WriteFileText(outside + "\\dropped.txt", "not the game's"));
  Install(1, kRelease1);
  testing_support::RemoveTree(InFolder("data"));
  ASSERT_TRUE(testing_support::MakeFolderLink(InFolder("data"), outside));
  Stage(2, kRelease2, {{"game.exe", "game 2"}});
  const update::CommitOutcome outcome = Commit();
  EXPECT_EQ(outcome.failure, CommitFailure::kFile);
  EXPECT_NE(outcome.detail.find("data is a link"), std::string::npos) << outcome.detail;
  EXPECT_EQ(ReadFileText(outside + "\\dropped.txt"), "not the game's");
  EXPECT_EQ(ReadFileText(InFolder("game.exe")), "game 1");
  EXPECT_FALSE(FileExists(InFolder(core::kJournalName)));

  testing_support::RemoveTree(InFolder(core::kStagingFolder));
  ASSERT_TRUE(testing_support::MakeFolderLink(InFolder(core::kStagingFolder), outside));
  update::RemoveTree(InFolder(core::kStagingFolder));
  EXPECT_EQ(ReadFileText(outside + "\\dropped.txt"), "not the game's");
}

// The commit installs the manifest its caller checked the staged files
// against, whatever another writer left under the staged manifest's name.
TEST_F(ReleaseCommit, InstallsTheManifestItWasGivenNotTheOneOnTheDisk) {
  Install(1, kRelease1);
  Stage(2, kRelease2, kRelease2);
  const update::ManifestBytes verified{ReadFileText(InFolder(core::kStagedManifest)),
                                       ReadFileText(InFolder(std::string(core::kStagedManifest) + ".sig"))};
  const Files other = {{"game.exe", "game 3"}, {"data/kept.txt", "kept"}, {"data/new/level.txt", "level 3"}};
  Stage(3, other, {});
  const update::CommitOutcome outcome = update::CommitStagedRelease(folder_, keys_, {}, &verified);
  ASSERT_EQ(outcome.failure, CommitFailure::kNone) << outcome.detail;
  EXPECT_EQ(outcome.version, 2u);
  EXPECT_EQ(ReadFileText(InFolder(core::kInstalledManifestName)), verified.text);
  EXPECT_EQ(testing_support::GameFiles(folder_), kRelease2);
}

// A journal that cannot be followed never blocks the folder: one that does
// not parse, or names what its manifests do not list, is set aside; one
// whose release is gone is replaced by the next commit. The next release
// installs, and nothing a journal named wrongly is touched.
TEST_F(ReleaseCommit, AJournalThatCannotBeFollowedGivesWayToTheNextRelease) {
  const Files third = {{"game.exe", "game 3"}, {"data/kept.txt", "kept"}};
  const std::string journalPath = InFolder(core::kJournalName);
  const struct {
    const char* what;
    std::function<void()> damage;  // a journal of the commit of release 2, then this
    bool setAside;
  } cases[] = {
      {"cut in half", [&] {
         const std::string text = ReadFileText(journalPath);
         Write(core::kJournalName, text.substr(0, text.size() / 2));
       }, true},
      {"a removal of a player's file",
       [&] {
         std::string text = ReadFileText(journalPath);
         text.replace(text.find("\"removals\":["), 12, "\"removals\":[\"saves/slot1.sav\",");
         Write(core::kJournalName, text);
       },
       true},
      {"a move of the installed manifest",
       [&] {
         std::string text = ReadFileText(journalPath);
         text.replace(text.find("\"moves\":["), 9, "\"moves\":[[\"morvane-installed.json\",\"old.json\"],");
         Write(core::kJournalName, text);
       },
       true},
      {"a release no longer staged",
       [&] { ::DeleteFileA(InFolder(core::kStagedManifest).c_str()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::RemoveTree(folder_);
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    Install(1, kRelease1);
    for (const auto& [path, content] : kSaves) Write(path, content);
    Stage(2, kRelease2, kRelease2);
    // Killed once the journal is written, before its first step.
    g_stepsLeft = 2;
    update::SetCommitStepObserver(&KillWhenNoStepsLeft);
    EXPECT_THROW(Commit(), Killed);
    update::SetCommitStepObserver(nullptr);
    c.damage();

    const update::CommitOutcome pending = update::FinishPendingCommit(folder_);
    EXPECT_TRUE(pending.unfinished);
    EXPECT_EQ(pending.failure, c.setAside ? CommitFailure::kNone : CommitFailure::kFile) << pending.detail;
    EXPECT_EQ(FileExists(InFolder(core::kDamagedJournalName)), c.setAside);
    EXPECT_EQ(testing_support::GameFiles(folder_), With(kRelease1, kSaves));
    EXPECT_EQ(update::ReadInstalledRelease(folder_, keys_).version, 1u);

    Stage(3, third, third);
    const update::CommitOutcome next = Commit();
    ASSERT_EQ(next.failure, CommitFailure::kNone) << next.detail;
    EXPECT_EQ(next.notice.empty(), c.setAside) << next.notice;  // a set-aside journal was told of already
    EXPECT_EQ(testing_support::GameFiles(folder_), With(third, kSaves));
    EXPECT_FALSE(FileExists(journalPath));
    EXPECT_FALSE(FileExists(InFolder(core::kDamagedJournalName)));
    EXPECT_FALSE(update::FinishPendingCommit(folder_).unfinished);
  }
}

}  // namespace
