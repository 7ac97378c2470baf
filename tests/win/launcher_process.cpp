/*
 * Runs a copy of the launcher in a test folder, works its dialogs from outside with window
 * messages and reads back what it logged. SetUp clears the log and places the program; a launch
 * then yields a ProcessResult whose process id picks that run's messages out of the log through
 * LoggedBy. The functions that build expected lines give them in logged order, so a test can join
 * them with Concat and compare the whole list.
 */
#include "launcher_process.h"

#include <algorithm>
#include <regex>

#include "app/log.h"

namespace testing_support {

std::string LogFolder() {
  const std::string path = DocumentsLogPath();
  return path.substr(0, path.find_last_of('\\'));
}

std::vector<std::string> ConfigLines(const ConfigView& c, const std::string& workingPath) {
  return {"Config Loaded",
          "LauncherType: " + std::to_string(c.type),
          "LauncherCaption: " + c.caption,
          "SwfUrl: " + c.swfUrl,
          "LoginUrl: " + c.loginUrl,
          "ShowBorder: " + c.border,
          "LauncherSize: { " + c.size + " }",
          "FlashMode: " + std::to_string(c.flashMode),
          "ConnectTimeout: " + std::to_string(c.connectTimeout),
          "LowSpeedLimit: " + std::to_string(c.lowSpeedLimit),
          "LowSpeedTime: " + std::to_string(c.lowSpeedTime),
          "DownloadDeadline: " + std::to_string(c.downloadDeadline),
          "DownloadMinimumSpeed: " + std::to_string(c.downloadMinimumSpeed),
          "DownloadSpeedWindow: " + std::to_string(c.downloadSpeedWindow),
          "Proxy: ",
          "WorkingPath: " + workingPath};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kSingleInstanceLines = {
    "CheckProcessDupilcated 1: ***", "CheckProcessDupilcated 2: ***"};

// Fits a run with no registered player and an intact built-in copy. Mode 3 tries the installed
// player first, so it gives four lines where the other modes give three.
std::vector<std::string> BuiltInRuntimeLines(int flashMode) {
  std::vector<std::string> lines = {"Installed Flash Player Version: FlashPlayer is not installed!"};
  if (flashMode == 3) lines.push_back("InitFlashInBox_Installed: No Installed");
  lines.push_back("InitFlashInBox_Resource: True");
  lines.push_back(std::string("GetUsingFlashVersion: ") + kPlayerVersion);
  return lines;
}

std::vector<std::string> LauncherDialogLines(const ConfigView& c) { return {"OnBeforeNavigate: " + c.loginUrl}; }

// An existing log folder makes CreateDirectoryA fail, which does no harm. The old log goes because
// Windows reuses process ids, and an earlier run's lines could pass for this one's.
void LauncherProcess::SetUp() {
  ::CreateDirectoryA(LogFolder().c_str(), nullptr);
  ::DeleteFileA(DocumentsLogPath().c_str());
  ASSERT_TRUE(PlaceLauncher(dir_.path()));
}

// Overwrites a copy already there, so a test that damaged its launcher gets an intact one back.
bool LauncherProcess::PlaceLauncher(const std::string& folder) {
  return ::CopyFileA((TestBinDir() + "\\launcher.exe").c_str(), (folder + "\\launcher.exe").c_str(),
                     FALSE) != 0;
}

// An empty workingDir or folder means the test's own folder. The path is quoted because it may
// hold spaces: "PID=7" gives "<folder>\launcher.exe" PID=7.
ProcessResult LauncherProcess::Launch(const std::string& arguments, const std::string& workingDir,
                                      const std::string& folder) {
  const std::string exe = (folder.empty() ? dir_.path() : folder) + "\\launcher.exe";
  std::string commandLine = "\"" + exe + "\"";
  if (!arguments.empty()) commandLine += " " + arguments;
  return RunProcess(exe, commandLine, workingDir.empty() ? dir_.path() : workingDir);
}

ProcessResult LauncherProcess::LaunchAndCloseDialog(const std::string& arguments, const std::string& workingDir) {
  const std::string exe = dir_.File("launcher.exe");
  ChildProcess launcher(exe, "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments),
                        workingDir.empty() ? dir_.path() : workingDir);
  // EXPECT rather than ASSERT, so the wait below still runs when no dialog came up.
  EXPECT_TRUE(launcher.started() && CloseLauncherDialog(launcher.id())) << "the launcher dialog is closed";
  return launcher.Wait();
}

namespace {

struct WindowSearch {
  DWORD processId;
  const std::function<bool(HWND)>* matches;
  HWND found;
};

BOOL CALLBACK FindMatchingWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // TRUE goes on to the next window, FALSE ends the enumeration at the first match.
  if (owner != search->processId || !::IsWindowVisible(window) || !(*search->matches)(window)) return TRUE;
  search->found = window;
  return FALSE;
}

bool IsDialogWindow(HWND window) {
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // The system's window class for dialogs, which message boxes share.
  return std::string(className) == "#32770";
}

}  // namespace

HWND FindWindowOf(DWORD processId, const std::function<bool(HWND)>& matches) {
  WindowSearch search{processId, &matches, nullptr};
  ::EnumWindows(FindMatchingWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND LauncherDialogOf(DWORD processId) {
  return FindWindowOf(processId, [](HWND window) {
    return IsDialogWindow(window) && !::GetWindow(window, GW_OWNER) &&
           (::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  });
}

// The timeout applies to each of the two waits, so a call can take twice as long. Messages are
// posted, since a sent WM_CLOSE could block until the message box is answered. True means that OK
// was posted, not that the launcher has ended.
bool CloseLauncherDialog(DWORD processId, DWORD timeoutMs) {
  HWND dialog = nullptr;
  if (!PumpUntil([&] { return (dialog = LauncherDialogOf(processId)) != nullptr; }, timeoutMs)) return false;
  ::PostMessageA(dialog, WM_CLOSE, 0, 0);
  // The message box: the dialog's owned window that is not its layered companion.
  HWND question = nullptr;
  const auto asks = [&](HWND window) {
    return IsDialogWindow(window) && ::GetWindow(window, GW_OWNER) == dialog &&
           !(::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  };
  if (!PumpUntil([&] { return (question = FindWindowOf(processId, asks)) != nullptr; }, timeoutMs)) return false;
  ::PostMessageA(question, WM_COMMAND, IDOK, 0);
  return true;
}

std::vector<std::string> LoggedBy(DWORD processId) {
  static const std::regex prefix(R"(\[PID:(\d+)\]\[TID:\d+\]\[\d\d:\d\d:\d\d\] (.*))");
  std::vector<std::string> messages;
  // A line without a prefix continues the entry above it. After an entry "a" of this process, a
  // bare line "b" becomes a message of its own; after another process's entry it is dropped.
  bool ours = false;
  for (const std::string& line : SplitCrLfLines(ReadFileText(DocumentsLogPath()))) {
    std::smatch match;
    if (std::regex_match(line, match, prefix)) {
      ours = std::stoul(match[1].str()) == processId;
      if (ours) messages.push_back(match[2].str());
    } else if (ours) {
      messages.push_back(line);
    }
  }
  return messages;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnyLineHolds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string FileUrl(const std::string& path) {
  std::string url = "file:///" + path;
  std::replace(url.begin(), url.end(), '\\', '/');
  return url;
}

// Counts the headers of all processes in the log, not those of one run.
int LauncherProcess::HeaderCount() {
  int count = 0;
  for (const std::string& line : SplitCrLfLines(ReadFileText(DocumentsLogPath())))
    count += line.rfind("================ Started in ", 0) == 0;
  return count;
}

}  // namespace testing_support
