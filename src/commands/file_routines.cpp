#include "commands/file_routines.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/log.h"
#include "core/code_page_path.h"
#include "core/hex_text.h"
#include "core/root_path.h"
#include "util/code_page.h"
#include "winlib/handle.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueStdFile = std::unique_ptr<std::FILE, FileCloser>;

bool FitsAnsiPath(const std::string& path) { return path.size() < MAX_PATH; }

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// The absolute form of a path; empty when the system cannot give it in
// MAX_PATH characters.
std::string FullPathOf(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(full, length);
}

// The identity of an existing file or folder; false when it cannot be opened.
bool FileIdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* identity) {
  if (!FitsAnsiPath(path)) return false;
  // No access to the content and every sharing mode: a file another program
  // holds open still answers, and folders open with backup semantics.
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && ::GetFileInformationByHandle(file.get(), identity);
}

// A drive's or a share's full path, which no current folder can change.
bool IsFullPath(const std::string& path) {
  const bool onDrive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && path[2] == '\\';
  return onDrive || path.rfind("\\\\", 0) == 0;
}

// The user's profile folder when it is a full path that cmd can take inside
// quotes: no quotation mark, and no percent sign, which cmd would expand
// once more. Empty otherwise.
std::string UsableProfileFolder() {
  char profile[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::string folder(profile, length);
  if (!IsFullPath(folder) || folder.find_first_of("\"%") != std::string::npos) return {};
  return folder;
}

}  // namespace

std::string FolderToEmpty(const std::string& folder) {
  if (core::IsRootPath(folder)) return {};
  std::string full = FullPathOf(folder);
  if (core::IsRootPath(full)) return {};
  // Below a root, so at least one name stays. By characters: a name's last
  // byte may be 0x5C in a double-byte code page.
  full.resize(core::LengthWithoutTrailingSeparators(full, 0, IsSystemLeadByte));
  return full;
}

bool DeleteDirectoryTree(bool removeSelf, const std::string& folder, int depth,
                         const std::string& pattern) {
  const std::string filter = depth != 0 ? std::string("*.*") : pattern;
  const std::string search = folder + "\\" + filter;
  if (FitsAnsiPath(search)) {
    WIN32_FIND_DATAA entry;
    winlib::UniqueFindHandle find(::FindFirstFileA(search.c_str(), &entry));
    if (find) {
      do {
        if (IsDotEntry(entry.cFileName)) continue;
        const std::string path = folder + "\\" + entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          // A junction or folder link: remove the link, never walk into the
          // folder it points at, which lies outside this tree.
          if (FitsAnsiPath(path)) ::RemoveDirectoryA(path.c_str());
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          DeleteDirectoryTree(true, path, depth + 1, filter);
        } else if (FitsAnsiPath(path)) {
          ::DeleteFileA(path.c_str());
        }
      } while (::FindNextFileA(find.get(), &entry));
    }
  }
  if (!removeSelf) return true;
  return FitsAnsiPath(folder) && ::RemoveDirectoryA(folder.c_str()) != FALSE;
}

std::string ReadFileHex(const std::string& path) {
  std::string text;
  if (!FitsAnsiPath(path)) return text;
  UniqueStdFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return text;
  unsigned char block[1024];
  size_t count;
  while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) AppendHex(text, block, count);
  return text;
}

bool WriteFileHex(const std::string& path, const std::string& text) {
  if (text.size() % 2 != 0 || !FitsAnsiPath(path)) return false;
  UniqueStdFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  unsigned char buffer[1024];
  size_t used = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    buffer[used++] = static_cast<unsigned char>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1]));
    if (used == sizeof buffer) {
      std::fwrite(buffer, 1, used, file.get());
      used = 0;
    }
  }
  if (used > 0) std::fwrite(buffer, 1, used, file.get());
  return true;
}

bool FileExists(const std::string& path) {
  if (!FitsAnsiPath(path)) return false;
  WIN32_FIND_DATAA entry;
  const winlib::UniqueFindHandle find(::FindFirstFileA(path.c_str(), &entry));
  return static_cast<bool>(find);
}

bool IsSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION other;
  return FileIdentityOf(first, &one) && FileIdentityOf(second, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

void StartWebPlayerCacheClearing() {
  const std::string profile = UsableProfileFolder();
  if (profile.empty()) {
    WriteLog("CLEARCACHE: no usable USERPROFILE");
    return;
  }
  char system[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    WriteLog("CLEARCACHE: GetSystemDirectory failed: %lu", ::GetLastError());
    return;
  }
  const std::string shell = std::string(system, length) + "\\cmd.exe";
  const std::string cache = profile + "\\AppData\\LocalLow\\Unity\\WebPlayer\\Cache";
  std::string commandLine =
      "\"" + shell + "\" /c del \"" + cache + "\\*.*\" /s/q/f && rmdir /s /q \"" + cache + "\"";

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started = {};
  if (!::CreateProcessA(shell.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    WriteLog("CLEARCACHE: CreateProcess failed: %lu", ::GetLastError());
    return;
  }
  // Runs on its own: neither handle is needed.
  winlib::UniqueHandle process(started.hProcess);
  winlib::UniqueHandle thread(started.hThread);
}

std::string FullFolderPath(const std::string& folder) {
  if (folder.empty()) return {};
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string path(full, length);
  // By characters: a name's last byte may be 0x5C in a double-byte code page.
  path.resize(core::LengthWithoutTrailingSeparators(path, 3, IsSystemLeadByte));
  if (path.size() == 3 && path[1] == ':') path.pop_back();
  return path;
}
