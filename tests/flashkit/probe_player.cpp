// A player module for the kit's tests, built in variants by compile
// definitions (tests/CMakeLists.txt):
//   PROBE_VERSION=a,b,c,d  PROBE_FLAGS=n  PROBE_MAGIC=n  (default: 11.2.202.1,
//                          transparent, the right magic)
//   PROBE_NO_UNREGISTER    leaves out the PlayerUnregisterClass export
//   PROBE_NOT_A_PLAYER     exports nothing (a plain DLL)
//   PROBE_IMPORTS_PLANT    imports morvane_plant.dll (plant.cpp), which no
//                          system folder holds
//   PROBE_VANISHES_WHEN_SHOWN  the control destroys itself when first shown,
//                          so its creation hands out a handle already gone
// Its control window answers the kit's messages simply and observably:
// loading a movie sends the listener FSCommand "LOADED" with the URL; a
// function call answers <string>request</string>; painting fills the DC with
// kProbeColour; WM_SIZE is handled; the standard menu setting is kept in the
// window property "ProbeStandardMenu" (1: off, 2: on).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flashkit/player_protocol.h"

#ifndef PROBE_VERSION
#define PROBE_VERSION 11, 2, 202, 1
#endif
#ifndef PROBE_FLAGS
#define PROBE_FLAGS kPlayerCanPlayTransparent
#endif
#ifndef PROBE_MAGIC
#define PROBE_MAGIC kPlayerModuleMagic
#endif

#ifndef PROBE_NOT_A_PLAYER

namespace {

constexpr COLORREF kProbeColour = RGB(0x20, 0x60, 0xA0);

struct ControlState {
  PFPCEventListener listener = nullptr;
  LPARAM context = 0;
};

HMODULE g_module = nullptr;
ATOM g_atom = 0;
char g_className[64];

ControlState* State(HWND window) {
  return reinterpret_cast<ControlState*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

void Notify(HWND window, UINT code, LPCSTR text1, LPCSTR text2) {
  ControlState* state = State(window);
  if (state == nullptr || state->listener == nullptr) return;
  SFPCNotification notification{};
  notification.hdr.hwndFrom = window;
  notification.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(window));
  notification.hdr.code = code;
  notification.text1 = text1;
  notification.text2 = text2;
  state->listener(window, state->context, &notification.hdr);
}

LRESULT CallFunction(const FPCFunctionCall& call) {
  if (call.request == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string answer = std::string("<string>") + call.request + "</string>";
  const DWORD needed = static_cast<DWORD>(answer.size() + 1);
  if (call.response == nullptr) return 0;
  const DWORD room = *call.responseLength;
  *call.responseLength = needed;
  if (room == 0) return ERROR_MORE_DATA;
  const DWORD copied = room < needed ? room - 1 : needed - 1;
  std::memcpy(call.response, answer.data(), copied);
  call.response[copied] = '\0';
  return room < needed ? ERROR_MORE_DATA : 0;
}

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ControlState));
      break;
    case WM_NCDESTROY:
      ::RemovePropA(window, "ProbeStandardMenu");
      delete State(window);
      ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
    case FPCM_SETLISTENER:
      State(window)->listener = reinterpret_cast<PFPCEventListener>(wParam);
      State(window)->context = lParam;
      return 0;
    case FPCM_LOADMOVIE:
      Notify(window, FPCN_FSCOMMAND, "LOADED", reinterpret_cast<LPCSTR>(lParam));
      return S_OK;
    case FPCM_PUTMOVIE: {
      // The bytes and where they came from, as one text.
      const auto* movie = reinterpret_cast<const FPCMovieBytes*>(lParam);
      const std::string bytes(static_cast<const char*>(movie->data), movie->size);
      Notify(window, FPCN_FSCOMMAND, "PUT", (bytes + " from " + movie->baseUrl).c_str());
      return S_OK;
    }
    case FPCM_CALLFUNCTION:
      return CallFunction(*reinterpret_cast<FPCFunctionCall*>(lParam));
    case FPCM_PAINTTO: {
      RECT area;
      ::GetClientRect(window, &area);
      HBRUSH brush = ::CreateSolidBrush(kProbeColour);
      ::FillRect(reinterpret_cast<HDC>(wParam), &area, brush);
      ::DeleteObject(brush);
      return TRUE;
    }
    case FPCM_PUTSTANDARDMENU:
      ::SetPropA(window, "ProbeStandardMenu", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(wParam ? 2 : 1)));
      return 0;
#ifdef PROBE_VANISHES_WHEN_SHOWN
    case WM_SHOWWINDOW:
      if (wParam) {
        ::DestroyWindow(window);
        return 0;
      }
      break;
#endif
    case FPCM_CALLWNDPROC: {
      auto* call = reinterpret_cast<FPCWndProcCall*>(lParam);
      call->handled = call->message == WM_SIZE;
      call->result = 0;
      return TRUE;
    }
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

constexpr uint16_t kVersion[4] = {PROBE_VERSION};

}  // namespace

extern "C" {

__declspec(dllexport) const PlayerModuleInfo* PlayerGetModuleInfo(void);
__declspec(dllexport) ATOM PlayerRegisterClass(void);
#ifndef PROBE_NO_UNREGISTER
__declspec(dllexport) void PlayerUnregisterClass(void);
#endif

const PlayerModuleInfo* PlayerGetModuleInfo(void) {
  // a.b.c.d stored as d, c, b, a.
  static const PlayerModuleInfo info = {
      PROBE_MAGIC, sizeof(PlayerModuleInfo), {kVersion[3], kVersion[2], kVersion[1], kVersion[0]}, PROBE_FLAGS};
  return &info;
}

#ifdef PROBE_IMPORTS_PLANT
__declspec(dllimport) int PlantAnswer(void);
#endif

ATOM PlayerRegisterClass(void) {
#ifdef PROBE_IMPORTS_PLANT
  if (PlantAnswer() != 42) return 0;
#endif
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&g_atom), &g_module);
  // Unique per module instance, as several copies may be loaded at once.
  std::snprintf(g_className, sizeof g_className, "ProbePlayerControl%p", static_cast<void*>(g_module));
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_GLOBALCLASS;
  windowClass.lpfnWndProc = ControlProc;
  windowClass.hInstance = g_module;
  windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = g_className;
  g_atom = ::RegisterClassExA(&windowClass);
  return g_atom;
}

#ifndef PROBE_NO_UNREGISTER
void PlayerUnregisterClass(void) {
  ::UnregisterClassA(MAKEINTATOM(g_atom), g_module);
  g_atom = 0;
}
#endif

}  // extern "C"

#endif
