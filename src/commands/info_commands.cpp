// The movie's questions about the launcher and the machine, and the values it
// hands back to the launcher.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/module_info.h"
#include "flash/player_wnd.h"
#include "util/mac_address.h"

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::OnGetAccessToken(CommandArgs&) {
  // The token goes to the movie only, never to the log.
  SendCompleteEvent("GETACCESSTOKEN", theApp.AccessToken);
}

void Wnd::OnSetConfig(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("SETCONFIG, argc must equal: 2");
    return;
  }
  // Indexes 1 and 2 are known to the movie but carry nothing the launcher uses.
  const long index = std::atol(args[0].c_str());
  if (index == 0) theApp.TargetWindowCaption.Set(args[1]);
  SendCompleteEvent("SETCONFIG", index >= 0 && index <= 2 ? "1" : "0");
}

void Wnd::OnGetEnvironment(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("GET_ENVIRONMENT, argc must equal: 1");
    return;
  }
  // One byte of the buffer is never announced, so its text always ends in a
  // terminator; a longer value reports the size it needs and is answered empty.
  constexpr DWORD kAnnounced = 1023;
  char value[kAnnounced + 1] = {};
  const DWORD length = ::GetEnvironmentVariableA(args[0].c_str(), value, kAnnounced);
  if (length == 0 || length >= kAnnounced) value[0] = '\0';
  SendCompleteEvent("GET_ENVIRONMENT", value);
}

void Wnd::OnSetEnvironment(CommandArgs& args) {
  if (args.size() != 2) {
    WriteLog("SET_ENVIRONMENT, argc must equal: 2");
    return;
  }
  const BOOL result = ::SetEnvironmentVariableA(args[0].c_str(), args[1].c_str());
  SendCompleteEvent("SET_ENVIRONMENT", result ? "1" : "0");
}

void Wnd::OnGetMacAddr(CommandArgs&) {
  SendCompleteEvent("GET_MACADDR", GetMacAddress(), theApp.LaunchTick);
}

void Wnd::OnGetExeVer(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("GET_EXE_VER, argc must equal: 1");
    return;
  }
  try {
    SendCompleteEvent("GET_EXE_VER", args[0], GetFileVersionString(args[0].c_str()));
  } catch (const std::bad_alloc&) {
    SendCompleteEvent("GET_EXE_VER_FAILED", args[0]);
  }
}

void Wnd::OnGetVersion(CommandArgs&) { SendCompleteEvent("GET_VERSION", "1"); }

void Wnd::OnGetWindowsVer(CommandArgs&) {
  OSVERSIONINFOEXA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
    SendCompleteEvent("GET_WINDOWS_VER_FAILTE");
    return;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber),
                static_cast<int>(info.dwPlatformId), static_cast<int>(info.wServicePackMajor),
                static_cast<int>(info.wServicePackMinor), static_cast<int>(info.wSuiteMask),
                static_cast<int>(info.wProductType));
  SendCompleteEvent("GET_WINDOWS_VER", text);
}
