// The log's file rules, each on a fresh LogFile: a fresh LogFile stands for a
// fresh process, since only the two flags live between calls.
#include "app/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using testing_support::FileExists;
using testing_support::FileSizeOf;
using testing_support::ReadFileText;
using testing_support::SplitCrLfLines;
using testing_support::TempDir;
using testing_support::WriteFileText;

std::string g_logPath;
std::string TestLogPath() { return g_logPath; }

void Write(LogFile& log, const char* format, ...) PRINTF_LIKE(2, 3);
void Write(LogFile& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.WriteV(format, args);
  va_end(args);
}

const std::regex kHeader(R"(================ Started in \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ================)");
const std::regex kPrefix(R"(\[PID:\d+\]\[TID:\d+\]\[\d\d:\d\d:\d\d\] (.*))");

// The message of a log line, or "<no prefix>".
std::string Message(const std::string& line) {
  std::smatch match;
  return std::regex_match(line, match, kPrefix) ? match[1].str() : "<no prefix>";
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::CreateDirectoryA(dir_.File("vasklog").c_str(), nullptr));
    g_logPath = dir_.File("vasklog\\log.txt");
  }
  TempDir dir_;
};

TEST_F(LogFileTest, FirstLineOfAProcessComesAfterAHeader) {
  LogFile log(&TestLogPath);
  Write(log, "Config Loaded");
  Write(log, "LauncherType: %d", 11);
  const auto lines = SplitCrLfLines(ReadFileText(g_logPath));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(std::regex_match(lines[1], kHeader)) << lines[1];
  EXPECT_EQ(Message(lines[2]), "Config Loaded");
  EXPECT_EQ(Message(lines[3]), "LauncherType: 11");
  // Every line feed is stored as CR LF, and nothing else is.
  const std::string text = ReadFileText(g_logPath);
  size_t lineFeeds = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lineFeeds;
      EXPECT_EQ(text[i - 1], '\r');
    }
  }
  EXPECT_EQ(lineFeeds, 4u);
}

TEST_F(LogFileTest, LineFeedInsideAMessageStartsALineWithoutPrefix) {
  LogFile log(&TestLogPath);
  Write(log, "Load Config Failed!\n%s", "oops}");
  const auto lines = SplitCrLfLines(ReadFileText(g_logPath));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Message(lines[2]), "Load Config Failed!");
  EXPECT_EQ(lines[3], "oops}");
}

TEST_F(LogFileTest, TenMebibytesOrMoreAtTheFirstOpenStartsANewFile) {
  const struct {
    long long size;
    bool kept;
  } cases[] = {{12000000, false}, {10485760, false}, {10485759, true}, {9000000, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileText(g_logPath, std::string(static_cast<size_t>(c.size), 'o')));
    LogFile log(&TestLogPath);
    Write(log, "first");
    const long long afterFirst = FileSizeOf(g_logPath);
    if (c.kept) {
      EXPECT_GT(afterFirst, c.size) << c.size;
      EXPECT_EQ(ReadFileText(g_logPath).substr(0, 4), "oooo") << c.size;
    } else {
      EXPECT_LT(afterFirst, 200) << c.size;
      EXPECT_EQ(ReadFileText(g_logPath).substr(0, 18), "\r\n================") << c.size;
    }
    // Only the first open of a process checks: later lines only append.
    Write(log, "second");
    EXPECT_GT(FileSizeOf(g_logPath), afterFirst);
  }
}

TEST_F(LogFileTest, MissingFolderAtTheFirstCallTurnsLoggingOffForGood) {
  g_logPath = dir_.File("absent\\log.txt");
  LogFile log(&TestLogPath);
  Write(log, "lost");
  EXPECT_FALSE(FileExists(g_logPath));
  ASSERT_TRUE(::CreateDirectoryA(dir_.File("absent").c_str(), nullptr));
  Write(log, "also lost");
  EXPECT_FALSE(FileExists(g_logPath));
}

TEST_F(LogFileTest, FailureAfterAGoodStartLosesOnlyThatLine) {
  LogFile log(&TestLogPath);
  Write(log, "one");
  {
    // Another program holds the file without sharing.
    winlib::UniqueFileHandle locked(::CreateFileA(g_logPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    Write(log, "two");
  }
  Write(log, "three");
  const auto lines = SplitCrLfLines(ReadFileText(g_logPath));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Message(lines[2]), "one");
  EXPECT_EQ(Message(lines[3]), "three");
}

TEST_F(LogFileTest, ThreadsLoggingFirstWriteOneHeaderAndWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  LogFile log(&TestLogPath);
  std::vector<std::thread> threads;
  // A long payload makes a torn line likely if the lock did not cover the write.
  const std::string payload(3000, 'p');
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, &payload, t] {
      for (int i = 0; i < kLines; ++i) Write(log, "thread %d line %d %s", t, i, payload.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = SplitCrLfLines(ReadFileText(g_logPath));
  ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
  EXPECT_TRUE(std::regex_match(lines[1], kHeader));
  int perThread[kThreads] = {};
  for (size_t i = 2; i < lines.size(); ++i) {
    int t = -1, n = -1;
    const std::string message = Message(lines[i]);
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d", &t, &n), 2) << message.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, perThread[t]++);  // each thread's lines in order
    EXPECT_EQ(message.size(), message.find('p') + payload.size());
  }
}

}  // namespace
