// Game folders whose names end in a byte 0x5C that is no separator: the
// second byte of a double-byte character of code page 936 (GBK). Wine takes
// the ANSI code page from the locale; the ctest entry command_tests_gbk runs
// these with a zh_CN locale of the build's own, and the main entry leaves
// them out. On a drive of the test's own, as a fault may resolve a path
// elsewhere.
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "command_fixture.h"
#include "core/update_journal.h"
#include "mapped_drive.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;
using testing_support::TempDir;

// "乗": the bytes 0x81 0x5C.
const std::string kTrailSlashName = "\x81\x5C";

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class GbkPaths : public CommandBridgeTest {
 protected:
  void SetUp() override {
    if (::GetACP() != 936)
      GTEST_SKIP() << "the ANSI code page is " << ::GetACP()
                   << ", not 936: Wine needs LC_ALL=zh_CN.UTF-8 and that locale (LOCPATH) for it";
    CommandBridgeTest::SetUp();
    drive_ = std::make_unique<testing_support::MappedDrive>(dir_.path());
    ASSERT_TRUE(drive_->mapped()) << "no drive of its own: nothing may run";
    current_ = std::make_unique<testing_support::CurrentFolder>(Root());
    ASSERT_TRUE(current_->set());
    folder_ = Root() + kTrailSlashName;
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    current_.reset();  // back to the previous folder before the drive goes
    drive_.reset();
    CommandBridgeTest::TearDown();
  }

  // "Q:\", the root of the test's drive.
  std::string Root() const { return drive_->drive() + "\\"; }

  // Delivers the job thread's results until a reply comes.
  Strings RepliesOfJob(const char* command, const std::string& arguments) {
    EXPECT_TRUE(Send(command, arguments.c_str()).empty());
    Strings replies;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (replies.empty() && std::chrono::steady_clock::now() < deadline) {
      theApp.Jobs.Deliver();
      for (const testing_support::MovieCall& call : testing_support::TakeMovieCalls()) replies.push_back(call.text);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return replies;
  }

  TempDir dir_;
  std::unique_ptr<testing_support::MappedDrive> drive_;
  std::unique_ptr<testing_support::CurrentFolder> current_;
  std::string folder_;  // "Q:\乗"
};

// The game folder's path keeps its last character: the state is read from
// the folder itself, with or without a separator after it.
TEST_F(GbkPaths, ReleaseStateReadsTheFolderItself) {
  ASSERT_TRUE(testing_support::WriteFileText(folder_ + "\\" + core::kStateName, core::FormatReleaseState(7)));
  for (const std::string& folder : {folder_, folder_ + "\\"})
    EXPECT_EQ(RepliesOfJob("RELEASE_STATE", folder), Strings{"RELEASE_STATE," + folder + ",7"});
}

// The folder goes, and a folder beside it whose name starts with the same
// character stays.
TEST_F(GbkPaths, DeleteCatalogueRemovesTheFolderAndNothingBesideIt) {
  ASSERT_TRUE(testing_support::WriteFileText(folder_ + "\\save.dat", "x"));
  const std::string beside = folder_ + "x";
  ASSERT_TRUE(::CreateDirectoryA(beside.c_str(), nullptr));
  ASSERT_TRUE(testing_support::WriteFileText(beside + "\\keep.dat", "x"));
  EXPECT_EQ(Replies("DELETE_CATALOGUE", (folder_ + ",*.*").c_str()), Strings{"DELETE_CATALOGUE,1"});
  EXPECT_FALSE(Exists(folder_));
  EXPECT_TRUE(Exists(beside + "\\keep.dat"));
}

}  // namespace
