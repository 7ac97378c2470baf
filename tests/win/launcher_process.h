// The real launcher as a process: a copy in a scratch folder, started with
// an exact command line, and the lines it wrote to the user's log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "win_test_support.h"

namespace testing_support {

constexpr char kCaption[] = "TarvikLauncher (" MORVANE_VERSION_TEXT ")";
// The version of the player module built with the launcher.
constexpr char kPlayerVersion[] = "32.0.0.100";

std::string LogFolder();

// The configuration as the launcher logs it.
struct ConfigView {
  int type = 11;
  std::string caption = kCaption;
  std::string swfUrl = "https://res.tarvik.com/micro/loginswjoy.swf";
  std::string loginUrl = "https://radav.tarvik.com/embed/3606/";
  std::string border = "false";
  std::string size = "1280, 720";
  int flashMode = 3;
  int connectTimeout = 15;
  int lowSpeedLimit = 1;
  int lowSpeedTime = 30;
  int downloadDeadline = 14400;
  int downloadMinimumSpeed = 1024;
  int downloadSpeedWindow = 60;
};

std::vector<std::string> ConfigLines(const ConfigView& c, const std::string& workingPath);
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

extern const std::vector<std::string> kSingleInstanceLines;
// Loading the runtime in a FlashMode when nothing is installed and no
// "flash.ocx" lies beside the launcher: the built-in copy is used.
std::vector<std::string> BuiltInRuntimeLines(int flashMode);

// What the launcher dialog logs when it is closed without a login: its
// login page's navigation.
std::vector<std::string> LauncherDialogLines(const ConfigView& c);

// The messages one process logged, in order; a line without a prefix (the
// rest of a message holding a line feed) is kept as it stands.
std::vector<std::string> LoggedBy(DWORD processId);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);
// True when some line holds the text anywhere (a secret that must not be logged).
bool AnyLineHolds(const std::vector<std::string>& lines, const std::string& text);

// A visible top-level window of a process for which `matches` holds.
HWND FindWindowOf(DWORD processId, const std::function<bool(HWND)>& matches);
// The launcher dialog of a process: its unowned, layered dialog window.
HWND LauncherDialogOf(DWORD processId);
// Closes a process's launcher dialog as a user does: a request to close the
// window, then OK in the exit question. False when either never shows.
bool CloseLauncherDialog(DWORD processId, DWORD timeoutMs = 30000);

// "file:///" and the path with forward slashes.
std::string FileUrl(const std::string& path);

class LauncherProcess : public ::testing::Test {
 protected:
  void SetUp() override;

  static bool PlaceLauncher(const std::string& folder);
  ProcessResult Launch(const std::string& arguments = "", const std::string& workingDir = {},
                       const std::string& folder = {});
  // Launch for the default launcher type, whose dialog the user then closes.
  ProcessResult LaunchAndCloseDialog(const std::string& arguments = "", const std::string& workingDir = {});
  static int HeaderCount();

  TempDir dir_;
};

}  // namespace testing_support
