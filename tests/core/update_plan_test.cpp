/*
 * Checks how an update is planned from the next manifest, the installed one and a check of the
 * files on disk. The helpers build manifests in which one letter stands for one chunk, so equal
 * letters mean equal content. PlanUpdate decides which files to stage, merges equal chunks into
 * one entry with several places, and notes seeds, the spots in installed files where a chunk can
 * be read instead of downloaded. The tests then look chunks up by letter and compare the byte
 * totals.
 */
#include "core/update_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using core::FileChunk;
using core::ReleaseFile;
using core::ReleaseManifest;

// A digest that names the letter: "aaaa...".
std::string Digest(char letter) { return std::string(64, letter); }

// A format 2 file of chunks named by letters, each `size` bytes packed in half.
ReleaseFile File(const std::string& path, const std::string& letters, uint32_t size = 100) {
  ReleaseFile file;
  file.path = path;
  // The file's digest is made of the first letter and the number of letters: "abcb" gives 63 times
  // 'a' and then '4'. Two files with the same first letter and count would therefore look
  // identical, so a new case must differ in one of them.
  file.sha256 = Digest(letters.empty() ? '0' : letters[0]).substr(0, 63) + std::to_string(letters.size() % 10);
  for (char letter : letters) {
    // The size so far is the offset of the new chunk, so it must be read before it grows: "abc"
    // puts its chunks at 0, 100 and 200.
    file.chunks.push_back({file.size, size, Digest(letter), size / 2});
    file.size += size;
  }
  return file;
}

ReleaseManifest Release(std::vector<ReleaseFile> files, int format = core::kChunkedManifestFormat) {
  ReleaseManifest manifest;
  manifest.format = format;
  manifest.version = 1;
  manifest.files = std::move(files);
  return manifest;
}

// Returns null when the plan has no such chunk. The pointer leads into the plan and is valid only
// as long as that plan is unchanged.
const core::PlannedChunk* Find(const core::UpdatePlan& plan, char letter) {
  for (const core::PlannedChunk& chunk : plan.chunks) {
    if (chunk.sha256 == Digest(letter)) return &chunk;
  }
  return nullptr;
}

// A set, so the tests do not fix the order of the staged files. The plan holds pointers, so the
// files they lead to must still exist here.
std::set<std::string> StagedPaths(const core::UpdatePlan& plan) {
  std::set<std::string> paths;
  for (const ReleaseFile* file : plan.files) paths.insert(file->path);
  return paths;
}

const core::InstalledFileCheck kAllPresent = [](const ReleaseFile&) { return true; };

TEST(UpdatePlan, FirstInstallStagesEveryFileAndFetchesEachChunkOnce) {
  // "b" twice in one file and once in another: one download, three places.
  const ReleaseManifest next = Release({File("pack.bin", "abcb"), File("data/x.bin", "bd"), File("empty", "")});
  const core::UpdatePlan plan = core::PlanUpdate(next, nullptr, kAllPresent);
  EXPECT_EQ(StagedPaths(plan), (std::set<std::string>{"pack.bin", "data/x.bin", "empty"}));
  ASSERT_EQ(plan.chunks.size(), 4u);
  const core::PlannedChunk* b = Find(plan, 'b');
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->places.size(), 3u);
  // A place names its file by its index in plan.files, not by a path.
  EXPECT_EQ(plan.files[b->places[0].file]->path, "pack.bin");
  EXPECT_EQ(b->places[0].offset, 100u);
  EXPECT_EQ(b->places[1].offset, 300u);
  EXPECT_EQ(plan.files[b->places[2].file]->path, "data/x.bin");
  EXPECT_EQ(b->places[2].offset, 0u);
  // Written bytes count every place, (4 + 2) * 100, while downloaded bytes count each distinct
  // chunk once at its packed size of 50.
  EXPECT_EQ(plan.writeBytes, 600u);
  EXPECT_EQ(plan.downloadBytes, 4u * 50);
}

TEST(UpdatePlan, KeepsUnchangedFilesAndSeedsChunksFromInstalledOnes) {
  const ReleaseManifest installed = Release({File("pack.bin", "abcd"), File("same.txt", "s"), File("gone.txt", "g")});
  // "x" inserted near the start of the pack: only it is downloaded.
  ReleaseManifest next = Release({File("pack.bin", "axbcd"), File("same.txt", "s"), File("new.txt", "g")});
  const core::UpdatePlan plan = core::PlanUpdate(next, &installed, kAllPresent);
  EXPECT_EQ(StagedPaths(plan), (std::set<std::string>{"pack.bin", "new.txt"}));
  EXPECT_EQ(plan.downloadBytes, 50u);
  ASSERT_NE(Find(plan, 'x'), nullptr);
  EXPECT_TRUE(Find(plan, 'x')->seeds.empty());
  const core::PlannedChunk* c = Find(plan, 'c');
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->seeds.size(), 1u);
  EXPECT_EQ(c->seeds[0].path, "pack.bin");
  // The seed offset is where "c" lies in the old "abcd", the place offset where it goes in the new
  // "axbcd": 200 moves to 300 because "x" comes before it.
  EXPECT_EQ(c->seeds[0].offset, 200u);
  EXPECT_EQ(c->places[0].offset, 300u);
  // A file the new release renames is read from its old name.
  ASSERT_NE(Find(plan, 'g'), nullptr);
  EXPECT_EQ(Find(plan, 'g')->seeds[0].path, "gone.txt");
}

TEST(UpdatePlan, WhatTheDiskOrTheManifestsDoNotBackUpIsFetched) {
  const struct {
    const char* name;
    ReleaseManifest installed;
    core::InstalledFileCheck isPresent;
    std::set<std::string> staged;
    // Sums the packed chunks without a seed, 50 bytes each. In the first case "c" is new and "s"
    // lost its file, so 100; in the last each chunk has a seed, so 0 although both files are
    // staged.
    uint64_t downloadBytes;
  } cases[] = {
      {"installed file missing or of another size",
       Release({File("pack.bin", "ab"), File("same.txt", "s")}),
       [](const ReleaseFile& file) { return file.path != "same.txt"; },
       {"pack.bin", "same.txt"},
       100},
      {"format 1 keeps whole files only",
       Release({File("pack.bin", "ab"), File("same.txt", "s")}, core::kManifestFormat),
       kAllPresent,
       {"pack.bin"},
       150},
      {"one digest with another size is no seed",
       Release({File("pack.bin", "ab", 99), File("same.txt", "s")}),
       kAllPresent,
       {"pack.bin"},
       150},
      {"a file whose name changed case is staged again",
       Release({File("PACK.bin", "abc"), File("Same.txt", "s")}),
       kAllPresent,
       {"pack.bin", "same.txt"},
       0},
  };
  for (const auto& test : cases) {
    ReleaseManifest installed = test.installed;
    // Format 1 files have no chunk lists.
    if (installed.format == core::kManifestFormat) {
      // Without chunk lists an old file can be kept whole by its digest but offers no seeds, so
      // "a", "b" and "c" are all downloaded: 150 bytes.
      for (ReleaseFile& file : installed.files) file.chunks.clear();
    }
    const ReleaseManifest next = Release({File("pack.bin", "abc"), File("same.txt", "s")});
    const core::UpdatePlan plan = core::PlanUpdate(next, &installed, test.isPresent);
    EXPECT_EQ(StagedPaths(plan), test.staged) << test.name;
    EXPECT_EQ(plan.downloadBytes, test.downloadBytes) << test.name;
  }
}

}  // namespace
