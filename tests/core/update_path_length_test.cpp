#include "core/update_path_length.h"

#include <gtest/gtest.h>

#include <string>

namespace {

core::ReleaseManifest ManifestOf(std::initializer_list<std::string> paths) {
  core::ReleaseManifest manifest;
  for (const std::string& path : paths) {
    core::ReleaseFile file;
    file.path = path;
    manifest.files.push_back(file);
  }
  return manifest;
}

// The folder's part of the longest path: "<folder>\morvane-staging\files\",
// and the suffix after the file's path: ".download.validator".
constexpr size_t kStagedFolderPart = 1 + 21 + 1;
constexpr size_t kSuffix = 19;

TEST(LongestUpdatePath, TheStagedFilesTemporaryNameAgainstMaxPath) {
  const std::string longName(160, 'a');  // the longest release path accepted
  const struct {
    const char* name;
    size_t folderLength;
    core::ReleaseManifest manifest;
    size_t length;
    std::string releasePath;
    bool fits;
  } cases[] = {
      {"a short folder", 10, ManifestOf({"game.exe", "data/pack.bin"}), 10 + kStagedFolderPart + 13 + kSuffix,
       "data/pack.bin", true},
      {"the longest path that fits", 57, ManifestOf({"x", longName}), 259, longName, true},
      {"a byte more", 58, ManifestOf({longName, "x"}), 260, longName, false},
      {"a folder of 76 characters", 76, ManifestOf({longName}), 278, longName, false},
      {"no files: the folder itself", 40, ManifestOf({}), 40, "", true},
  };
  for (const auto& c : cases) {
    const std::string folder = "D:\\" + std::string(c.folderLength - 3, 'f');
    const core::UpdatePathLength longest = core::LongestUpdatePath(folder, c.manifest);
    EXPECT_EQ(longest.length, c.length) << c.name;
    EXPECT_EQ(longest.releasePath, c.releasePath) << c.name;
    EXPECT_EQ(longest.Fits(), c.fits) << c.name;
  }
}

}  // namespace
