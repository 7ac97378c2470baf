// The movie's file commands: inspect, read, write, rename and delete files and
// folders, name a system folder, clear the web player's cache.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/log.h"
#include "commands/file_routines.h"
#include "flash/player_wnd.h"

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
