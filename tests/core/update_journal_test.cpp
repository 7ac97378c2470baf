/*
 * Follows the plan of a release commit from its making to its reading back. PlanCommit compares
 * the installed manifest with the next one and yields a journal of moves, removals and folders,
 * which FormatUpdateJournal and ParseUpdateJournal carry through text. Parsing judges the form and
 * the paths alone; JournalListingProblem then holds the journal against both manifests, so one
 * that was read back needs both checks. The number of the release in place is kept in a text of
 * its own, tested last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/update_journal.h"

namespace {

// Sets just the version and the paths, in the order given; PlanCommit's removals are expected in
// that same order.
core::ReleaseManifest Release(uint64_t version, const std::vector<std::string>& paths) {
  core::ReleaseManifest manifest;
  manifest.version = version;
  for (const std::string& path : paths) {
    core::ReleaseFile file;
    file.path = path;
    manifest.files.push_back(file);
  }
  return manifest;
}

// One string for each move, in journal order, so that a comparison covers the sequence too and a
// failure prints readable paths.
std::vector<std::string> Targets(const core::UpdateJournal& journal) {
  std::vector<std::string> targets;
  for (const auto& move : journal.moves) targets.push_back(move.from + " -> " + move.to);
  return targets;
}

// Has the length and digits the parser accepts for a manifest digest; the two-digit "ab" further
// down is refused.
const std::string kDigest(64, 'a');

TEST(CommitPlan, RemovesWhatTheOldReleaseListedThenMovesStagedFilesThenTheManifest) {
  const core::ReleaseManifest installed = Release(3, {"game.exe", "data/Old.pak", "data/kept.txt", "Readme.txt"});
  const core::ReleaseManifest next = Release(4, {"game.exe", "data/kept.txt", "readme.TXT", "data/new.pak"});
  // The last argument names the staged files. "data/kept.txt" is in both releases but not staged,
  // so it gets neither a move nor a removal.
  const core::UpdateJournal journal = core::PlanCommit(&installed, next, kDigest, {"game.exe", "data/new.pak"});

  EXPECT_EQ(journal.version, 4u);
  EXPECT_EQ(journal.manifest, kDigest);
  // The manifest and its signature come last: carried out in this order, the moves replace the
  // installed manifest only after the staged files are in place.
  EXPECT_EQ(Targets(journal), (std::vector<std::string>{
                                  "morvane-staging/files/game.exe -> game.exe",
                                  "morvane-staging/files/data/new.pak -> data/new.pak",
                                  "morvane-staging/manifest.json -> morvane-installed.json",
                                  "morvane-staging/manifest.json.sig -> morvane-installed.json.sig",
                              }));
  // "Readme.txt" is "readme.TXT" to Windows: the new release keeps it.
  EXPECT_EQ(journal.removals, std::vector<std::string>{"data/Old.pak"});
  // "data" is listed although "data/kept.txt" stays in it: the list holds folders that lost a
  // file, not folders known to be empty.
  EXPECT_EQ(journal.folders, std::vector<std::string>{"data"});
  EXPECT_EQ(core::JournalListingProblem(journal, &installed, next), "");
}

// A folder of the old release may become a file of the new one: the files
// in it go, then the folders they leave, deepest first.
TEST(CommitPlan, EmptiesTheFoldersOfRemovedFilesDeepestFirst) {
  const core::ReleaseManifest installed = Release(1, {"game.exe", "data/x/y.bin", "data/x/z/w.bin", "a/b.txt"});
  const core::ReleaseManifest next = Release(2, {"game.exe", "data/x"});
  const core::UpdateJournal journal = core::PlanCommit(&installed, next, kDigest, {"data/x"});
  EXPECT_EQ(journal.removals, (std::vector<std::string>{"data/x/y.bin", "data/x/z/w.bin", "a/b.txt"}));
  // "data/x/y.bin" gives "data/x" and "data", "data/x/z/w.bin" adds "data/x/z", and "a/b.txt" adds
  // "a", each once. A parent must follow its children, since it can't be empty before them, and
  // "data/x" has to be gone before the staged file takes its name.
  EXPECT_EQ(journal.folders, (std::vector<std::string>{"data/x/z", "data/x", "data", "a"}));
}

TEST(CommitPlan, RemovesNothingWhenNoInstalledReleaseIsKnown) {
  const core::UpdateJournal journal = core::PlanCommit(nullptr, Release(1, {"game.exe"}), kDigest, {"game.exe"});
  EXPECT_TRUE(journal.removals.empty());
  EXPECT_TRUE(journal.folders.empty());
  // One staged file, the manifest and its signature.
  EXPECT_EQ(journal.moves.size(), 3u);
}

TEST(UpdateJournal, ReadsBackWhatItWrote) {
  const core::ReleaseManifest installed = Release(7, {"a.txt", "sub dir/b,c.bin"});
  // The version is 2^53 - 1, the top of the range where a double holds every whole number exactly,
  // so rounding on the way through JSON would show.
  const core::UpdateJournal written = core::PlanCommit(&installed, Release(9007199254740991ull, {"x/y.exe"}),
                                                       kDigest, {"x/y.exe"});
  core::UpdateJournal read;
  ASSERT_EQ(core::ParseUpdateJournal(core::FormatUpdateJournal(written), &read), "");
  EXPECT_EQ(read.version, written.version);
  EXPECT_EQ(read.manifest, kDigest);
  EXPECT_EQ(Targets(read), Targets(written));
  EXPECT_EQ(read.removals, written.removals);
  // "a.txt" lies in the game folder itself and adds no folder.
  EXPECT_EQ(read.folders, (std::vector<std::string>{"sub dir"}));
}

// A journal can name nothing outside the game folder, and each move only in
// its role: a staged file to its own path, the staged manifest and its
// signature to the installed ones. Nothing else of the launcher's moves.
TEST(UpdateJournal, RefusesJournalsThatAreNotOneOfOurs) {
  // Valid up to here and left open, so each case that adds its own lists and the closing brace
  // fails for that addition alone. The cases written out in full show the order of the checks: a
  // wrong format or version is reported even though the digest is missing as well.
  const std::string head = R"({"format": 2, "version": 2, "manifest": ")" + kDigest + R"(", "folders": [], )";
  const char* const notAMove = "a move that is not one a commit makes";
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "not a JSON object"},
      {head + R"("moves": [], "removals": [])", "not a JSON object"},
      {R"({"format": 1, "version": 2, "moves": [], "removals": []})", "not a journal of format 2"},
      {R"({"format": 2, "version": 0, "moves": [], "removals": []})", "no version"},
      {R"({"format": 2, "version": 1.5, "moves": [], "removals": []})", "no version"},
      {R"({"format": 2, "version": 2, "manifest": "ab", "moves": [], "removals": [], "folders": []})",
       "no manifest digest"},
      {head + R"("moves": []})", "no list of moves, removals or folders"},
      {head + R"("moves": [["morvane-staging/files/a", "../a"]], "removals": []})", notAMove},
      {head + R"("moves": [["morvane-staging/files/a", "C:/Windows/a"]], "removals": []})", notAMove},
      {head + R"("moves": [["morvane-staging/files/../../a", "../../a"]], "removals": []})", notAMove},
      {head + R"("moves": [["a", "morvane-state.json"]], "removals": []})", notAMove},
      {head + R"("moves": [["a"]], "removals": []})", notAMove},
      // Each in its role only: the installed manifest is never moved away,
      // a staged file goes to its own path, the staged manifest to its place.
      {head + R"("moves": [["morvane-installed.json", "old.json"]], "removals": []})", notAMove},
      {head + R"("moves": [["morvane-staging/files/a", "b"]], "removals": []})", notAMove},
      {head + R"("moves": [["morvane-staging/manifest.json", "game.exe"]], "removals": []})", notAMove},
      {head + R"("moves": [["morvane-staging/manifest.json.sig", "morvane-installed.json"]], "removals": []})",
       notAMove},
      {head + R"("moves": [], "removals": ["/etc/passwd"]})", "a removal that is not a path of a release"},
      {head + R"("moves": [], "removals": ["morvane-journal.json"]})", "a removal that is not a path of a release"},
      {head + R"("moves": [], "removals": ["morvane-installed.json"]})",
       "a removal that is not a path of a release"},
      {head + R"("moves": [], "removals": [3]})", "a removal that is not a path of a release"},
      {R"({"format": 2, "version": 2, "manifest": ")" + kDigest +
           R"(", "folders": ["../x"], "moves": [], "removals": []})",
       "a folder that is not a path of a release"},
  };
  for (const auto& c : cases) {
    core::UpdateJournal journal;
    EXPECT_EQ(core::ParseUpdateJournal(c.text, &journal), c.problem) << c.text;
  }
}

// A journal that parses still names only what its two manifests list.
TEST(UpdateJournal, NamesOnlyWhatItsManifestsList) {
  const core::ReleaseManifest installed = Release(1, {"game.exe", "data/old.pak"});
  const core::ReleaseManifest next = Release(2, {"game.exe", "data/new.pak"});
  const core::UpdateJournal planned = core::PlanCommit(&installed, next, kDigest, {"game.exe", "data/new.pak"});
  // The plan holds one removal, "data/old.pak", and one folder, "data". "GAME.exe" is refused
  // because names compare without regard to case and the next release keeps "game.exe". With no
  // installed release even the unchanged plan fails, as nothing accounts for its removal.
  const struct {
    const char* what;
    std::function<void(core::UpdateJournal&)> change;
    const core::ReleaseManifest* installed;
    std::string problem;
  } cases[] = {
      {"as planned", [](core::UpdateJournal&) {}, &installed, ""},
      {"a staged file the release does not list",
       [](core::UpdateJournal& j) { j.moves.insert(j.moves.begin(), {"morvane-staging/files/saves/a", "saves/a"}); },
       &installed, "saves/a is not a file of the release"},
      {"a removal of a file no release lists",
       [](core::UpdateJournal& j) { j.removals.push_back("saves/slot1.sav"); }, &installed,
       "saves/slot1.sav is not a file the installed release leaves behind"},
      {"a removal of a file the new release keeps",
       [](core::UpdateJournal& j) { j.removals.push_back("GAME.exe"); }, &installed,
       "GAME.exe is not a file the installed release leaves behind"},
      {"a removal without an installed release", [](core::UpdateJournal&) {}, nullptr,
       "data/old.pak is not a file the installed release leaves behind"},
      {"a folder no removed file was in", [](core::UpdateJournal& j) { j.folders.push_back("saves"); }, &installed,
       "saves is not a folder of a removed file"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that no change carries over into the next.
    core::UpdateJournal journal = planned;
    c.change(journal);
    EXPECT_EQ(core::JournalListingProblem(journal, c.installed, next), c.problem) << c.what;
  }
}

// Zero stands for "no version", which is free for that use since a journal of version 0 is refused
// too. Negative, quoted, cut off or too large for 64 bits, as 1e300 is, all come out as zero
// rather than as a wrapped or partial number.
TEST(ReleaseState, ReadsTheVersionOrNothing) {
  EXPECT_EQ(core::ParseReleaseState(core::FormatReleaseState(42)), 42u);
  for (const char* text : {"", "{}", "{\"version\": -1}", "{\"version\": \"3\"}", "[3]", "{\"version\": 3",
                           "{\"version\": 1e300}"}) {
    EXPECT_EQ(core::ParseReleaseState(text), 0u) << text;
  }
}

}  // namespace
