// The player-window calls: each sends its FPCM_ message to the control window,
// whose class the player module implements. A handle that names no window
// gets a failure result rather than the 0 a lost SendMessage returns, which
// for some of these messages would read as success.
#include <windows.h>

#include "flashkit/fpc.h"

// A lost window is silently ignored, since there is no return value to report it with.
extern "C" void WINAPI FPC_PutStandardMenu(HWND control, BOOL show) {
  if (::IsWindow(control)) ::SendMessageA(control, FPCM_PUTSTANDARDMENU, static_cast<WPARAM>(show), 0);
}

extern "C" void WINAPI FPCSetEventListener(HWND control, PFPCEventListener listener, LPARAM context) {
  if (::IsWindow(control)) {
    ::SendMessageA(control, FPCM_SETLISTENER, reinterpret_cast<WPARAM>(listener), context);
  }
}

extern "C" HRESULT WINAPI FPC_LoadMovieA(HWND control, int layer, LPCSTR url) {
  if (url == nullptr) return E_POINTER;
  if (!::IsWindow(control)) return E_HANDLE;
  return static_cast<HRESULT>(
      ::SendMessageA(control, FPCM_LOADMOVIE, static_cast<WPARAM>(layer), reinterpret_cast<LPARAM>(url)));
}

extern "C" HRESULT WINAPI FPC_PutMovieFromMemoryA(HWND control, int layer, LPCVOID data, DWORD size,
                                                  LPCSTR baseUrl) {
  // Null data passes only with size 0, so an empty buffer still reaches the control, whose HRESULT
  // then decides.
  if (baseUrl == nullptr || (data == nullptr && size != 0)) return E_POINTER;
  if (!::IsWindow(control)) return E_HANDLE;
  // The struct may live in this stack frame because SendMessageA returns only after the control
  // has handled the message, even when its window belongs to another thread.
  const FPCMovieBytes movie{data, size, baseUrl};
  return static_cast<HRESULT>(
      ::SendMessageA(control, FPCM_PUTMOVIE, static_cast<WPARAM>(layer), reinterpret_cast<LPARAM>(&movie)));
}

extern "C" DWORD WINAPI FPCCallFunctionA(HWND control, LPCSTR request, LPSTR response, DWORD* responseLength) {
  // A null response may come with a length pointer, which can then carry back the size needed, or
  // without one; a buffer without its length is refused, as the control could not tell where it
  // ends.
  if (request == nullptr || (response != nullptr && responseLength == nullptr)) return ERROR_INVALID_PARAMETER;
  if (!::IsWindow(control)) return ERROR_INVALID_WINDOW_HANDLE;
  FPCFunctionCall call{request, response, responseLength};
  return static_cast<DWORD>(::SendMessageA(control, FPCM_CALLFUNCTION, 0, reinterpret_cast<LPARAM>(&call)));
}

extern "C" BOOL WINAPI FPC_PaintTo(HWND control, HDC dc) {
  if (dc == nullptr || !::IsWindow(control)) return FALSE;
  return ::SendMessageA(control, FPCM_PAINTTO, reinterpret_cast<WPARAM>(dc), 0) != 0;
}

extern "C" BOOL WINAPI FPC_CallWndProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT* result, BOOL* handled) {
  FPCWndProcCall call{message, wParam, lParam, 0, FALSE};
  const bool sent = ::IsWindow(control) &&
                    ::SendMessageA(control, FPCM_CALLWNDPROC, 0, reinterpret_cast<LPARAM>(&call)) != 0;
  // Both outputs are written even when nothing was sent: a dead handle gives 0, FALSE and a FALSE
  // return. A TRUE return with *handled FALSE means the control answered but did not handle the
  // message.
  if (result != nullptr) *result = sent ? call.result : 0;
  if (handled != nullptr) *handled = sent && call.handled;
  return sent;
}
