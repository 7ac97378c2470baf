// Loading player modules from bytes: what is accepted, what is refused, and
// what is left after unloading (no file, no class, transparency of the
// runtimes still loaded).
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pe_image.h"
#include "flashkit/fpc.h"
#include "probes.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using namespace flashkit_test;
using Bytes = std::vector<uint8_t>;

const uint16_t kOwnMachine = sizeof(void*) == 8 ? core::kPeMachineAmd64 : core::kPeMachineI386;
const uint16_t kOtherMachine = sizeof(void*) == 8 ? core::kPeMachineI386 : core::kPeMachineAmd64;

HFPC Load(const Bytes& bytes) {
  return FPC_LoadOCXCodeFromMemory(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::string TempFolder() {
  char folder[MAX_PATH + 1];
  ::GetTempPathA(sizeof folder, folder);
  return folder;
}

TEST(LoadFromMemory, LoadsPlayersAndLeavesNothingAfterUnload) {
  const struct {
    const char* probe;
    FlashVersion version;
    BOOL transparent;
  } cases[] = {
      {kProbe, FlashVersion::FromParts(11, 2, 202, 1), TRUE},
      {kProbeOpaque, FlashVersion::FromParts(10, 3, 183, 90), FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    Bytes bytes = ProbeBytes(c.probe);
    ASSERT_FALSE(bytes.empty());
    const HFPC runtime = Load(bytes);
    ASSERT_NE(runtime, nullptr);
    bytes.assign(bytes.size(), 0);  // the kit keeps its own copy

    FlashVersion version;
    EXPECT_TRUE(FPC_GetVersionEx(runtime, &version));
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(FPCIsTransparentAvailable(), c.transparent);
    const ATOM atom = FPC_GetClassAtomA(runtime);
    ASSERT_NE(atom, 0);
    EXPECT_TRUE(ClassRegistered(atom));

    // Loaded from a new file in the temporary folder that nobody may write or delete meanwhile.
    const std::string path = ClassModulePath(atom);
    EXPECT_EQ(path.rfind(TempFolder() + "mvplayer-", 0), 0u) << path;
    EXPECT_EQ(TempCopies(), std::vector<std::string>{path.substr(TempFolder().size())});
    const winlib::UniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);

    EXPECT_TRUE(FPC_UnloadCode(runtime));
    EXPECT_FALSE(testing_support::FileExists(path));
    EXPECT_FALSE(ClassRegistered(atom));
    EXPECT_TRUE(TempCopies().empty());
    EXPECT_FALSE(FPCIsTransparentAvailable());
  }
}

// A process that ends without unloading leaves its copy; the next load
// deletes such leftovers, but not a copy that is still in use.
TEST(LoadFromMemory, DeletesLeftoverCopiesNotInUse) {
  const std::string leftover = TempFolder() + "mvplayer-1-0-0.dll";
  const std::string inUse = TempFolder() + "mvplayer-1-1-0.dll";
  ASSERT_TRUE(testing_support::WriteFileText(leftover, "left over"));
  ASSERT_TRUE(testing_support::WriteFileText(inUse, "in use"));
  winlib::UniqueFileHandle held(
      ::CreateFileA(inUse.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const HFPC runtime = Load(ProbeBytes(kProbe));
  EXPECT_NE(runtime, nullptr);
  EXPECT_FALSE(testing_support::FileExists(leftover));
  EXPECT_TRUE(testing_support::FileExists(inUse));
  held.reset();
  ::DeleteFileA(inUse.c_str());
  if (runtime != nullptr) {
    EXPECT_TRUE(FPC_UnloadCode(runtime));
  }
}

TEST(LoadFromMemory, RefusesWhatIsNoCompleteUndamagedPlayer) {
  const Bytes good = ProbeBytes(kProbe);
  ASSERT_GT(good.size(), 4096u);
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  ASSERT_EQ(core::CheckPeModule(flipped.data(), flipped.size(), kOwnMachine),
            core::PeCheck::kChecksumMismatch);
  const Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  core::PeImageInfo info;
  ASSERT_EQ(core::ReadPeImage(truncated.data(), truncated.size(), &info), core::PeCheck::kTruncated);
  // The same module stated as built for the other machine, with a matching checksum.
  Bytes otherMachine = good;
  ASSERT_EQ(core::ReadPeImage(good.data(), good.size(), &info), core::PeCheck::kOk);
  const size_t machineField = good[0x3C] | good[0x3D] << 8 | good[0x3E] << 16 | good[0x3F] << 24;
  otherMachine[machineField + 4] = static_cast<uint8_t>(kOtherMachine);
  otherMachine[machineField + 5] = static_cast<uint8_t>(kOtherMachine >> 8);
  const uint32_t sum = core::ComputePeChecksum(otherMachine.data(), otherMachine.size(), info.checkSumOffset);
  for (int i = 0; i < 4; ++i) otherMachine[info.checkSumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));

  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"a byte flipped in the middle", flipped},
      {"cut in the middle of a section", truncated},
      {"no bytes", {}},
      {"1 byte", {'M'}},
      {"2 bytes", {'M', 'Z'}},
      {"built for the other machine", otherMachine},
      {"no checksum", UnsummedProbeBytes()},
      {"a DLL that is no player", ProbeBytes(kNotPlayer)},
      {"wrong magic", ProbeBytes(kProbeBadMagic)},
      {"an export missing", ProbeBytes(kProbeNoUnregister)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.bytes), nullptr) << c.name;
    EXPECT_TRUE(TempCopies().empty()) << c.name;
  }
  const uint8_t none = 0;
  EXPECT_EQ(FPC_LoadOCXCodeFromMemory(&none, 0), nullptr);
  EXPECT_FALSE(FPCIsTransparentAvailable());
}

// The kit's copy lies in the user's temporary folder, where any program of
// the user may put a DLL. The DLLs a player imports come from the system
// folder only: one planted in the temporary folder or in the current folder
// is never loaded, and a player that needs it is refused.
TEST(LoadFromMemory, ImportsComeFromTheSystemFolderOnly) {
  const Bytes probe = ProbeBytes(kProbeImportsPlant);
  ASSERT_FALSE(probe.empty());
  {
    // The probe does need the plant: loaded beside it, the old way, it marks.
    testing_support::TempDir beside;
    ASSERT_TRUE(::CopyFileA(PlantPath().c_str(), beside.File(kPlant).c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(ProbePath(kProbeImportsPlant).c_str(), beside.File("probe.dll").c_str(), FALSE));
    const winlib::UniqueModule loaded(
        ::LoadLibraryExA(beside.File("probe.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(testing_support::FileExists(beside.File(kPlant) + ".loaded"));
  }
  ASSERT_EQ(::GetModuleHandleA(kPlant), nullptr);

  for (const bool inCurrentFolder : {false, true}) {
    SCOPED_TRACE(inCurrentFolder ? "planted in the current folder" : "planted in the temporary folder");
    testing_support::TempDir temp, current;
    const std::string plant = (inCurrentFolder ? current : temp).File(kPlant);
    ASSERT_TRUE(::CopyFileA(PlantPath().c_str(), plant.c_str(), FALSE));
    char saved[MAX_PATH] = {};
    ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryA(current.path().c_str()));
    HFPC runtime = nullptr;
    {
      const testing_support::ScopedTempFolder redirected(temp.path());
      runtime = Load(probe);
    }
    ::SetCurrentDirectoryA(saved);

    EXPECT_EQ(runtime, nullptr);
    EXPECT_FALSE(testing_support::FileExists(plant + ".loaded"));
    EXPECT_EQ(::GetModuleHandleA(kPlant), nullptr);
    if (runtime != nullptr) FPC_UnloadCode(runtime);
  }
  EXPECT_TRUE(TempCopies().empty());
}

TEST(LoadFromMemory, TransparencyFollowsTheLatestRuntimeStillLoaded) {
  const HFPC transparent = Load(ProbeBytes(kProbe));
  ASSERT_NE(transparent, nullptr);
  EXPECT_TRUE(FPCIsTransparentAvailable());
  const HFPC opaque = Load(ProbeBytes(kProbeOpaque));
  ASSERT_NE(opaque, nullptr);
  EXPECT_FALSE(FPCIsTransparentAvailable());
  // A second copy of the same bytes is a module instance of its own.
  const HFPC again = Load(ProbeBytes(kProbe));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(FPCIsTransparentAvailable());
  EXPECT_NE(FPC_GetClassAtomA(again), FPC_GetClassAtomA(transparent));
  EXPECT_NE(ClassModulePath(FPC_GetClassAtomA(again)), ClassModulePath(FPC_GetClassAtomA(transparent)));

  EXPECT_TRUE(FPC_UnloadCode(again));
  EXPECT_FALSE(FPCIsTransparentAvailable());
  EXPECT_TRUE(FPC_UnloadCode(opaque));
  EXPECT_TRUE(FPCIsTransparentAvailable());
  EXPECT_TRUE(ClassRegistered(FPC_GetClassAtomA(transparent)));
  EXPECT_TRUE(FPC_UnloadCode(transparent));
  EXPECT_FALSE(FPCIsTransparentAvailable());

  // A handle that is no longer loaded is refused, not used.
  EXPECT_FALSE(FPC_UnloadCode(transparent));
  EXPECT_EQ(FPC_GetClassAtomA(transparent), 0);
  FlashVersion version;
  EXPECT_FALSE(FPC_GetVersionEx(transparent, &version));
  EXPECT_FALSE(FPC_UnloadCode(nullptr));
  EXPECT_EQ(FPC_GetClassAtomA(nullptr), 0);
}

// The system's computation reads the last byte of an odd length as a whole
// word, so the bytes it sees are followed by a zero.
DWORD SystemChecksum(const Bytes& bytes, DWORD* stored) {
  Bytes padded = bytes;
  padded.push_back(0);
  DWORD computed = 0;
  EXPECT_NE(::CheckSumMappedFile(padded.data(), static_cast<DWORD>(bytes.size()), stored, &computed), nullptr);
  return computed;
}

// The build step's checksum and the kit's both agree with the system's.
TEST(PeChecksum, AgreesWithTheSystemsComputation) {
  for (const char* probe : {kProbe, kProbeOpaque, kProbeBadMagic, kProbeNoUnregister, kNotPlayer}) {
    SCOPED_TRACE(probe);
    Bytes bytes = ProbeBytes(probe);
    ASSERT_FALSE(bytes.empty());
    core::PeImageInfo info;
    ASSERT_EQ(core::ReadPeImage(bytes.data(), bytes.size(), &info), core::PeCheck::kOk);
    DWORD stored = 0;
    const DWORD computed = SystemChecksum(bytes, &stored);
    EXPECT_EQ(core::ComputePeChecksum(bytes.data(), bytes.size(), info.checkSumOffset), computed);
    EXPECT_EQ(info.checkSum, stored);
    EXPECT_EQ(stored, computed);
    // Both parities of the length.
    bytes.push_back(0xA5);
    EXPECT_EQ(core::ComputePeChecksum(bytes.data(), bytes.size(), info.checkSumOffset), SystemChecksum(bytes, &stored));
  }
}

TEST(CompareVersions, ZeroOnlyWhenEqual) {
  const FlashVersion a = FlashVersion::FromParts(11, 2, 202, 1);
  const FlashVersion same = FlashVersion::FromParts(11, 2, 202, 1);
  const FlashVersion later = FlashVersion::FromParts(11, 2, 202, 2);
  const FlashVersion major = FlashVersion::FromParts(12, 0, 0, 0);
  EXPECT_EQ(FPC_CompareVersions(&a, &same), 0);
  EXPECT_EQ(FPC_CompareVersions(&a, &later), -1);
  EXPECT_EQ(FPC_CompareVersions(&later, &a), 1);
  EXPECT_EQ(FPC_CompareVersions(&major, &later), 1);
  EXPECT_NE(FPC_CompareVersions(&a, nullptr), 0);
  EXPECT_NE(FPC_CompareVersions(nullptr, &a), 0);
  EXPECT_EQ(FPC_CompareVersions(nullptr, nullptr), 0);
}

}  // namespace
