#include "core/root_path.h"

#include <gtest/gtest.h>

namespace {

TEST(IsRootPath, RootsOfDrivesSharesAndDevicesButNoFolderBelowThem) {
  const struct {
    const char* path;
    bool root;
  } cases[] = {
      // Nothing, a bare drive, a drive's root, the current drive's root.
      {"", true},
      {"C:", true},
      {"c:", true},
      {"C:\\", true},
      {"C:/", true},
      {"C:\\\\", true},
      {"\\", true},
      {"/", true},
      // Steps that stay at or climb back to the root.
      {"C:\\.", true},
      {"C:\\..", true},
      {"C:\\Windows\\..", true},
      {"C:\\a\\b\\..\\..", true},
      {"\\..\\..", true},
      {"C:\\...", true},
      {"C:\\ . \\", true},
      // Shares and servers.
      {"\\\\server\\share", true},
      {"\\\\server\\share\\", true},
      {"//server/share", true},
      {"\\\\server", true},
      {"\\\\", true},
      {"\\\\server\\share\\dir\\..", true},
      // Device paths: drives and shares as above, everything else refused.
      {"\\\\?\\C:\\", true},
      {"\\\\?\\C:", true},
      {"\\\\.\\C:", true},
      {"\\??\\C:\\", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\?\\unc\\server\\share\\", true},
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Users", true},
      // Folders below a root.
      {"C:\\Games", false},
      {"C:/Games/", false},
      {"C:\\..\\Games", false},
      {"C:\\Games\\Morvane\\..", false},
      {"\\Games", false},
      {"\\\\server\\share\\dir", false},
      {"\\\\?\\C:\\Games", false},
      {"\\\\?\\UNC\\server\\share\\dir", false},
      {"C:\\.hidden", false},
      // Relative: their resolved form decides.
      {"Games", false},
      {".", false},
      {"..", false},
      {"C:Games", false},
      {"C:.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::IsRootPath(c.path), c.root) << '"' << c.path << '"';
}

}  // namespace
