/*
 * Checks module path and version lookups against the test folder, where launcher.exe must lie
 * beside this program.
 */
#include "app/module_info.h"

#include <gtest/gtest.h>

#include "win_test_support.h"

namespace {

TEST(GetModuleDirPath, FolderOfTheRunningProgramThenTheName) {
  EXPECT_EQ(GetModuleDirPath("config.txt"), testing_support::TestBinDir() + "\\config.txt");
  // An empty name still gets the separator.
  EXPECT_EQ(GetModuleDirPath(""), testing_support::TestBinDir() + "\\");
}

TEST(GetFileVersionString, ProductVersionOrEmpty) {
  const std::string launcher = testing_support::TestBinDir() + "\\launcher.exe";
  EXPECT_EQ(GetFileVersionString(launcher.c_str()), MORVANE_VERSION_TEXT);
  // This test program carries no version resource.
  EXPECT_EQ(GetFileVersionString(), "");
  EXPECT_EQ(GetFileVersionString((testing_support::TestBinDir() + "\\missing.exe").c_str()), "");
  // 3 + 257 = 260 characters, exactly MAX_PATH, so a buffer of that size has no room for the
  // terminating null.
  const std::string tooLong = "C:\\" + std::string(257, 'a');
  ASSERT_EQ(tooLong.size(), 260u);
  EXPECT_EQ(GetFileVersionString(tooLong.c_str()), "");
}

}  // namespace
