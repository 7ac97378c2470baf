/*
 * Turns each printf-style call into one stamped line at the end of a text file. WriteLog forwards
 * its arguments to a single LogFile, whose WriteV takes the lock and whose WriteLocked opens the
 * file, writes the line and closes the file again. Two flags, changed only under that lock, carry
 * the outcome of the first open to later calls.
 */
#include "app/log.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "core/log_line.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

LogTime LocalLogTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

long FileSize(FILE* file) {
  long position = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  return size;
}

}  // namespace

std::string DocumentsLogPath() {
  char folder[MAX_PATH] = {};
  // Without the documents folder the path falls back to the current drive's root.
  ::SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder);
  return std::string(folder) + "\\vasklog\\log.txt";
}

LogFile::LogFile(PathFunction path) : path_(path) {}

void LogFile::WriteV(const char* format, va_list args) {
  std::lock_guard<std::mutex> guard(lock_);
  WriteLocked(format, args);
}

void LogFile::WriteLocked(const char* format, va_list args) {
  // tried_ without started_ means that the first open failed. Once started_ is set, a failed open
  // loses only its own line.
  if (tried_ && !started_) return;
  tried_ = true;

  const std::string path = path_();
  // Text mode: every line feed is stored as CR LF.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "a+t"));
  if (!file) return;

  if (!started_) {
    started_ = true;
    // Checked only on the first successful open, so a long session may grow the file past the
    // limit.
    if (FileSize(file.get()) >= kSizeLimit) {
      // Closed before the removal, because Windows does not remove a file that this stream still
      // holds open.
      file.reset();
      std::remove(path.c_str());
      file.reset(std::fopen(path.c_str(), "a+t"));
      if (!file) return;
    }
    char header[128];
    FormatLogStartHeader(header, sizeof header, LocalLogTime());
    std::fputs(header, file.get());
  }

  char line[kLogLineBufferSize];
  FormatLogLine(line, static_cast<unsigned>(::GetCurrentProcessId()),
                static_cast<unsigned>(::GetCurrentThreadId()), LocalLogTime(), format, args);
  std::fputs(line, file.get());
}

void WriteLog(const char* format, ...) {
  // Never destroyed: lines may still come from other threads during exit.
  static LogFile* const log = new LogFile(&DocumentsLogPath);
  va_list args;
  va_start(args, format);
  log->WriteV(format, args);
  va_end(args);
}
