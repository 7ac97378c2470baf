// Window and process commands: the movie minimises, hides and closes the
// launcher, starts programs (the game client), lists and kills processes.
// The window parts act on this object's own window and do nothing without one.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "channels/qq_hall.h"
#include "flash/player_wnd.h"
#include "winlib/handle.h"

using Wnd = CTransparentFlashPlayerControlWnd;

namespace {

// Process handles travel to the movie as "%d" and come back through atol.
// Kernel handle values are small table indices that Windows keeps within 32
// significant bits (sign-extended on 64-bit, so 32- and 64-bit processes can
// share them); the explicit conversions make the round trip exact on both.
int HandleNumber(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

HANDLE HandleFromNumber(long number) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(number));
}

// Waits for the process behind the number, tells the QQ Game Hall and ends
// the launcher. Only positive numbers are waited for: 0 is no handle, and the
// negative ones are pseudo-handles of the launcher's own process and thread,
// which would keep the hidden launcher waiting forever.
[[noreturn]] void WaitForProcessAndExit(long number) {
  if (number > 0) ::WaitForSingleObject(HandleFromNumber(number), INFINITE);
  QQHallMsgHelper::SendQQHallMsg();
  ::ExitProcess(0);
}

DWORD WINAPI ProcessWatcher(LPVOID number) {
  WaitForProcessAndExit(static_cast<long>(reinterpret_cast<intptr_t>(number)));
}

}  // namespace

void Wnd::OnCloseWindows(CommandArgs&) { ::ExitProcess(0); }

void Wnd::OnMinWindows(CommandArgs&) {
  if (m_hWnd) {
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    ::GetWindowPlacement(m_hWnd, &placement);
    placement.showCmd = SW_SHOWMINIMIZED;
    ::SetWindowPlacement(m_hWnd, &placement);
  }
  SendCompleteEvent("MIN_WINDOWS");
}

void Wnd::OnReturnWindows(CommandArgs&) { SendCompleteEvent("RETURN_WINDOWS"); }

// Dragging is the window's own business; the movie only gets its answer.
void Wnd::OnStartMove(CommandArgs&) { SendCompleteEvent("START_MOVE"); }

void Wnd::OnWaitAndClose(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("WART_AND_CLOSE, argc must equal: 1");
    return;
  }
  if (m_hWnd) {
    // Out of sight and off the taskbar; the movie keeps running meanwhile.
    ::SetWindowPos(m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_HIDEWINDOW);
    const LONG_PTR style = ::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE);
    ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, (style & ~LONG_PTR{WS_EX_APPWINDOW}) | WS_EX_TOOLWINDOW);
  }
  const long number = std::atol(args[0].c_str());
  // The watcher ends the process, so its thread handle is not needed.
  winlib::UniqueHandle watcher(::CreateThread(
      nullptr, 0, ProcessWatcher, reinterpret_cast<LPVOID>(static_cast<intptr_t>(number)), 0,
      nullptr));
  // Without a thread the hidden launcher would never end: wait here instead.
  if (!watcher) WaitForProcessAndExit(number);
}

void Wnd::OnKillProcess(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("KILL_PROCESS, argc must equal: 1");
    return;
  }
  const int processId = std::atoi(args[0].c_str());
  try {
    winlib::UniqueHandle process(
        ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId)));
    ::TerminateProcess(process.get(), 0);
    process.reset();
    SendCompleteEvent("KILL_PROCESS", std::to_string(processId));
  } catch (const std::bad_alloc&) {
    SendCompleteEvent("KILL_PROCESS_FAILTE", std::to_string(processId));
  }
}

void Wnd::OnGetProcess(CommandArgs&) {
  std::string list;
  {
    winlib::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
      SendCompleteEvent("GET_PROCESS_FAILTE");
      return;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
         more = ::Process32Next(snapshot.get(), &entry)) {
      list += std::to_string(static_cast<int>(entry.th32ProcessID));
      list += '?';
      list += entry.szExeFile;
      list += '|';
    }
  }
  SendCompleteEvent("GET_PROCESS", list);
}

void Wnd::OnGetCurrentProcessId(CommandArgs&) {
  SendCompleteEvent("GET_CURRENT_PROCESS_ID", std::to_string(static_cast<int>(::GetCurrentProcessId())));
}

void Wnd::OnGetCmd(CommandArgs&) {
  // The command line carries the platform's start arguments: never logged.
  std::string text = ::GetCommandLineA();
  const int32_t type = theApp.Config.LauncherType;
  if (type == 3 || type == 4 || type == 11) text += " " + theApp.AccessToken;
  WriteLog("GET_CMD: %s", "***");
  SendCompleteEvent("GET_CMD", text);
}

void Wnd::OnGetParentFile(CommandArgs&) {
  char folder[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, folder);
  SendCompleteEvent("GET_PARENT_FILE", folder);
}

namespace {

struct RunResult {
  bool started;
  int value;  // the process handle number, or the shell's error code
};

// Arguments: the file, the directory (empty: the current one), then the
// parameters, joined by single spaces without quoting. The process handle is
// deliberately never closed: its number goes to the movie, which may hand it
// back in WART_AND_CLOSE; it lives until the launcher ends.
RunResult RunFile(const CommandArgs& args, bool waitForEnd) {
  const std::string& file = args[0];
  const std::string directory = args.size() > 1 ? args[1] : std::string();
  std::string parameters;
  for (size_t i = 2; i < args.size(); ++i) {
    if (i > 2) parameters += ' ';
    parameters += args[i];
  }
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // No error box from the shell: it would block the UI thread and the movie,
  // which learns of the failure from RUN_FILE_FAILTE anyway.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = "open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = SW_SHOW;
  ::ShellExecuteExA(&info);
  // A start without a process (a document opened through an existing one)
  // has nothing to wait for.
  if (waitForEnd && info.hProcess) ::WaitForSingleObject(info.hProcess, INFINITE);
  const intptr_t instance = reinterpret_cast<intptr_t>(info.hInstApp);
  if (instance > 32) return {true, HandleNumber(info.hProcess)};
  return {false, static_cast<int>(instance)};
}

}  // namespace

void Wnd::OnRunFile(CommandArgs& args) {
  const RunResult result = RunFile(args, false);
  SendCompleteEvent(result.started ? "RUN_FILE" : "RUN_FILE_FAILTE", args[0],
                    std::to_string(result.value));
}

// Blocks the UI thread, and with it the movie, until the program ends.
void Wnd::OnRunFileAndStop(CommandArgs& args) {
  const RunResult result = RunFile(args, true);
  SendCompleteEvent(result.started ? "RUN_FILE" : "RUN_FILE_FAILTE", args[0],
                    std::to_string(result.value));
}

void Wnd::OnBeginGame(CommandArgs&) {}
