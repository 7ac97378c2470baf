/*
 * Checks the plan that turns a staged release into the installed one, and the texts that record
 * it. PlanCommit compares the installed and the next manifest and lists moves and removals; the
 * journal is then formatted, parsed back and compared. The parser reports a problem as text, where
 * an empty text means success. Malformed journals and release states are tried as well, since both
 * are read from plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/update_journal.h"

namespace {

// Fills in the version and the paths only; the other manifest fields keep their defaults, so these
// tests cannot depend on digests or sizes.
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

// Turns each move into one line of text, so a comparison covers both paths and the order of the
// moves, and a failure prints readably.
std::vector<std::string> Targets(const core::UpdateJournal& journal) {
  std::vector<std::string> targets;
  for (const auto& move : journal.moves) targets.push_back(move.from + " -> " + move.to);
  return targets;
}

// Only the paths passed as staged are moved: "data/kept.txt" belongs to both releases but is not
// staged, so it appears in neither list. The manifest and its signature follow the files, so when
// the moves run in list order the installed manifest changes after the files it describes.
TEST(CommitPlan, MovesStagedFilesThenTheManifestAndRemovesOnlyWhatTheOldReleaseListed) {
  const core::ReleaseManifest installed = Release(3, {"game.exe", "data/Old.pak", "data/kept.txt", "Readme.txt"});
  const core::ReleaseManifest next = Release(4, {"game.exe", "data/kept.txt", "readme.TXT", "data/new.pak"});
  const core::UpdateJournal journal = core::PlanCommit(&installed, next, {"game.exe", "data/new.pak"});

  EXPECT_EQ(journal.version, 4u);
  EXPECT_EQ(Targets(journal), (std::vector<std::string>{
                                  "morvane-staging/files/game.exe -> game.exe",
                                  "morvane-staging/files/data/new.pak -> data/new.pak",
                                  "morvane-staging/manifest.json -> morvane-installed.json",
                                  "morvane-staging/manifest.json.sig -> morvane-installed.json.sig",
                              }));
  // "Readme.txt" is "readme.TXT" to Windows: the new release keeps it.
  EXPECT_EQ(journal.removals, std::vector<std::string>{"data/Old.pak"});
}

// Without an old manifest there is no list to say which files belong to a release, so nothing may
// be deleted. The three moves are the one file, the manifest and its signature.
TEST(CommitPlan, RemovesNothingWhenNoInstalledReleaseIsKnown) {
  const core::UpdateJournal journal = core::PlanCommit(nullptr, Release(1, {"game.exe"}), {"game.exe"});
  EXPECT_TRUE(journal.removals.empty());
  EXPECT_EQ(journal.moves.size(), 3u);
}

TEST(UpdateJournal, ReadsBackWhatItWrote) {
  // Both installed paths are absent from the next release, so both become removals; the blank and
  // the comma in the second must survive the text form. The version below is 2^53 - 1, the largest
  // for which a double still holds it and every smaller whole number exactly.
  const core::ReleaseManifest installed = Release(7, {"a.txt", "sub dir/b,c.bin"});
  const core::UpdateJournal written = core::PlanCommit(&installed, Release(9007199254740991ull, {"x/y.exe"}),
                                                       {"x/y.exe"});
  core::UpdateJournal read;
  // Stops the test on a parse problem, because the comparisons below need a filled journal.
  ASSERT_EQ(core::ParseUpdateJournal(core::FormatUpdateJournal(written), &read), "");
  EXPECT_EQ(read.version, written.version);
  EXPECT_EQ(Targets(read), Targets(written));
  EXPECT_EQ(read.removals, written.removals);
}

// A journal can name nothing outside the game folder, and nothing but
// staged files and the launcher's own as the source of a move.
TEST(UpdateJournal, RefusesJournalsThatAreNotOneOfOurs) {
  // A valid beginning for the later cases, so that they pass the format and version checks and
  // reach the lists.
  const std::string head = R"({"format": 1, "version": 2, )";
  const struct {
    std::string text;
    // The exact text matters: it shows which check refused the journal, not merely that one did.
    const char* problem;
  } cases[] = {
      {"", "not a JSON object"},
      {R"({"format": 1, "version": 2, "moves": [], "removals": [])", "not a JSON object"},
      {R"({"format": 2, "version": 2, "moves": [], "removals": []})", "not a journal of format 1"},
      {R"({"format": 1, "version": 0, "moves": [], "removals": []})", "no version"},
      {R"({"format": 1, "version": 1.5, "moves": [], "removals": []})", "no version"},
      {head + R"("moves": []})", "no list of moves or removals"},
      {head + R"("moves": [["morvane-staging/files/a", "../a"]], "removals": []})",
       "a move that is not two paths of the game folder"},
      {head + R"("moves": [["morvane-staging/files/a", "C:/Windows/a"]], "removals": []})",
       "a move that is not two paths of the game folder"},
      {head + R"("moves": [["morvane-staging/files/../../a", "a"]], "removals": []})",
       "a move that is not two paths of the game folder"},
      {head + R"("moves": [["a", "morvane-state.json"]], "removals": []})",
       "a move that is not two paths of the game folder"},
      {head + R"("moves": [["a"]], "removals": []})", "a move that is not two paths of the game folder"},
      {head + R"("moves": [], "removals": ["/etc/passwd"]})", "a removal that is not a path of a release"},
      {head + R"("moves": [], "removals": ["morvane-journal.json"]})", "a removal that is not a path of a release"},
      {head + R"("moves": [], "removals": [3]})", "a removal that is not a path of a release"},
  };
  for (const auto& c : cases) {
    core::UpdateJournal journal;
    EXPECT_EQ(core::ParseUpdateJournal(c.text, &journal), c.problem) << c.text;
  }
}

// Zero stands for no known version. A number of the wrong type, a negative one, one too large such
// as 1e300 and broken JSON all end there.
TEST(ReleaseState, ReadsTheVersionOrNothing) {
  EXPECT_EQ(core::ParseReleaseState(core::FormatReleaseState(42)), 42u);
  for (const char* text : {"", "{}", "{\"version\": -1}", "{\"version\": \"3\"}", "[3]", "{\"version\": 3",
                           "{\"version\": 1e300}"}) {
    EXPECT_EQ(core::ParseReleaseState(text), 0u) << text;
  }
}

}  // namespace
