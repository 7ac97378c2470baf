#include "app/launcher_app.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <gdiplus.h>

#include <cstring>

#include "app/config_loader.h"
#include "app/log.h"
#include "app/start_args.h"
#include "core/launch_tick.h"
#include "core/update_journal.h"
#include "flash/flash_runtime.h"
#include "flash/player_wnd.h"
#include "http/system_proxy.h"
#include "login/login_dlg.h"
#include "ui/launcher_dialog.h"
#include "update/folder_lock.h"
#include "update/release_commit.h"

namespace {

constexpr char kInstanceMutexName[] = "VASK_LAUNCHER_MUTEX";

// GDI+ is started once and left running for the life of the process.
ULONG_PTR g_gdiplusToken = 0;

// Libraries loaded by name come from the system folder only: never from the
// current folder, which whoever starts the launcher chooses, nor from PATH.
// The one library looked for elsewhere, the QQ Game Hall's, says where; the
// player runtime's imports come from the system folder too. Windows 7 has
// SetDefaultDllDirectories only with an update: without it, at least the
// current folder goes.
void RestrictLibrarySearch() {
  ::SetDllDirectoryA("");
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefaultDirectories) setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// An update that a kill, a crash or a power loss cut short in the game
// folder (the current folder, where the movie installs) is finished before
// anything can start the game from a mix of two releases.
void FinishInterruptedUpdate() {
  char folder[MAX_PATH] = {};
  const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return;
  // Most starts find no journal, and leave no lock file behind either. A
  // launcher updating the folder now finishes or replaces what it finds.
  const std::string journal = std::string(folder) + "\\" + core::kJournalName;
  if (::GetFileAttributesA(journal.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const update::FolderLock lock = update::FolderLock::Take(folder, 0);
  if (!lock.held()) {
    WriteLog("Interrupted update not looked for: the folder is locked (error %lu)",
             static_cast<unsigned long>(lock.error()));
    return;
  }
  const update::CommitOutcome outcome = update::FinishPendingCommit(folder);
  if (!outcome.notice.empty()) WriteLog("Interrupted update: %s", outcome.notice.c_str());
  if (outcome.failure != update::CommitFailure::kNone)
    WriteLog("Interrupted update cannot be finished yet: %s", outcome.detail.c_str());
  else if (outcome.version != 0)
    WriteLog("Interrupted update finished: version %llu", static_cast<unsigned long long>(outcome.version));
}

std::string MakeLaunchTick() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t fileTime = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return LaunchTickFromFileTime(fileTime);
}

}  // namespace

CLauncherApp::CLauncherApp() {
  // Before anything loads a library.
  RestrictLibrarySearch();
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The loop runs OnIdle only after a message, so a worker's events would
  // wait in a quiet UI for the next key press or timer. WM_NULL does nothing
  // but end the loop's wait; a modal loop that drops it loses nothing.
  const DWORD uiThread = ::GetCurrentThreadId();
  uiThread_ = uiThread;
  HttpManager.SetEventNotifier([uiThread] { ::PostThreadMessageA(uiThread, WM_NULL, 0, 0); });
  Jobs.SetNotifier([uiThread] { ::PostThreadMessageA(uiThread, WM_NULL, 0, 0); });
}

CLauncherApp::~CLauncherApp() = default;

BOOL CLauncherApp::InitInstance() {
  FlashHandle = nullptr;
  LoadConfig(Config);
  LaunchTick = MakeLaunchTick();
  // May end the process; a report they queue waits for the workers.
  ReadQQSdkArgs(*this);
  ReadXunLeiSdkArgs(*this);

  if (!CheckProcessDupilcated()) return FALSE;
  FinishInterruptedUpdate();
  // Tasks queued before now (the platform's launch report) start here.
  HttpManager.SetProxy(core::ChooseProxy(Config.Proxy, ReadSystemProxy()));
  HttpManager.Start(Config.HttpWorkerCount, Config.Transfer);

  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  CWinAppEx::InitInstance();

  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&g_gdiplusToken, &gdiplusInput, nullptr);

  // ActiveX hosting in dialogs: the login page's browser control needs OLE
  // (in-place activation, drag and drop, the clipboard), not COM alone.
  oleInitialized_ = SUCCEEDED(::OleInitialize(nullptr));

  // Whatever it loaded, the start goes on; a window that cannot be made ends it below.
  InitFlashInBox();

  switch (Config.LauncherType) {
    case 1:
    case 10:
    case kOwnDistributionLauncherType:
      return ShowPlayerWindow();
    case 2:
      return ShowLoginDialog();
    case 3:
    case 4:
    case 11:
      return ShowLauncherDialog();
    default:
      return FALSE;
  }
}

BOOL CLauncherApp::ShowLauncherDialog() {
  {
    CDialogTransparentV2 launcherDialog;
    // The page's login has stored the access token when it ends with OK.
    if (launcherDialog.DoModal() != IDOK) return FALSE;
  }
  if (!ShowPlayerWindow()) return FALSE;
  // Over whatever took the foreground while the dialog went away.
  ::SetWindowPos(m_pMainWnd->GetSafeHwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return TRUE;
}

BOOL CLauncherApp::ShowLoginDialog() {
  LoginDlg login;
  // The page has stored the access token when the dialog ends with OK.
  if (login.DoModal() != IDOK) return FALSE;
  return ShowPlayerWindow();
}

BOOL CLauncherApp::ShowPlayerWindow() {
  CTransparentFlashPlayerControlWnd* player = CreatePlayerWindow();
  if (!player) {
    WriteLog("No player window, the launcher ends");
    return FALSE;
  }
  m_pMainWnd = player;
  return TRUE;
}

BOOL CLauncherApp::OnIdle(LONG /*count*/) {
  HttpManager.DispatchEvents();
  Jobs.Deliver();
  uiTasks_.Deliver([](std::function<void()>& task) {
    if (task) task();
  });
  return FALSE;
}

void CLauncherApp::PostToUi(std::function<void()> task) {
  if (uiTasks_.Post(std::move(task))) ::PostThreadMessageA(uiThread_, WM_NULL, 0, 0);
}

int CLauncherApp::ExitInstance() {
  WriteLog("Exit Instance");
  Jobs.Stop();
  HttpManager.Stop();
  uiTasks_.Clear();
  if (FlashHandle) {
    FPC_UnloadCode(FlashHandle);
    FlashHandle = nullptr;
  }
  InstanceMutex.reset();
  if (oleInitialized_) ::OleUninitialize();
  oleInitialized_ = false;
  ::CoUninitialize();
  return CWinAppEx::ExitInstance();
}

bool CLauncherApp::CheckProcessDupilcated() {
  // The command line carries the platform's start arguments: never logged.
  const char* commandLine = ::GetCommandLineA();
  WriteLog("CheckProcessDupilcated 1: %s", "***");
  if (std::strstr(commandLine, " update")) return true;
  WriteLog("CheckProcessDupilcated 2: %s", "***");

  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, kInstanceMutexName);
  const DWORD error = ::GetLastError();
  InstanceMutex.reset(mutex);
  if (mutex && error == ERROR_ALREADY_EXISTS) {
    InstanceMutex.reset();
    HWND first = ::FindWindowA(nullptr, Config.LauncherCaption.c_str());
    if (first) {
      if (::IsIconic(first)) ::ShowWindow(first, SW_RESTORE);
      ::SetForegroundWindow(first);
    }
    return false;
  }
  // A mutex that cannot be created is no sign of another launcher.
  return true;
}
