/*
 * Checks the text of log lines and of the start header, with process, thread and time passed in so
 * that the expected text is fixed.
 */
#include "core/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const LogTime kTime = {2026, 3, 7, 9, 5, 1};

// Declared apart from the definition because GCC does not take the format attribute on a
// definition.
std::string Line(const char* format, ...) PRINTF_LIKE(1, 2);
std::string Line(const char* format, ...) {
  char buffer[kLogLineBufferSize];
  va_list args;
  va_start(args, format);
  size_t length = FormatLogLine(buffer, 1234, 56, kTime, format, args);
  va_end(args);
  // The returned length excludes the terminating zero, which must be written even when the message
  // was cut.
  EXPECT_EQ(length, std::string(buffer).size());
  return std::string(buffer, length);
}

TEST(LogLine, PrefixMessageAndOneLineFeed) {
  EXPECT_EQ(Line("SwfUrl: %s", "http://a/b.swf"), "[PID:1234][TID:56][09:05:01] SwfUrl: http://a/b.swf\n");
  EXPECT_EQ(Line("%d %u %lld", -1, 2u, 1451606400000LL), "[PID:1234][TID:56][09:05:01] -1 2 1451606400000\n");
}

TEST(LogLine, LineFeedsInsideTheMessageStayAsTheyAre) {
  EXPECT_EQ(Line("Load Config Failed!\n%s", "oops}"),
            "[PID:1234][TID:56][09:05:01] Load Config Failed!\noops}\n");
  EXPECT_EQ(Line("ends with a line feed\n"), "[PID:1234][TID:56][09:05:01] ends with a line feed\n\n");
}

TEST(LogLine, LongMessageIsCutToFit) {
  const std::string huge(40000, 'x');
  const std::string line = Line("%s", huge.c_str());
  ASSERT_EQ(line.size(), kLogLineMaxLength);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find("[PID:1234]"), 0u);
  // The cut takes characters from the message only; the closing line feed keeps its place.
  EXPECT_EQ(line[line.size() - 2], 'x');
}

TEST(LogLine, StartHeader) {
  char header[128];
  size_t length = FormatLogStartHeader(header, sizeof header, kTime);
  EXPECT_EQ(std::string(header, length),
            "\n================ Started in 2026-03-07 09:05:01 ================\n");
}

}  // namespace
