// The real launcher as a process: a copy in a scratch folder, started with
// an exact command line, and the lines it wrote to the user's log.
#pragma once

#include <gtest/gtest.h>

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
};

std::vector<std::string> ConfigLines(const ConfigView& c, const std::string& workingPath);
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

extern const std::vector<std::string> kSingleInstanceLines;
// Loading the runtime in a FlashMode when nothing is installed and no
// "flash.ocx" lies beside the launcher: the built-in copy is used.
std::vector<std::string> BuiltInRuntimeLines(int flashMode);

// The messages one process logged, in order; a line without a prefix (the
// rest of a message holding a line feed) is kept as it stands.
std::vector<std::string> LoggedBy(DWORD processId);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);
// True when some line holds the text anywhere (a secret that must not be logged).
bool AnyLineHolds(const std::vector<std::string>& lines, const std::string& text);

// "file:///" and the path with forward slashes.
std::string FileUrl(const std::string& path);

class LauncherProcess : public ::testing::Test {
 protected:
  void SetUp() override;

  static bool PlaceLauncher(const std::string& folder);
  ProcessResult Launch(const std::string& arguments = "", const std::string& workingDir = {},
                       const std::string& folder = {});
  static int HeaderCount();

  TempDir dir_;
};

}  // namespace testing_support
