// Helpers for tests that work on real files and real processes under Windows.
#pragma once

#include <windows.h>

#include "winlib/handle.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh, empty folder under the temporary folder; removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "\\" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Points the temporary folder of this process, and of the programs it starts,
// at a folder of the test's (TMP and TEMP) until the object goes.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& folder);
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  Saved saved_[2];
};

bool RemoveTree(const std::string& path);
std::string ReadFileText(const std::string& path);  // empty when missing
bool WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
long long FileSizeOf(const std::string& path);  // -1 when missing

// The folder of the running test program, with no trailing backslash.
std::string TestBinDir();

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  DWORD processId = 0;
};

// A program started with a full command line (its path quoted by the caller
// as needed) in workingDir (empty: inherit); ended by force if it still runs
// when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::string& exePath, const std::string& commandLine,
               const std::string& workingDir = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  DWORD id() const { return id_; }
  // Waits for the end, handling this thread's messages meanwhile; a program
  // still running after timeoutMs is ended and reported as timed out.
  ProcessResult Wait(DWORD timeoutMs = 30000);

 private:
  winlib::UniqueHandle process_;
  DWORD id_ = 0;
};

// Starts a program with a full command line (the program's path quoted by
// the caller as needed) in workingDir (empty: inherit) and waits for it,
// handling this thread's messages meanwhile, so windows of the test stay alive.
ProcessResult RunProcess(const std::string& exePath, const std::string& commandLine,
                         const std::string& workingDir = {}, DWORD timeoutMs = 30000);

// Handles this thread's messages for a while.
void PumpMessages(DWORD milliseconds);
// Handles this thread's messages until done() holds; false after timeoutMs.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Text split at CR LF; a final empty piece is dropped.
std::vector<std::string> SplitCrLfLines(const std::string& text);

}  // namespace testing_support
