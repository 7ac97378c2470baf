// Window and process commands through the real dispatcher, with real child
// processes and real windows; the commands that end the launcher run in a
// probe process. The QQ Game Hall channel against a stand-in library that
// records what it receives and calls the launcher's handler on request.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "app/log.h"
#include "channels/qq_hall.h"
#include "command_fixture.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using Strings = std::vector<std::string>;
using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::TestBinDir;
using winlib::UniqueHandle;
using winlib::UniqueWindow;

constexpr DWORD kProcessTimeoutMs = 20000;

std::string ChildProgram() { return TestBinDir() + "\\child_program.exe"; }
// The probe and the stand-in library live in their own folder, so this test
// program does not find the library by name.
std::string HallFolder() { return TestBinDir() + "\\qq_hall"; }
std::string Probe() { return HallFolder() + "\\wait_and_close_probe.exe"; }
std::string HallDouble() { return HallFolder() + "\\QQGameProcMsgHelper.dll"; }
std::string CaptionRaceProbe() { return HallFolder() + "\\caption_race_probe.exe"; }

Strings Lines(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Strings AllLogLines() { return testing_support::SplitCrLfLines(ReadFileText(DocumentsLogPath())); }

// Where the log ends now: process ids are reused, so a process's lines are
// looked for only after the mark taken before it started.
size_t LogMark() { return AllLogLines().size(); }

// The log messages of one process since the mark (the log holds lines of
// several). Only a line's head goes through the regex: libstdc++ matches by
// recursion, and other tests write long lines.
Strings LogLinesOf(DWORD processId, size_t mark) {
  static const std::regex prefix(R"(^\[PID:(\d+)\]\[TID:\d+\]\[\d\d:\d\d:\d\d\] )");
  const std::string pid = std::to_string(processId);
  Strings lines;
  const Strings all = AllLogLines();
  for (size_t i = std::min(mark, all.size()); i < all.size(); ++i) {
    const std::string& line = all[i];
    const std::string head = line.substr(0, 64);
    std::smatch match;
    if (std::regex_search(head, match, prefix) && match[1].str() == pid)
      lines.push_back(line.substr(static_cast<size_t>(match.length(0))));
  }
  return lines;
}

void SetEnv(const char* name, const std::string& value) { ::SetEnvironmentVariableA(name, value.c_str()); }
void ClearEnv(const char* name) { ::SetEnvironmentVariableA(name, nullptr); }

// The handle number of a "RUN_FILE,<file>,<number>" reply, as WART_AND_CLOSE
// reads it back.
HANDLE HandleOfReply(const std::string& reply) {
  const long number = std::atol(reply.substr(reply.rfind(',') + 1).c_str());
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(number));
}

// A shown top-level window with a caption no other test uses.
UniqueWindow TopWindow(const std::string& caption, DWORD exStyle = 0) {
  UniqueWindow window(::CreateWindowExA(exStyle, "STATIC", caption.c_str(),
                                        WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 200, 100, nullptr,
                                        nullptr, nullptr, nullptr));
  testing_support::PumpMessages(50);
  return window;
}

// No spaces: the names also travel as unquoted program arguments.
std::string UniqueName(const char* base) {
  static int counter = 0;
  return std::string(base) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

struct Process {
  UniqueHandle handle;
  DWORD id = 0;
};

Process StartProcess(const std::string& exe, const std::string& arguments,
                     const std::string& workingDir = {}) {
  std::string commandLine = "\"" + exe + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  Process process;
  if (::CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info)) {
    process.handle.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    process.id = info.dwProcessId;
  }
  return process;
}

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  ::GetExitCodeProcess(process, &code);
  return code;
}

// Waits for a condition, handling this thread's messages meanwhile.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = kProcessTimeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (::GetTickCount64() >= deadline) return false;
    testing_support::PumpMessages(20);
  }
  return true;
}

class WindowCommandsTest : public CommandBridgeTest {
 protected:
  void SetUp() override {
    CommandBridgeTest::SetUp();
    record_ = dir_.File("child-record.txt");
    SetEnv("MORVANE_CHILD_RECORD", record_);
  }
  void TearDown() override {
    ClearEnv("MORVANE_CHILD_RECORD");
    CommandBridgeTest::TearDown();
  }

  // One reply expected; the test owns the process handle it names.
  UniqueHandle RunAndTakeHandle(const char* command, const std::string& arguments) {
    const Strings replies = Replies(command, arguments.c_str());
    EXPECT_EQ(replies.size(), 1u);
    if (replies.size() != 1) return UniqueHandle();
    EXPECT_EQ(replies[0].rfind("RUN_FILE," + ChildProgram() + ",", 0), 0u) << replies[0];
    return UniqueHandle(HandleOfReply(replies[0]));
  }

  TempDir dir_;
  std::string record_;
};

TEST_F(WindowCommandsTest, RunFileStartsTheProgramInItsFolderWithItsParameters) {
  char current[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, current);
  const struct {
    std::string arguments;
    Strings record;  // the child's current folder, then its arguments
  } cases[] = {
      // Parameters are joined by single spaces, unquoted.
      {ChildProgram() + "," + dir_.path() + ",one,two,three", {dir_.path(), "one", "two", "three"}},
      // No directory: the launcher's current folder.
      {ChildProgram(), {current}},
      // Empty fields move to the end of the list: the directory stays "dir".
      {ChildProgram() + ",," + dir_.path() + ",a", {dir_.path(), "a"}},
  };
  for (const auto& c : cases) {
    ::DeleteFileA(record_.c_str());
    UniqueHandle child = RunAndTakeHandle("RUN_FILE", c.arguments);
    ASSERT_EQ(::WaitForSingleObject(child.get(), kProcessTimeoutMs), WAIT_OBJECT_0) << c.arguments;
    EXPECT_EQ(Lines(ReadFileText(record_)), c.record) << c.arguments;
  }
}

TEST_F(WindowCommandsTest, RunFileReportsTheShellsErrorCode) {
  const std::string missing = dir_.File("missing.exe");
  for (const char* command : {"RUN_FILE", "RUN_FILE_AND_STOP"})
    EXPECT_EQ(Replies(command, missing.c_str()), Strings{"RUN_FILE_FAILTE," + missing + ",2"});
}

TEST_F(WindowCommandsTest, RunFileAndStopRepliesOnceTheProgramHasEnded) {
  UniqueHandle child =
      RunAndTakeHandle("RUN_FILE_AND_STOP", ChildProgram() + "," + dir_.path() + ",--sleep=300,--exit=7");
  EXPECT_EQ(::WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.get()), 7u);
}

TEST_F(WindowCommandsTest, KillProcessEndsTheProcessAndAlwaysReplies) {
  const std::string never = UniqueName("morvane-never");
  UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, never.c_str()));
  UniqueHandle child = RunAndTakeHandle("RUN_FILE", ChildProgram() + "," + dir_.path() + ",--wait=" + never);
  const DWORD childId = ::GetProcessId(child.get());
  ASSERT_NE(childId, 0u);
  // Started and waiting for the event that never comes.
  ASSERT_TRUE(WaitUntil([&] { return testing_support::FileExists(record_); }));
  ASSERT_EQ(::WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "ended with " << ExitCodeOf(child.get()) << ": " << ReadFileText(record_);

  EXPECT_EQ(Replies("KILL_PROCESS", std::to_string(childId).c_str()),
            Strings{"KILL_PROCESS," + std::to_string(childId)});
  ASSERT_EQ(::WaitForSingleObject(child.get(), kProcessTimeoutMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.get()), 0u);

  // Not a number: process id 0, which cannot be opened; the reply still comes.
  EXPECT_EQ(Replies("KILL_PROCESS", "not-a-number"), Strings{"KILL_PROCESS,0"});
}

TEST_F(WindowCommandsTest, GetProcessListsARunningChildByIdAndName) {
  const std::string release = UniqueName("morvane-release");
  UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, release.c_str()));
  UniqueHandle child = RunAndTakeHandle("RUN_FILE", ChildProgram() + "," + dir_.path() + ",--wait=" + release);
  const DWORD childId = ::GetProcessId(child.get());
  ASSERT_TRUE(WaitUntil([&] { return testing_support::FileExists(record_); }));

  const Strings replies = Replies("GET_PROCESS", "");
  ASSERT_EQ(replies.size(), 1u);
  const std::string& list = replies[0];
  EXPECT_EQ(list.rfind("GET_PROCESS,", 0), 0u);
  EXPECT_EQ(list.back(), '|');
  const std::string entry = std::to_string(childId) + "?child_program.exe|";
  EXPECT_TRUE(list.find("," + entry) != std::string::npos || list.find("|" + entry) != std::string::npos)
      << list;
  const std::string self = std::to_string(::GetCurrentProcessId()) + "?command_tests.exe|";
  EXPECT_NE(list.find(self), std::string::npos) << list;

  ::SetEvent(event.get());
  EXPECT_EQ(::WaitForSingleObject(child.get(), kProcessTimeoutMs), WAIT_OBJECT_0);
}

TEST_F(WindowCommandsTest, GetCmdAddsTheAccessTokenForTheLoginLauncherTypes) {
  const std::string commandLine = ::GetCommandLineA();
  const struct {
    int32_t type;
    const char* token;
    std::string reply;
  } cases[] = {
      {1, "secret", commandLine},
      {2, "secret", commandLine},
      {10, "secret", commandLine},
      {3, "secret", commandLine + " secret"},
      {4, "t4", commandLine + " t4"},
      {11, "secret", commandLine + " secret"},
      {11, "", commandLine + " "},  // an empty token still adds the space
  };
  for (const auto& c : cases) {
    theApp.Config.LauncherType = c.type;
    theApp.AccessToken = c.token;
    EXPECT_EQ(Replies("GET_CMD", ""), Strings{"GET_CMD," + c.reply}) << c.type;
    // Neither the command line nor the token reaches the log.
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: GET_CMD\t", "GET_CMD: ***"}));
  }
  theApp.Config.LauncherType = 0;
  theApp.AccessToken.clear();
}

TEST_F(WindowCommandsTest, GetParentFileIsTheCurrentFolder) {
  char saved[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(::SetCurrentDirectoryA(dir_.path().c_str()));
  const Strings replies = Replies("GET_PARENT_FILE", "");
  ::SetCurrentDirectoryA(saved);
  EXPECT_EQ(replies, Strings{"GET_PARENT_FILE," + dir_.path()});
}

TEST_F(WindowCommandsTest, MinWindowsMinimisesTheObjectsWindow) {
  // Without a window only the reply comes.
  EXPECT_EQ(Replies("MIN_WINDOWS", ""), Strings{"MIN_WINDOWS"});

  UniqueWindow window = TopWindow(UniqueName("morvane-min"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(wnd_->SubclassWindow(window.get()));
  EXPECT_FALSE(::IsIconic(window.get()));
  EXPECT_EQ(Replies("MIN_WINDOWS", "x"), Strings{"MIN_WINDOWS"});
  EXPECT_TRUE(::IsIconic(window.get()));
  // The object belongs to the fixture, not to the window.
  wnd_->UnsubclassWindow();
}

// WART_AND_CLOSE and the channel's exit notice, in the probe process.
class WaitAndCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string logPath = DocumentsLogPath();
    ::CreateDirectoryA(logPath.substr(0, logPath.find_last_of('\\')).c_str(), nullptr);
    hallRecord_ = dir_.File("hall-record.txt");
    childRecord_ = dir_.File("child-record.txt");
    SetEnv("MORVANE_QQ_DOUBLE_RECORD", hallRecord_);
    SetEnv("MORVANE_CHILD_RECORD", childRecord_);
  }
  void TearDown() override {
    ClearEnv("MORVANE_QQ_DOUBLE_RECORD");
    ClearEnv("MORVANE_CHILD_RECORD");
  }

  TempDir dir_;
  std::string hallRecord_;
  std::string childRecord_;
};

TEST_F(WaitAndCloseTest, HidesTheLauncherAndEndsItWhenTheStartedProgramEnds) {
  const std::string caption = UniqueName("morvane-probe");
  const std::string release = UniqueName("morvane-release");
  UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, release.c_str()));
  const size_t mark = LogMark();
  Process probe = StartProcess(Probe(), "run \"" + caption + "\" \"" + ChildProgram() +
                                            "\" \"" + dir_.path() + "\" --wait=" + release);
  ASSERT_TRUE(probe.handle);

  // The child runs and the probe's window is hidden and off the taskbar.
  HWND window = nullptr;
  const bool hidden = WaitUntil([&] {
    window = ::FindWindowA(nullptr, caption.c_str());
    const LONG_PTR exStyle = window ? ::GetWindowLongPtrA(window, GWL_EXSTYLE) : 0;
    return (window && !::IsWindowVisible(window) && (exStyle & WS_EX_TOOLWINDOW) &&
            !(exStyle & WS_EX_APPWINDOW) && testing_support::FileExists(childRecord_)) ||
           ::WaitForSingleObject(probe.handle.get(), 0) == WAIT_OBJECT_0;
  });
  ASSERT_EQ(::WaitForSingleObject(probe.handle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "probe ended early with " << ExitCodeOf(probe.handle.get());
  ASSERT_TRUE(hidden) << "window " << window;
  // Placed at 0,0 with no size, at the bottom.
  RECT rect = {};
  ::GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(rect.bottom, 0);
  // Still running while the child runs: nothing told the hall yet.
  testing_support::PumpMessages(300);
  EXPECT_EQ(::WaitForSingleObject(probe.handle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ReadFileText(hallRecord_).find("SendMsg"), std::string::npos);

  ::SetEvent(event.get());
  ASSERT_EQ(::WaitForSingleObject(probe.handle.get(), kProcessTimeoutMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(probe.handle.get()), 0u);
  // The hall heard of the end: CS_LAUNCHER_EXIT with no data.
  EXPECT_EQ(Lines(ReadFileText(hallRecord_)),
            (Strings{"Initialize", "SetEventHandler set", "Connect probe", "SendMsg 8 1 0"}));
  const Strings log = LogLinesOf(probe.id, mark);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(Strings(log.end() - 2, log.end()), (Strings{"Send QQHallMsg CmdId: 1", "Send Msg Success!"}));
}

TEST_F(WaitAndCloseTest, NoHandleToWaitForEndsTheLauncherAtOnce) {
  // 0 is no handle; -1 would be the launcher's own process, never ending.
  for (const char* number : {"0", "-1", "x"}) {
    const std::string caption = UniqueName("morvane-probe");
    const size_t mark = LogMark();
    Process probe = StartProcess(Probe(), "close \"" + caption + "\" " + number);
    ASSERT_TRUE(probe.handle);
    ASSERT_EQ(::WaitForSingleObject(probe.handle.get(), kProcessTimeoutMs), WAIT_OBJECT_0) << number;
    EXPECT_EQ(ExitCodeOf(probe.handle.get()), 0u) << number;
    const Strings log = LogLinesOf(probe.id, mark);
    ASSERT_FALSE(log.empty()) << number;
    EXPECT_EQ(log.back(), "Send Msg Success!") << number;
  }
}

// Where the launcher looks for the hall's library. The probe stands for the
// launcher; the stand-in library answers Connect with 77.
TEST_F(WaitAndCloseTest, InitLoadsTheLibraryBesideOrAboveTheLauncherOnly) {
  const struct {
    const char* probeFolder;    // under the temporary folder
    const char* libraryFolder;  // "" for none
    const char* workingFolder;
    DWORD exitCode;
  } cases[] = {
      {"a", "a", "a", 77},          // beside the launcher, by name
      {"a", "", "a", 0},            // nowhere
      {"a\\b", "a", "a\\b", 77},    // one folder above the launcher
      {"a\\b\\c", "a", "w", 77},    // two folders above
      {"p", "w", "w\\s", 0},        // above the current folder only: not loaded
      {"a", "w", "w", 0},           // in the current folder only: not loaded
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string root = dir_.File("r" + std::to_string(++round));
    for (const std::string sub : {"", "\\a", "\\a\\b", "\\a\\b\\c", "\\p", "\\w", "\\w\\s"})
      ::CreateDirectoryA((root + sub).c_str(), nullptr);
    const std::string probe = root + "\\" + c.probeFolder + "\\probe.exe";
    ASSERT_TRUE(::CopyFileA(Probe().c_str(), probe.c_str(), FALSE));
    if (*c.libraryFolder) {
      ASSERT_TRUE(::CopyFileA(HallDouble().c_str(),
                              (root + "\\" + c.libraryFolder + "\\QQGameProcMsgHelper.dll").c_str(),
                              FALSE));
    }
    ::DeleteFileA(hallRecord_.c_str());
    const size_t mark = LogMark();
    const auto result = testing_support::RunProcess(probe, "\"" + probe + "\" init hall-text",
                                                    root + "\\" + c.workingFolder);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.probeFolder << " " << c.libraryFolder;
    if (c.exitCode) {
      EXPECT_EQ(Lines(ReadFileText(hallRecord_)),
                (Strings{"Initialize", "SetEventHandler set", "Connect hall-text"}));
      EXPECT_EQ(LogLinesOf(result.processId, mark), Strings{"QQHallMsgHelper::InitQQHallHelper rtv: 77"});
    } else {
      EXPECT_EQ(LogLinesOf(result.processId, mark), Strings{"Load QQGameProcMsgHelper.dll failed."});
    }
  }
}

TEST_F(WaitAndCloseTest, InitWithoutAClientObjectReturnsZero) {
  SetEnv("MORVANE_QQ_DOUBLE_NO_CLIENT", "1");
  const size_t mark = LogMark();
  const auto result =
      testing_support::RunProcess(Probe(), "\"" + Probe() + "\" init hall-text", HallFolder());
  ClearEnv("MORVANE_QQ_DOUBLE_NO_CLIENT");
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(LogLinesOf(result.processId, mark),
            Strings{"Load QQGameProcMsgHelper.dll failed. CreateObject return null."});
  EXPECT_EQ(ReadFileText(hallRecord_), "");
}

// The handler as the hall calls it: the stand-in library is loaded into this
// process once and delivers messages on request.
class QQHallChannelTest : public CommandBridgeTest {
 protected:
  static void SetUpTestSuite() {
    ::SetDllDirectoryA(HallFolder().c_str());
    QQHallMsgHelper::InitQQHallHelper("in-process");
    ::SetDllDirectoryA(nullptr);
  }

  void SetUp() override {
    CommandBridgeTest::SetUp();
    HMODULE library = ::GetModuleHandleA("QQGameProcMsgHelper.dll");
    ASSERT_NE(library, nullptr);
    deliver_ = reinterpret_cast<Deliver>(
        reinterpret_cast<void*>(::GetProcAddress(library, "QQDoubleDeliver")));
    notify_ = reinterpret_cast<Notify>(
        reinterpret_cast<void*>(::GetProcAddress(library, "QQDoubleNotify")));
    ASSERT_TRUE(deliver_ && notify_);
    NewLogLines();
  }
  void TearDown() override {
    theApp.TargetWindowCaption.Set("");
    theApp.Config.ClientCaption.clear();
    CommandBridgeTest::TearDown();
  }

  void BossKey(int32_t show) {
    ASSERT_TRUE(deliver_(SC_BOSSKEY, sizeof show, &show));
  }

  using Deliver = BOOL (*)(uint32_t, uint32_t, const void*);
  using Notify = BOOL (*)(int);
  Deliver deliver_ = nullptr;
  Notify notify_ = nullptr;
};

TEST_F(QQHallChannelTest, ConnectionEventsAreLogged) {
  for (int slot : {0, 1, 2}) ASSERT_TRUE(notify_(slot));
  EXPECT_EQ(NewLogLines(),
            (Strings{"CProcEventHandler::OnConnectSucc", "CProcEventHandler::OnConnectFailed",
                     "CProcEventHandler::OnConnectionDestroyed"}));
}

TEST_F(QQHallChannelTest, BossKeyHidesAndRestoresTheTargetWindow) {
  const std::string target = UniqueName("morvane-game");
  UniqueWindow window = TopWindow(target);
  ASSERT_TRUE(window);
  const std::regex shown(R"(Process QQHall Message: SC_BOSSKEY, Param: 1, Rtv: \d+, [0-9A-Fa-fx]+)");
  const std::regex hidden(R"(Process QQHall Message: SC_BOSSKEY, Param: 0, Rtv: \d+, [0-9A-Fa-fx]+)");

  // By the movie's caption; then by the configured one, when the movie's
  // names no window or was never set.
  const struct {
    std::string targetCaption;
    std::string clientCaption;
  } lookups[] = {{target, ""}, {"no such window " + target, target}, {"", target}};
  for (const auto& lookup : lookups) {
    theApp.TargetWindowCaption.Set(lookup.targetCaption);
    theApp.Config.ClientCaption = lookup.clientCaption;
    BossKey(0);
    EXPECT_FALSE(::IsWindowVisible(window.get()));
    BossKey(1);
    EXPECT_TRUE(::IsWindowVisible(window.get()));
    const Strings log = NewLogLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "CProcEventHandler::OnReceiveMsg, CmdId: 3, DataLen: 4");
    EXPECT_TRUE(std::regex_match(log[1], hidden)) << log[1];
    EXPECT_EQ(log[2], "CProcEventHandler::OnReceiveMsg, CmdId: 3, DataLen: 4");
    EXPECT_TRUE(std::regex_match(log[3], shown)) << log[3];
  }

  theApp.TargetWindowCaption.Set("no such window " + target);
  theApp.Config.ClientCaption = "nor this " + target;
  BossKey(0);
  EXPECT_TRUE(::IsWindowVisible(window.get()));
  EXPECT_EQ(NewLogLines(), (Strings{"CProcEventHandler::OnReceiveMsg, CmdId: 3, DataLen: 4",
                                    "Process QQHall Message: SC_BOSSKEY, Can't Found TargetWindow"}));
}

TEST_F(QQHallChannelTest, BringTopMakesTheTargetTheForegroundWindow) {
  const std::string target = UniqueName("morvane-game");
  UniqueWindow window = TopWindow(target);
  UniqueWindow other = TopWindow(UniqueName("morvane-other"));
  ASSERT_TRUE(window && other);
  ::SetForegroundWindow(other.get());
  testing_support::PumpMessages(50);
  ASSERT_EQ(::GetForegroundWindow(), other.get());

  theApp.Config.ClientCaption = target;
  ASSERT_TRUE(deliver_(SC_WND_BRINGTOP, 0, nullptr));
  testing_support::PumpMessages(50);
  EXPECT_EQ(::GetForegroundWindow(), window.get());
  EXPECT_EQ(NewLogLines(), (Strings{"CProcEventHandler::OnReceiveMsg, CmdId: 4, DataLen: 0",
                                    "Process QQHall Message: SC_WND_BRINGTOP, FoundTargetWindow",
                                    "BringWindowToTop OK", "SetForegroundWindow OK"}));

  theApp.Config.ClientCaption = "no such window " + target;
  ASSERT_TRUE(deliver_(SC_WND_BRINGTOP, 0, nullptr));
  EXPECT_EQ(NewLogLines(), (Strings{"CProcEventHandler::OnReceiveMsg, CmdId: 4, DataLen: 0",
                                    "Process QQHall Message: SC_WND_BRINGTOP, Can't Found TargetWindow"}));
}

// The movie sets the game window's caption on the UI thread while the hall's
// library looks the window up on a thread of its own: a thousand lookups in
// the probe's process, during as many captions set, each find one of the two
// windows the captions name. A lookup that reads a caption half written finds
// neither. (The probe's log is off: its lock would let the threads take turns.)
TEST(QQHallCaption, SetWhileTheHallLooksTheWindowUpIsReadWhole) {
  const auto result =
      testing_support::RunProcess(CaptionRaceProbe(), "\"" + CaptionRaceProbe() + "\" 1000", HallFolder(), 120000);
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0u) << "1: a lookup found neither window; 3: the probe's setup failed";
}

TEST_F(QQHallChannelTest, OtherMessagesAreOnlyLogged) {
  const char data[] = "abc";
  ASSERT_TRUE(deliver_(2, sizeof data, data));
  EXPECT_EQ(NewLogLines(), (Strings{"CProcEventHandler::OnReceiveMsg, CmdId: 2, DataLen: 4",
                                    "CProcEventHandler::OnReceiveMsg, Unsupported Message"}));
}

}  // namespace
