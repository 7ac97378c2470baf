// The held module file: between the kit's checks and the loader, nobody may
// write the file; a temporary copy is gone once released.
#include "flashkit/module_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

// The open shares reading, writing and deleting, so for an existing file a refusal comes from how
// others hold it. It is also false for a missing file. The handle closes on return, so asking
// leaves nothing held.
bool CanOpenForWriting(const std::string& path) {
  const winlib::UniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(writer);
}

TEST(ModuleFile, TempCopyIsHeldAgainstWritersAndDeletedOnRelease) {
  // The zero byte in the middle would cut a C string short, so both sides are compared by length
  // as well.
  const std::vector<uint8_t> bytes = {'M', 'Z', 1, 2, 3, 0, 255};
  std::string path;
  {
    flashkit::CModuleFile file;
    ASSERT_TRUE(file.WriteTempCopy(bytes.data(), bytes.size()));
    // Kept outside the block, because the path is needed after file has been destroyed.
    path = file.Path();
    EXPECT_EQ(testing_support::ReadFileText(path), std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(CanOpenForWriting(path));
    // Deleting fails as long as an open handle does not share deletion.
    EXPECT_FALSE(::DeleteFileA(path.c_str()));
  }
  EXPECT_FALSE(testing_support::FileExists(path));
}

TEST(ModuleFile, ExistingFileIsHeldAndKept) {
  testing_support::TempDir folder;
  const std::string path = folder.File("player.dll");
  ASSERT_TRUE(testing_support::WriteFileText(path, "player bytes"));
  {
    flashkit::CModuleFile file;
    std::vector<uint8_t> content;
    ASSERT_TRUE(file.OpenExisting(path, &content));
    EXPECT_EQ(std::string(content.begin(), content.end()), "player bytes");
    EXPECT_FALSE(CanOpenForWriting(path));
  }
  // Leaving the block ended the hold; the same open was refused inside it.
  EXPECT_TRUE(CanOpenForWriting(path));
  EXPECT_TRUE(testing_support::FileExists(path));
}

TEST(ModuleFile, FileOpenForWritingElsewhereIsRefused) {
  testing_support::TempDir folder;
  const std::string path = folder.File("player.dll");
  ASSERT_TRUE(testing_support::WriteFileText(path, "player bytes"));
  // This writer shares reading and writing, so a reader that shared writing too would get in. The
  // refusal below shows that OpenExisting does not tolerate a writer already there.
  const winlib::UniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  flashkit::CModuleFile file;
  std::vector<uint8_t> content;
  EXPECT_FALSE(file.OpenExisting(path, &content));
}

}  // namespace
