// The movie's file commands: inspect, read, write, rename and delete files and
// folders, name a system folder, clear the web player's cache.
#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/log.h"
#include "commands/file_routines.h"
#include "flash/player_wnd.h"
#include "winlib/handle.h"

using Wnd = CTransparentFlashPlayerControlWnd;

namespace {

// The full path of the folder a deletion command may work in; empty, with a
// log line, when the movie named no folder below a drive's or share's root
// (an empty argument would search the current drive's root).
std::string FolderToEmptyFor(const char* command, const std::string& folder) {
  std::string full = FolderToEmpty(folder);
  if (full.empty()) WriteLog("%s refused, no folder below a root: %s", command, folder.c_str());
  return full;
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

// Empties and removes the web player's cache folder in the user's profile
// through the system's own cmd, hidden; the outcome is not awaited. Every
// path is quoted, so a profile path with blanks stays one path.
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

}  // namespace

void Wnd::OnDeleteCatalogue(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("DELETE_CATALOGUE, argc must equal: 2");
    return;
  }
  const std::string folder = FolderToEmptyFor("DELETE_CATALOGUE", args[0]);
  // Depth 1 wipes everything inside; the pattern argument has no effect.
  const bool removed = !folder.empty() && DeleteDirectoryTree(true, folder, 1, args[1]);
  SendCompleteEvent("DELETE_CATALOGUE", removed ? "1" : "0");
}

void Wnd::OnDeleteSubDirectory(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("DELETE_SUB_DIRECTORY, argc must equal: 2");
    return;
  }
  const std::string folder = FolderToEmptyFor("DELETE_SUB_DIRECTORY", args[0]);
  if (!folder.empty()) DeleteDirectoryTree(false, folder, 0, args[1]);
  SendCompleteEvent("DELETE_SUB_DIRECTORY", "1");
}

void Wnd::OnReadFile(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("READ_FILE, argc must equal: 1");
    return;
  }
  // The reply holds the file twice over; a file too large for the memory left
  // is answered as one that cannot be read.
  try {
    SendCompleteEvent("READ_FILE", ReadFileHex(args[0]));
  } catch (const std::bad_alloc&) {
    WriteLog("READ_FILE: out of memory: %s", args[0].c_str());
    SendCompleteEvent("READ_FILE", "");
  }
}

void Wnd::OnWriteFile(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("WRITE_FILE, argc must equal: 2");
    return;
  }
  SendCompleteEvent("WRITE_FILE", WriteFileHex(args[0], args[1]) ? "1" : "0");
}

void Wnd::OnFileReplaceName(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("FILE_REPLACE_NAME, argc must equal: 2");
    return;
  }
  // The movie checks the outcome itself (HAVE_THIS_FILE); the reply only says
  // the rename was tried.
  std::rename(args[0].c_str(), args[1].c_str());
  SendCompleteEvent("FILE_REPLACE_NAME", args[0]);
}

void Wnd::OnDeleteFile(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("DELETE_FILE, argc must equal: 1");
    return;
  }
  const bool deleted = args[0].size() < MAX_PATH && ::DeleteFileA(args[0].c_str()) != FALSE;
  SendCompleteEvent(deleted ? "DELETE_FILE_SUCC" : "DELETE_FILE_FAILTE", args[0]);
}

void Wnd::OnHaveThisFile(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("HAVE_THIS_FILE, argc must equal: 1");
    return;
  }
  SendCompleteEvent(FileExists(args[0]) ? "HAVE_FILE" : "NO_HAVE_FILE", args[0]);
}

void Wnd::OnGetNFolder(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("GET_NFOLDER, argc must equal: 1");
    return;
  }
  char path[MAX_PATH] = {};
  const int folder = static_cast<int>(std::atol(args[0].c_str()));
  if (!::SHGetSpecialFolderPathA(nullptr, path, folder, FALSE)) path[0] = '\0';
  SendCompleteEvent("GET_NFOLDER", path);
}

void Wnd::OnClearCache(CommandArgs&) {
  StartWebPlayerCacheClearing();
  SendCompleteEvent("CLEARCACHE", "1");
}
