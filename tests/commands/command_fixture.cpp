/*
 * Runs commands through a real player window object and collects what they cause. Send returns the
 * recorded movie calls, Replies reduces them to their texts, and NewLogLines returns what this
 * process logged since a mark. SetUp must run first, since it makes the window object and sets the
 * mark.
 */
#include "command_fixture.h"

#include <windows.h>

#include <regex>

#include "app/log.h"
#include "win_test_support.h"

CLauncherApp theApp;

namespace {

std::vector<std::string> ProcessLogLines() {
  // Only the line's head goes through the regex: libstdc++ matches by
  // recursion, and a long message (a hex file text) would overflow the stack.
  static const std::regex prefix(R"(^\[PID:(\d+)\]\[TID:\d+\]\[\d\d:\d\d:\d\d\] )");
  const std::string pid = std::to_string(::GetCurrentProcessId());
  std::vector<std::string> lines;
  // Carries over to lines without a prefix, which belong to the process of the last prefixed line.
  bool ours = false;
  for (const std::string& line :
       testing_support::SplitCrLfLines(testing_support::ReadFileText(DocumentsLogPath()))) {
    const std::string head = line.substr(0, 64);
    std::smatch match;
    if (std::regex_search(head, match, prefix)) {
      ours = match[1].str() == pid;
      if (ours) lines.push_back(line.substr(static_cast<size_t>(match.length(0))));
    } else if (ours) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

void CommandBridgeTest::SetUp() {
  const std::string logPath = DocumentsLogPath();
  ::CreateDirectoryA(logPath.substr(0, logPath.find_last_of('\\')).c_str(), nullptr);
  wnd_ = std::make_unique<CTransparentFlashPlayerControlWnd>();
  wnd_->SetControlWindow(control_);
  testing_support::TakeMovieCalls();
  // The log may already hold lines from earlier tests of this process; the mark skips them.
  logMark_ = ProcessLogLines().size();
}

void CommandBridgeTest::TearDown() { wnd_.reset(); }

std::vector<testing_support::MovieCall> CommandBridgeTest::Send(const char* command,
                                                               const char* arguments) {
  // Drops calls left from before, so the result holds this command's calls alone.
  testing_support::TakeMovieCalls();
  wnd_->DispatchFSCommand(command, arguments);
  return testing_support::TakeMovieCalls();
}

std::vector<std::string> CommandBridgeTest::Replies(const char* command, const char* arguments) {
  std::vector<std::string> texts;
  for (const auto& call : Send(command, arguments)) {
    // Another function fails the test here, but its text is still returned.
    EXPECT_EQ(call.function, "COMPLETE_EVENT");
    EXPECT_EQ(call.control, control_);
    texts.push_back(call.text);
  }
  return texts;
}

std::vector<std::string> CommandBridgeTest::NewLogLines() {
  std::vector<std::string> lines = ProcessLogLines();
  // With a mark of 5 and 8 lines, the last 3 are returned; the minimum keeps the start within the
  // list if the log has become shorter.
  std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(logMark_, lines.size())),
                                 lines.end());
  logMark_ = lines.size();
  return fresh;
}
