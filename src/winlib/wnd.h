// A window object of the class layer: wraps one window handle and sees its
// messages through a comctl32 subclass (SetWindowSubclass with `this` as the
// reference data), so it works for windows of any class, including controls
// whose class another module registered.
//
// Teardown order: on WM_NCDESTROY the object first lets WindowProc and the
// original procedure see the message, removes its subclass while the handle
// is still valid, forgets the handle, ends the message loop when it was the
// application's main window, and calls PostNcDestroy last, where an object
// that owns itself may delete itself.
#pragma once

#include <windows.h>

namespace winlib {

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // CreateWindowExA, then subclassing. Messages sent during creation
  // (WM_NCCREATE, WM_CREATE) reach only the class's own procedure.
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                int width, int height, HWND parent, HMENU menu, LPVOID param = nullptr);
  // Takes an existing window; fails when this object already has one.
  BOOL SubclassWindow(HWND window);
  // Gives the window back without destroying it.
  HWND UnsubclassWindow();
  BOOL DestroyWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object that has subclassed the window, or null.
  static CWnd* FromHandle(HWND window);

  // Offers a message to the objects of its target window and of the target's
  // parents, up to and including `last`, innermost first, as the class
  // library's message pump does; TRUE when one of them handled it.
  static BOOL WalkPreTranslateTree(HWND last, MSG* msg);

  // Sees a message of this window or of a window inside it before it is
  // translated and dispatched (see WalkPreTranslateTree); TRUE when handled.
  virtual BOOL PreTranslateMessage(MSG* msg);

  HWND m_hWnd = nullptr;

 protected:
  // Every message of the window; the default passes it on.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The original procedure of the window.
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
  // Called after the window is gone; the handle is already null.
  virtual void PostNcDestroy();

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  void OnFinalMessage();
};

}  // namespace winlib
