// The launcher with its player: the movie's window in both variants, movies
// reaching the command bridge and back, and dragging the window.
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/log.h"
#include "launcher_process.h"
#include "player_registration.h"
#include "winlib/handle.h"

namespace {

using testing_support::ChildProcess;
using testing_support::FileUrl;
using testing_support::kPlayerVersion;
using testing_support::kSingleInstanceLines;
using testing_support::LauncherProcess;
using testing_support::LoggedBy;
using testing_support::ProcessResult;
using testing_support::PumpMessages;
using testing_support::PumpUntil;
using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::TestBinDir;
using testing_support::WriteFileText;

constexpr char kProbeCaption[] = "Morvane player window probe";
// Probe player modules of the kit's tests: a transparent one of version
// 11.2.202.1 and one of 10.3.183.90 that cannot play transparently.
constexpr char kProbe[] = "probe_player.dll";
constexpr char kOpaqueProbe[] = "probe_player_opaque.dll";
// A probe that imports kPlant, a DLL that marks its loading with the file
// "<its path>.loaded"; the plant is built in a folder of its own.
constexpr char kProbeImportsPlant[] = "probe_player_imports_plant.dll";
constexpr char kPlant[] = "morvane_plant.dll";
constexpr char kProbeVersion[] = "11.2.202.1";

std::string ProbePath(const char* name) { return TestBinDir() + "\\flashkit\\" + name; }

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
  return TRUE;
}

// Damages the built-in runtime of a copy of the launcher: one byte in its
// place. (Wine cannot take a resource out of a program.)
bool DamageBuiltInRuntime(const std::string& exe) {
  std::vector<WORD> languages;
  {
    const winlib::UniqueModule module(::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return false;
    ::EnumResourceLanguagesA(module.get(), "bin", MAKEINTRESOURCEA(134), CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
  }
  if (languages.empty()) return false;
  // EndUpdateResource closes the update, whether it writes or discards.
  HANDLE update = ::BeginUpdateResourceA(exe.c_str(), FALSE);
  if (!update) return false;
  char damaged[] = "M";
  for (WORD language : languages) ::UpdateResourceA(update, "bin", MAKEINTRESOURCEA(134), language, damaged, 1);
  return ::EndUpdateResourceA(update, FALSE) != 0;
}

DWORD BuiltInRuntimeSize(const std::string& exe) {
  const winlib::UniqueModule module(::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return 0;
  HRSRC resource = ::FindResourceA(module.get(), MAKEINTRESOURCEA(134), "bin");
  return resource ? ::SizeofResource(module.get(), resource) : 0;
}

std::string MovieSource(const char* name) { return TestBinDir() + "\\movies\\" + name; }

void SendMouse(DWORD flags) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  ::SendInput(1, &input, sizeof input);
}

// Presses the left button at a screen point, moves by dx and releases, as a
// user's hand would, through the system's input queue.
void DragBy(POINT from, int dx) {
  ::SetCursorPos(from.x, from.y);
  PumpMessages(50);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  PumpMessages(50);
  for (int step = 1; step <= dx; ++step) {
    ::SetCursorPos(from.x + step, from.y);
    SendMouse(MOUSEEVENTF_MOVE);
    PumpMessages(10);
  }
  SendMouse(MOUSEEVENTF_LEFTUP);
  PumpMessages(100);
}

enum class Ocx { kNone, kProbeFile, kOpaqueProbeFile, kDamagedProbeFile, kOneByte, kTwoBytes };

struct SourceCase {
  const char* name;
  int mode;
  Ocx ocx;
  const char* installedModule;  // registered as installed when set
  const char* blacklist;
  bool builtInDamaged;
  std::vector<std::string> lines;  // logged after the single-instance check
};

const std::string kNotInstalled = "Installed Flash Player Version: FlashPlayer is not installed!";
const std::string kInstalled = std::string("Installed Flash Player Version: ") + kProbeVersion;
const std::string kUsingBuiltIn = std::string("GetUsingFlashVersion: ") + kPlayerVersion;
const std::string kUsingProbe = std::string("GetUsingFlashVersion: ") + kProbeVersion;

class RuntimeSources : public LauncherProcess {
 protected:
  void Place(const SourceCase& c) {
    const std::string ocx = dir_.File("flash.ocx");
    ::DeleteFileA(ocx.c_str());
    std::string probe = ReadFileText(ProbePath(kProbe));
    switch (c.ocx) {
      case Ocx::kNone:
        break;
      case Ocx::kProbeFile:
        ASSERT_TRUE(WriteFileText(ocx, probe));
        break;
      case Ocx::kOpaqueProbeFile:
        ASSERT_TRUE(WriteFileText(ocx, ReadFileText(ProbePath(kOpaqueProbe))));
        break;
      case Ocx::kDamagedProbeFile:
        probe[probe.size() / 2] = static_cast<char>(probe[probe.size() / 2] ^ 0x5A);
        ASSERT_TRUE(WriteFileText(ocx, probe));
        break;
      case Ocx::kOneByte:
        ASSERT_TRUE(WriteFileText(ocx, "M"));
        break;
      case Ocx::kTwoBytes:
        ASSERT_TRUE(WriteFileText(ocx, "MZ"));
        break;
    }
    std::string config = R"({"LauncherType": 5, "FlashMode": )" + std::to_string(c.mode);
    if (c.blacklist) config += std::string(R"(, "VersionBlacklist": ")") + c.blacklist + "\"";
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), config + "}"));
    ASSERT_TRUE(PlaceLauncher(dir_.path()));
    if (c.builtInDamaged) {
      ASSERT_TRUE(DamageBuiltInRuntime(dir_.File("launcher.exe")));
    }
    ASSERT_EQ(BuiltInRuntimeSize(dir_.File("launcher.exe")) == 1, c.builtInDamaged);
  }

  // Starts the launcher as the QQ Game Hall would (only PID: no identity, no
  // report) with this configuration; it must end by itself with exit code 0.
  DWORD RunHallStart(const std::string& config) {
    EXPECT_TRUE(WriteFileText(dir_.File("config.txt"), config));
    const ProcessResult run = Launch("PID=7");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    return run.processId;
  }

  // The lines after the single-instance check, before "Exit Instance".
  std::vector<std::string> RuntimeLinesOf(DWORD processId) {
    auto messages = LoggedBy(processId);
    const auto check = std::find(messages.begin(), messages.end(), kSingleInstanceLines.back());
    if (check == messages.end() || messages.back() != "Exit Instance") return messages;
    return {check + 1, messages.end() - 1};
  }
};

TEST_F(RuntimeSources, ModesFallBackInTheirOrder) {
  const SourceCase cases[] = {
      {"file beside the launcher", 0, Ocx::kProbeFile, nullptr, nullptr, false, {kNotInstalled, kUsingProbe}},
      {"no file: the built-in copy", 0, Ocx::kNone, nullptr, nullptr, false,
       {kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"damaged file", 1, Ocx::kDamagedProbeFile, nullptr, nullptr, false,
       {kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"file of one byte", 1, Ocx::kOneByte, nullptr, nullptr, false,
       {kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"file of two bytes", 1, Ocx::kTwoBytes, nullptr, nullptr, false,
       {kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"resource first", 2, Ocx::kProbeFile, nullptr, nullptr, false,
       {kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"damaged resource", 2, Ocx::kProbeFile, nullptr, nullptr, true,
       {kNotInstalled, "InitFlashInBox_Resource: False", kUsingProbe}},
      {"installed first", 3, Ocx::kOpaqueProbeFile, kProbe, "9.0.0.1", false,
       {kInstalled, "InitFlashInBox_Installed: True", kUsingProbe}},
      {"installed but blacklisted: the file", 3, Ocx::kOpaqueProbeFile, kProbe, "9.0.0.1|11.2.202.1", false,
       {kInstalled, "InitFlashInBox_Installed: InstallIssueFlash, 11.2.202.1",
        "GetUsingFlashVersion: 10.3.183.90", "Flash transparent is not available"}},
      {"installed but blacklisted: the built-in copy", 3, Ocx::kNone, kProbe, "11.2.202.1", false,
       {kInstalled, "InitFlashInBox_Installed: InstallIssueFlash, 11.2.202.1",
        "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"registered module missing", 3, Ocx::kNone, "no such player.dll", nullptr, false,
       {kInstalled, "InitFlashInBox_Installed: No Installed", "InitFlashInBox_Resource: True", kUsingBuiltIn}},
      {"nothing loads", 0, Ocx::kDamagedProbeFile, nullptr, nullptr, true,
       {kNotInstalled, "InitFlashInBox_Resource: False", "InitFlashInBox_Installed: No Installed",
        "Init FINBOX Failed: Auto"}},
      {"nothing loads, installed first", 3, Ocx::kOneByte, nullptr, nullptr, true,
       {kNotInstalled, "InitFlashInBox_Installed: No Installed", "InitFlashInBox_Resource: False",
        "Init FINBOX Failed: Installed"}},
  };
  for (const SourceCase& c : cases) {
    testing_support::PlayerRegistration installed;
    if (c.installedModule) {
      ASSERT_TRUE(installed.Register(kProbeVersion, ProbePath(c.installedModule)));
    }
    Place(c);
    ::DeleteFileA(DocumentsLogPath().c_str());
    const ProcessResult run = Launch();
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    EXPECT_EQ(RuntimeLinesOf(run.processId), c.lines) << c.name;
  }
}

// The kit runs a player from a copy in the user's temporary folder. Here
// "flash.ocx" is a player that imports a DLL no system folder holds: planted
// in the temporary folder or in the folder the launcher starts from, that DLL
// is never loaded; the player is refused and the built-in copy is used.
TEST_F(RuntimeSources, APlayersImportsComeFromTheSystemFolderOnly) {
  ASSERT_TRUE(::CopyFileA(ProbePath(kProbeImportsPlant).c_str(), dir_.File("flash.ocx").c_str(), FALSE));
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), R"({"LauncherType": 5, "FlashMode": 1})"));
  for (const bool inCurrentFolder : {false, true}) {
    SCOPED_TRACE(inCurrentFolder ? "planted in the current folder" : "planted in the temporary folder");
    TempDir temp, current;
    const std::string plant = (inCurrentFolder ? current : temp).File(kPlant);
    ASSERT_TRUE(::CopyFileA((TestBinDir() + "\\plant\\" + kPlant).c_str(), plant.c_str(), FALSE));
    ::DeleteFileA(DocumentsLogPath().c_str());
    const testing_support::ScopedTempFolder redirected(temp.path());
    const ProcessResult run = Launch("", current.path());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(RuntimeLinesOf(run.processId),
              (std::vector<std::string>{kNotInstalled, "InitFlashInBox_Resource: True", kUsingBuiltIn}));
    EXPECT_FALSE(testing_support::FileExists(plant + ".loaded"));
  }
}

TEST_F(RuntimeSources, WithoutARuntimeTheLauncherEndsInOrder) {
  ASSERT_TRUE(DamageBuiltInRuntime(dir_.File("launcher.exe")));
  const auto lines = RuntimeLinesOf(RunHallStart(R"({"LauncherType": 1, "FlashMode": 2})"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{kNotInstalled, "InitFlashInBox_Resource: False",
                                      "InitFlashInBox_Installed: No Installed", "Init FINBOX Failed: Resource"}));
  EXPECT_EQ(lines.back(), "No player window, the launcher ends");
}

// A runtime whose control is gone as soon as it is made: the launcher cannot
// hook it, and without a hooked window nothing could end the launcher. It
// takes the exit it takes without a window.
TEST_F(RuntimeSources, AControlGoneBeforeItIsHookedEndsTheLauncherInOrder) {
  ASSERT_TRUE(::CopyFileA(ProbePath("probe_player_vanishing.dll").c_str(), dir_.File("flash.ocx").c_str(), FALSE));
  const DWORD processId = RunHallStart(R"({"LauncherType": 1, "FlashMode": 0})");
  const auto lines = RuntimeLinesOf(processId);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("CreatePlayerWindow: SubclassWindow failed: ", 0), 0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "No player window, the launcher ends");
  EXPECT_EQ(LoggedBy(processId).back(), "Exit Instance");
}

// The launcher with the test movies beside it.
class MovieWindow : public LauncherProcess {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    for (const char* movie : {"first.js", "second.js"})
      ASSERT_TRUE(::CopyFileA(MovieSource(movie).c_str(), dir_.File(movie).c_str(), FALSE));
  }

  bool Logged(DWORD processId, const std::string& message) {
    const auto messages = LoggedBy(processId);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  // The configuration of a hall start with the first movie and the given
  // runtime mode; the window is bordered or layered.
  std::string MovieConfig(int flashMode, bool border) {
    return std::string(R"({"LauncherType": 1, "LauncherCaption": ")") + kProbeCaption + R"(", "SwfUrl": ")" +
           FileUrl(dir_.File("first.js")) + R"(", "ShowBorder": )" + (border ? "true" : "false") +
           R"(, "LauncherSize": {"Width": 320, "Height": 200}, "FlashMode": )" + std::to_string(flashMode) + "}";
  }

  // Waits until the launcher, started as the hall does (only PID: no
  // identity, no report), shows its window and plays the second movie.
  void StartPlaying(ChildProcess& launcher, HWND* window) {
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(PumpUntil([&] { return (*window = ::FindWindowA(nullptr, kProbeCaption)) != nullptr; }, 15000));
    ASSERT_TRUE(PumpUntil([&] { return Logged(launcher.id(), "FlashLog: second movie playing"); }, 15000))
        << ReadFileText(DocumentsLogPath());
  }

  // Closing the window ends the launcher through its exit sequence.
  void CloseAndWait(ChildProcess& launcher, HWND window) {
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    const ProcessResult run = launcher.Wait(15000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(LoggedBy(launcher.id()).back(), "Exit Instance");
  }
};

// A "flash.ocx" far larger than any player module (4 GiB less a byte, the
// largest the file source ever took; sparse, so it takes no disk) is not
// read into memory: the launcher goes on to the next source.
TEST_F(MovieWindow, AHugeRuntimeFileIsPassedOver) {
  {
    const winlib::UniqueFileHandle ocx(::CreateFileA(dir_.File("flash.ocx").c_str(), GENERIC_WRITE, 0, nullptr,
                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(ocx);
    DWORD returned = 0;
    ::DeviceIoControl(ocx.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = 0xFFFFFFFFll;
    ASSERT_TRUE(::SetFilePointerEx(ocx.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(ocx.get()));
  }
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), MovieConfig(1, true)));
  const std::string exe = dir_.File("launcher.exe");
  ChildProcess launcher(exe, "\"" + exe + "\" PID=7", dir_.path());
  HWND window = nullptr;
  StartPlaying(launcher, &window);
  EXPECT_TRUE(Logged(launcher.id(), "InitFlashInBox_Resource: True"));
  EXPECT_TRUE(Logged(launcher.id(), std::string("GetUsingFlashVersion: ") + kPlayerVersion));

  const winlib::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, launcher.id()));
  ASSERT_TRUE(process);
  PROCESS_MEMORY_COUNTERS memory = {};
  ASSERT_TRUE(::GetProcessMemoryInfo(process.get(), &memory, sizeof memory));
  EXPECT_LT(memory.PeakWorkingSetSize, 512u * 1024 * 1024);
  CloseAndWait(launcher, window);
}

class PlayerWindow : public MovieWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerWindow, MoviesServeCommandsAndTheWindowDrags) {
  const bool border = GetParam();
  const std::string swfUrl = FileUrl(dir_.File("first.js"));
  ASSERT_TRUE(WriteFileText(dir_.File("config.txt"), MovieConfig(2, border)));
  const std::string exe = dir_.File("launcher.exe");
  // Only PID: accepted as a hall start, with no identity and no report.
  ChildProcess launcher(exe, "\"" + exe + "\" PID=7", dir_.path());
  ASSERT_TRUE(launcher.started());
  const DWORD pid = launcher.id();

  HWND window = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (window = ::FindWindowA(nullptr, kProbeCaption)) != nullptr; }, 15000));
  EXPECT_EQ((::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, !border);

  // The first movie's command reached the dispatcher, the reply reached the
  // movie's function, and the movie's next command came back.
  const std::string reply = "FlashLog: first movie got GET_CURRENT_PROCESS_ID;" + std::to_string(pid);
  ASSERT_TRUE(PumpUntil([&] { return Logged(pid, reply); }, 15000)) << ReadFileText(DocumentsLogPath());
  ASSERT_TRUE(PumpUntil([&] { return Logged(pid, "FlashLog: second movie playing"); }, 15000));

  // The first address got the launch tick; a file is not given the seconds.
  const auto messages = LoggedBy(pid);
  const auto load = std::find_if(messages.begin(), messages.end(),
                                 [](const std::string& m) { return m.rfind("*Load SwfUrl: ", 0) == 0; });
  ASSERT_NE(load, messages.end());
  EXPECT_EQ(load->substr(0, load->rfind('=') + 1), "*Load SwfUrl: " + swfUrl + "?kvrnd=");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("*Load SwfUrl: ", 0) == 0; }),
            1);

  RECT before;
  ASSERT_TRUE(::GetWindowRect(window, &before));
  DragBy({(before.left + before.right) / 2, (before.top + before.bottom) / 2}, 10);
  RECT after;
  ASSERT_TRUE(PumpUntil([&] { return ::GetWindowRect(window, &after) && after.left != before.left; }, 3000));
  EXPECT_EQ(after.left, before.left + 10);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right - after.left, before.right - before.left);

  // A drag whose capture is taken away (as when a dialog comes up, which
  // sends WM_CANCELMODE) ends there. Moved back 8 pixels with the button
  // still held, the window stays; the next drag by 10 moves it by 10 from
  // there. Had it gone on following, it would end 8 pixels short.
  const RECT held = after;
  const POINT press = {(held.left + held.right) / 2, (held.top + held.bottom) / 2};
  ::SetCursorPos(press.x, press.y);
  PumpMessages(50);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  PumpMessages(50);
  for (int step = 1; step <= 5; ++step) {
    ::SetCursorPos(press.x + step, press.y);
    SendMouse(MOUSEEVENTF_MOVE);
    PumpMessages(10);
  }
  ASSERT_TRUE(PumpUntil([&] { return ::GetWindowRect(window, &after) && after.left == held.left + 5; }, 3000));
  ::SendMessageA(window, WM_CANCELMODE, 0, 0);
  for (int step = 1; step <= 8; ++step) {
    ::SetCursorPos(press.x + 5 - step, press.y);
    SendMouse(MOUSEEVENTF_MOVE);
    PumpMessages(10);
  }
  SendMouse(MOUSEEVENTF_LEFTUP);
  PumpMessages(100);
  DragBy({press.x - 3, press.y}, 10);
  EXPECT_TRUE(PumpUntil([&] { return ::GetWindowRect(window, &after) && after.left == held.left + 15; }, 3000))
      << after.left - held.left;
  EXPECT_EQ(after.top, held.top);

  CloseAndWait(launcher, window);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, PlayerWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& variant) {
                           return variant.param ? std::string("Bordered") : std::string("Layered");
                         });

}  // namespace
