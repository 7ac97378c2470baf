/*
 * Formats log text into the caller's buffers and returns the length really stored, which is less
 * than what snprintf reports when text is cut. A log line is built in order: prefix, message, line
 * feed.
 */
#include "core/log_line.h"

#include <cstdio>
#include <cstring>

size_t FormatLogLine(char* buffer, unsigned pid, unsigned tid, const LogTime& time,
                     const char* format, va_list args) {
  std::memset(buffer, 0, kLogLineBufferSize);
  int prefix = std::snprintf(buffer, kLogLineMaxLength, "[PID:%u][TID:%u][%02d:%02d:%02d] ", pid,
                             tid, time.hour, time.minute, time.second);
  size_t length = prefix < 0 ? 0 : static_cast<size_t>(prefix);
  // Room for the message: what is left of the line once its line feed is counted.
  if (length < kLogLineMaxLength - 1) {
    // vsnprintf uses up the list it is given, so it works on a copy and args stays usable for the
    // caller.
    va_list copy;
    va_copy(copy, args);
    int written = std::vsnprintf(buffer + length, kLogLineMaxLength - length, format, copy);
    va_end(copy);
    if (written > 0) {
      // With a 30-character prefix room is 16351, so a 20000-character message counts as 16351 and
      // the line feed lands at index 16381.
      size_t room = kLogLineMaxLength - length - 1;
      length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
    }
  }
  buffer[length++] = '\n';
  buffer[length] = '\0';
  return length;
}

size_t FormatLogStartHeader(char* buffer, size_t size, const LogTime& time) {
  int length = std::snprintf(buffer, size,
                             "\n================ Started in %04d-%02d-%02d %02d:%02d:%02d "
                             "================\n",
                             time.year, time.month, time.day, time.hour, time.minute, time.second);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}
