#include "mapped_drive.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <functional>

#include "win_test_support.h"

namespace testing_support {
namespace {

constexpr DWORD kSettleMs = 10000;

// Wine's own export: the Unix path of a DOS path, allocated on the process heap.
using UnixFileNameFunction = char*(CDECL*)(LPCWSTR);

std::string UnixPathOf(const std::string& dosPath) {
  const auto unixFileName = reinterpret_cast<UnixFileNameFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixFileName) return {};
  const std::wstring wide(dosPath.begin(), dosPath.end());  // the test's paths are ASCII
  char* unixPath = unixFileName(wide.c_str());
  if (!unixPath) return {};
  std::string path = unixPath;
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return path;
}

// Wine starts Unix programs but hands out no process handle to wait on: the
// callers watch for the program's effect instead. What it leaves in the
// process information is no handle of ours (on its 32-bit side, stack
// bytes): closing it would close whatever handle happens to have that value.
bool StartUnixProgram(const std::string& program, const std::string& arguments) {
  std::string commandLine = program + " " + arguments;
  const std::string dosProgram = "Z:" + program;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  return ::CreateProcessA(dosProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started) != FALSE;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool DriveAnswers(const std::string& root) {
  return ::GetFileAttributesA(root.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

MappedDrive::MappedDrive(const std::string& folder) {
  const char* prefix = std::getenv("WINEPREFIX");
  const std::string unixFolder = UnixPathOf(folder);
  if (!prefix || unixFolder.empty()) return;
  const DWORD used = ::GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y' && !letter_; ++letter)
    if (!(used & (1u << (letter - 'A')))) letter_ = letter;
  if (!letter_) return;

  const std::string link = std::string(prefix) + "/dosdevices/" +
                           static_cast<char>(std::tolower(static_cast<unsigned char>(letter_))) + ":";
  // -n and -f replace a stale link a crashed run may have left.
  if (!StartUnixProgram("/bin/ln", "-sfn " + Quoted(unixFolder) + " " + Quoted(link))) return;
  link_ = link;
  const std::string root = drive() + "\\";
  if (!PumpUntil([&] { return DriveAnswers(root); }, kSettleMs)) return;

  // The drive is this folder: a file made in the folder shows on the drive.
  const std::string marker = "mapped-drive-marker.txt";
  mapped_ = WriteFileText(folder + "\\" + marker, "x") && FileExists(root + marker);
  ::DeleteFileA((folder + "\\" + marker).c_str());
}

MappedDrive::~MappedDrive() {
  if (link_.empty()) return;
  if (StartUnixProgram("/bin/rm", "-f " + Quoted(link_))) {
    const std::string root = drive() + "\\";
    PumpUntil([&] { return !DriveAnswers(root); }, kSettleMs);
  }
}

bool MakeFolderLink(const std::string& link, const std::string& target) {
  const std::string unixLink = UnixPathOf(link);
  const std::string unixTarget = UnixPathOf(target);
  if (unixLink.empty() || unixTarget.empty() ||
      !StartUnixProgram("/bin/ln", "-sfn " + Quoted(unixTarget) + " " + Quoted(unixLink)))
    return false;
  return PumpUntil([&] { return ::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; }, kSettleMs);
}

CurrentFolder::CurrentFolder(const std::string& folder) {
  char previous[MAX_PATH] = {};
  const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, previous);
  if (length == 0 || length >= MAX_PATH) return;
  previous_ = previous;
  set_ = ::SetCurrentDirectoryA(folder.c_str()) != 0;
}

CurrentFolder::~CurrentFolder() {
  if (set_) ::SetCurrentDirectoryA(previous_.c_str());
}

}  // namespace testing_support
