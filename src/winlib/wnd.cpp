#include "winlib/wnd.h"

#include <commctrl.h>

#include "winlib/app.h"

namespace winlib {
namespace {

// One subclass id for all our objects: a window has at most one CWnd.
constexpr UINT_PTR kSubclassId = 0x4D4F5256;
// The window property that leads from a window to its object (the import
// library of the toolchain lacks GetWindowSubclass).
constexpr char kObjectProperty[] = "Morvane.CWnd";

}  // namespace

CWnd::~CWnd() {
  // An object that dies before its window leaves the window alive but unhooked.
  if (m_hWnd) UnsubclassWindow();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, LPVOID param) {
  if (m_hWnd) return FALSE;
  HWND window = ::CreateWindowExA(exStyle, className, windowName, style, x, y, width, height,
                                  parent, menu, ::GetModuleHandleA(nullptr), param);
  if (!window) return FALSE;
  if (!SubclassWindow(window)) {
    ::DestroyWindow(window);
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::SubclassWindow(HWND window) {
  if (m_hWnd || !::IsWindow(window)) return FALSE;
  if (!::SetWindowSubclass(window, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    return FALSE;
  ::SetPropA(window, kObjectProperty, this);
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::UnsubclassWindow() {
  HWND window = m_hWnd;
  if (window) {
    ::RemovePropA(window, kObjectProperty);
    ::RemoveWindowSubclass(window, SubclassProc, kSubclassId);
  }
  m_hWnd = nullptr;
  return window;
}

CWnd* CWnd::FromHandle(HWND window) {
  // Another process's window may carry the property too, with its own pointer.
  DWORD process = 0;
  if (!window || !::GetWindowThreadProcessId(window, &process) || process != ::GetCurrentProcessId()) return nullptr;
  return static_cast<CWnd*>(::GetPropA(window, kObjectProperty));
}

BOOL CWnd::WalkPreTranslateTree(HWND last, MSG* msg) {
  for (HWND window = msg->hwnd; window; window = ::GetParent(window)) {
    CWnd* object = FromHandle(window);
    if (object && object->PreTranslateMessage(msg)) return TRUE;
    if (window == last) break;
  }
  return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return Default(message, wParam, lParam);
}

LRESULT CWnd::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefSubclassProc(m_hWnd, message, wParam, lParam);
}

void CWnd::PostNcDestroy() {}

void CWnd::OnFinalMessage() {
  UnsubclassWindow();
  CWinAppEx* app = CWinAppEx::Current();
  if (app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    ::PostQuitMessage(0);
  }
  PostNcDestroy();
}

LRESULT CALLBACK CWnd::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR, DWORD_PTR self) {
  CWnd* wnd = reinterpret_cast<CWnd*>(self);
  if (!wnd || wnd->m_hWnd != window) return ::DefSubclassProc(window, message, wParam, lParam);
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) wnd->OnFinalMessage();
  return result;
}

}  // namespace winlib
