// The log's line and header formats, kept apart from the file handling so they
// can be checked without a file system.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/printf_like.h"

struct LogTime {
  int year, month, day, hour, minute, second;
};

// One line is built in a fixed buffer of this size on the caller's stack.
constexpr size_t kLogLineBufferSize = 16384;
// The most a line may hold, prefix and line feed included.
constexpr size_t kLogLineMaxLength = 16382;

// Formats "[PID:%u][TID:%u][hh:mm:ss] ", the message and one line feed into
// buffer (kLogLineBufferSize bytes), zero-terminated. A message too long for
// the line is cut to fit. Returns the line's length.
size_t FormatLogLine(char* buffer, unsigned pid, unsigned tid, const LogTime& time,
                     const char* format, va_list args) PRINTF_LIKE(5, 0);

// The header written once per process before its first line, with its
// leading and trailing line feed. Returns the length.
size_t FormatLogStartHeader(char* buffer, size_t size, const LogTime& time);
