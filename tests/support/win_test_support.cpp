/*
 * Gives Windows tests temporary folders, file helpers and child processes. WaitPumping is the
 * shared core: it waits on a handle while dispatching the calling thread's messages.
 * ChildProcess::Wait uses it on the process, PumpMessages uses it as a timer, and PumpUntil
 * repeats PumpMessages between checks of its condition. The folder, environment and process
 * classes undo their work in their destructors, so their scope sets how long the effect lasts.
 */
#include "win_test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "winlib/handle.h"

namespace testing_support {

TempDir::TempDir() {
  char base[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, base);
  // Shared by all TempDir objects, so names within one process differ; a folder left by an earlier
  // process with the same id just leads to the next number.
  static LONG counter = 0;
  for (;;) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%smorvane-test-%lu-%ld", base,
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  ::InterlockedIncrement(&counter));
    if (::CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    // Any other failure ends the loop with path_ empty.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempDir::~TempDir() {
  // With an empty path, RemoveTree would search "\*", the root of the current drive.
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempDir::File(const std::string& name) const { return path_ + "\\" + name; }

ScopedTempFolder::ScopedTempFolder(const std::string& folder) : saved_{{"TMP", false, {}}, {"TEMP", false, {}}} {
  for (Saved& saved : saved_) {
    char value[MAX_PATH + 1];
    const DWORD length = ::GetEnvironmentVariableA(saved.name, value, sizeof value);
    // 0 means unset or empty, and a length of at least the buffer size means the value did not
    // fit; only a value that was read whole is saved.
    saved.set = length > 0 && length < sizeof value;
    if (saved.set) saved.value.assign(value, length);
    ::SetEnvironmentVariableA(saved.name, folder.c_str());
  }
}

ScopedTempFolder::~ScopedTempFolder() {
  // A null value deletes the variable.
  for (const Saved& saved : saved_) ::SetEnvironmentVariableA(saved.name, saved.set ? saved.value.c_str() : nullptr);
}

// Works depth first, because RemoveDirectoryA takes only empty folders. Failures inside are not
// tracked: whatever stays behind makes the last call fail, and that is the result.
bool RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE found = ::FindFirstFileA((path + "\\*").c_str(), &entry);
  if (found != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(child.c_str());
      }
    } while (::FindNextFileA(found, &entry));
    ::FindClose(found);
  }
  return ::RemoveDirectoryA(path.c_str()) != 0;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

long long FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The cast comes before the shift so that the high half is kept: high 1 and low 0 give
  // 4294967296.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string TestBinDir() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir = path;
  return dir.substr(0, dir.find_last_of('\\'));
}

namespace {

// True once the object is signalled, false on timeout or a failed wait. A timeout of 0 returns
// false without looking at the object.
bool WaitPumping(HANDLE object, DWORD timeoutMs) {
  // A fixed deadline keeps a stream of messages from extending the wait.
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    const DWORD wait = ::MsgWaitForMultipleObjects(1, &object, FALSE,
                                                   static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) return true;
    if (wait != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    // Empties the queue, since MsgWaitForMultipleObjects wakes for new input and not for messages
    // that were already seen and left there.
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

}  // namespace

void PumpMessages(DWORD milliseconds) {
  HANDLE never = ::GetCurrentProcess();  // signalled only when this process ends
  WaitPumping(never, milliseconds);
}

ChildProcess::ChildProcess(const std::string& exePath, const std::string& commandLine,
                           const std::string& workingDir) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessA takes a non-const command line, hence the copy.
  std::string mutableLine = commandLine;
  if (!::CreateProcessA(exePath.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
    return;
  process_.reset(info.hProcess);
  ::CloseHandle(info.hThread);
  id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
  // A zero wait only asks whether the process still runs.
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
  }
}

ProcessResult ChildProcess::Wait(DWORD timeoutMs) {
  ProcessResult result;
  if (!process_) return result;
  result.started = true;
  result.processId = id_;
  // A program that overruns is ended with exit code 1. TerminateProcess does not wait for the end,
  // so a wait of up to 5 seconds follows before the exit code is read.
  if (!WaitPumping(process_.get(), timeoutMs)) {
    result.timedOut = true;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
  }
  ::GetExitCodeProcess(process_.get(), &result.exitCode);
  return result;
}

ProcessResult RunProcess(const std::string& exePath, const std::string& commandLine,
                         const std::string& workingDir, DWORD timeoutMs) {
  return ChildProcess(exePath, commandLine, workingDir).Wait(timeoutMs);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  // done() is checked before the deadline, so a condition met during the last slice still counts,
  // even with a timeout of 0.
  while (!done()) {
    if (::GetTickCount64() >= deadline) return false;
    PumpMessages(20);
  }
  return true;
}

// "a\r\n\r\nb" gives "a", "" and "b"; "a\r\n" gives only "a", and empty text gives no lines. A
// lone "\n" stays in its line.
std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace testing_support
