// The installed player, registered under HKEY_CURRENT_USER\Software\Morvane\MoviePlayer
// by the tests themselves; whatever they write is removed again.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flashkit/fpc.h"
#include "player_registration.h"
#include "probes.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using namespace flashkit_test;

constexpr const char* kPlayerKey = "Software\\Morvane\\MoviePlayer";

// The real registry is used here, so each test starts only where neither hive holds a player.
// registration_ stays empty on a skipped test, and Register and Remove may be used only after
// SetUp has filled it.
class InstalledPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testing_support::PlayerRegistration;
    // Both hives are asked before anything is written. GTEST_SKIP returns from SetUp at once, and
    // the test body is then not run.
    if (PlayerRegistration::ExistsIn(HKEY_CURRENT_USER) || PlayerRegistration::ExistsIn(HKEY_LOCAL_MACHINE)) {
      GTEST_SKIP() << "a player is registered on this machine already";
    }
    registration_.emplace();
  }

  // Replaces the registration: values left out are not written.
  void Register(std::optional<std::string> version, std::optional<std::string> path) {
    // A fatal assertion ends only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(registration_->Register(version, path));
  }

  std::optional<testing_support::PlayerRegistration> registration_;
};

TEST_F(InstalledPlayerTest, AnswersFromTheRegistration) {
  const std::string player = ProbePath(kProbe);
  testing_support::TempDir folder;
  // The folder lives until the test ends, so this path stays good for the table row that registers
  // it.
  const std::string unsummed = folder.File("unsummed.dll");
  const std::vector<uint8_t> unsummedBytes = UnsummedProbeBytes();
  ASSERT_TRUE(testing_support::WriteFileText(unsummed, std::string(unsummedBytes.begin(), unsummedBytes.end())));
  const FlashVersion v11 = FlashVersion::FromParts(11, 2, 202, 1);
  const struct {
    const char* name;
    bool registered;
    // An empty optional leaves the value out: "empty key" has a key without values, while "nothing
    // registered" has no key.
    std::optional<std::string> version, path;
    BOOL hasVersion;
    // Installed asks for less than loading does: a file without a checksum and a DLL that is no
    // player both count as installed, yet FPC_LoadRegisteredOCX refuses them.
    BOOL installed;
    bool loads;
  } cases[] = {
      {"nothing registered", false, {}, {}, FALSE, FALSE, false},
      {"empty key", true, {}, {}, FALSE, FALSE, false},
      {"Version only", true, "11.2.202.1", {}, TRUE, FALSE, false},
      {"malformed Version", true, "11.2.202", player, FALSE, FALSE, false},
      {"Version with a space", true, "11.2.202.1 ", player, FALSE, FALSE, false},
      {"Path to a missing file", true, "11.2.202.1", ProbePath("missing.dll"), TRUE, FALSE, false},
      {"Path to a folder", true, "11.2.202.1", ProbePath(""), TRUE, FALSE, false},
      {"relative Path", true, "11.2.202.1", std::string("flashkit\\") + kProbe, TRUE, FALSE, false},
      {"player without checksum", true, "11.2.202.1", unsummed, TRUE, TRUE, false},
      {"DLL that is no player", true, "11.2.202.1", ProbePath(kNotPlayer), TRUE, TRUE, false},
      {"well-formed", true, "11.2.202.1", player, TRUE, TRUE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered) {
      Register(c.version, c.path);
    } else {
      registration_->Remove();
    }
    FlashVersion version;
    EXPECT_EQ(GetInstalledFlashVersionEx(&version), c.hasVersion);
    // The output is compared only where the call reports a version.
    if (c.hasVersion) {
      EXPECT_EQ(version, v11);
    }
    EXPECT_EQ(FPCIsFlashInstalled(), c.installed);
    const HFPC runtime = FPC_LoadRegisteredOCX();
    EXPECT_EQ(runtime != nullptr, c.loads);
    // A refused row has no runtime to ask or to unload.
    if (runtime == nullptr) continue;
    // The module's own version, from its information block.
    EXPECT_TRUE(FPC_GetVersionEx(runtime, &version));
    EXPECT_EQ(version, v11);
    EXPECT_TRUE(FPCIsTransparentAvailable());
    // Loaded in place, and held against writers while loaded.
    const ATOM atom = FPC_GetClassAtomA(runtime);
    // Windows paths ignore case, hence lstrcmpiA. Equality with the registered path shows that no
    // temporary copy was loaded.
    EXPECT_EQ(::lstrcmpiA(ClassModulePath(atom).c_str(), player.c_str()), 0);
    const winlib::UniqueFileHandle writer(::CreateFileA(player.c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                        nullptr));
    EXPECT_FALSE(writer);
    EXPECT_TRUE(FPC_UnloadCode(runtime));
    // The atom was fetched before unloading, as a runtime that is gone no longer gives one.
    EXPECT_FALSE(ClassRegistered(atom));
    EXPECT_TRUE(::GetFileAttributesA(player.c_str()) != INVALID_FILE_ATTRIBUTES) << "the installed file stays";
  }
  // The last row's complete registration is still in place, so FALSE comes from the null pointer
  // alone.
  EXPECT_FALSE(GetInstalledFlashVersionEx(nullptr));
}

TEST_F(InstalledPlayerTest, VersionOfAnotherTypeIsNoVersion) {
  // Path names a real player, so the type of Version alone decides the answers below.
  Register({}, ProbePath(kProbe));
  HKEY opened = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, kPlayerKey, 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
  const winlib::UniqueRegKey key(opened);
  const DWORD number = 11;
  ASSERT_EQ(::RegSetValueExA(key.get(), "Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  FlashVersion version;
  EXPECT_FALSE(GetInstalledFlashVersionEx(&version));
  EXPECT_FALSE(FPCIsFlashInstalled());
}

// The launcher's blacklist walk: the first listed version equal to the installed one.
TEST_F(InstalledPlayerTest, BlacklistWalkFindsTheInstalledVersion) {
  Register("11.2.202.1", ProbePath(kProbe));
  FlashVersion installed;
  ASSERT_TRUE(GetInstalledFlashVersionEx(&installed));
  // Gives the index of the first equal entry, or -1; the order of versions plays no part.
  const auto firstListed = [&](const std::vector<FlashVersion>& list) -> int {
    for (size_t i = 0; i < list.size(); ++i) {
      if (FPC_CompareVersions(&installed, &list[i]) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  const auto v = FlashVersion::FromParts;
  // Entries 1 and 2 both match, and the lower index wins.
  EXPECT_EQ(firstListed({v(10, 3, 183, 90), v(11, 2, 202, 1), v(11, 2, 202, 1)}), 1);
  // Near misses: the last part one higher, the same numbers moved one place, and the first three
  // parts reversed.
  EXPECT_EQ(firstListed({v(11, 2, 202, 2), v(1, 11, 2, 202), v(202, 2, 11, 1)}), -1);
  EXPECT_EQ(firstListed({}), -1);
}

}  // namespace
