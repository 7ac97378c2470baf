// The launcher's diagnostic log: one printf-style call appends one time-stamped
// line to <documents>\vasklog\log.txt. Callable from any thread at any time;
// nobody learns whether a line was written.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

#include "core/printf_like.h"

void WriteLog(const char* format, ...) PRINTF_LIKE(1, 2);

// The log file's path: the documents folder (not created) and \vasklog\log.txt.
std::string DocumentsLogPath();

// The behaviour behind WriteLog, for one log file. The first call of a process
// decides: if it cannot open the file, logging stays off for good; the first
// successful open deletes a file of 10 MiB or more and writes the start header.
// Each line is opened, appended and closed, so nothing is lost in a crash.
class LogFile {
 public:
  using PathFunction = std::string (*)();
  static constexpr long kSizeLimit = 10 * 1024 * 1024;

  explicit LogFile(PathFunction path);
  void WriteV(const char* format, va_list args) PRINTF_LIKE(2, 0);

 private:
  void WriteLocked(const char* format, va_list args) PRINTF_LIKE(2, 0);

  PathFunction path_;
  std::mutex lock_;  // held for whole calls, so lines never interleave
  bool tried_ = false;
  bool started_ = false;
};
