// The application object of our thin class layer, after the Windows class
// library's CWinAppEx and WTL's CMessageLoop:
//  - one global object derived from CWinAppEx, constructed during static
//    initialisation; the program entry (winmain.cpp) finds it through Current();
//  - the entry calls InitInstance(); on false it returns ExitInstance() at once,
//    on true it runs the message loop and then returns ExitInstance();
//  - the loop calls OnIdle(count) with a growing count each time the queue is
//    empty, until OnIdle returns FALSE; only a message that is not a mouse move,
//    paint or caret blink starts a new idle phase (as WTL and the class library);
//  - message filters see every message before it is translated and dispatched;
//  - destroying the main window ends the loop with exit code 0.
// Everything here runs on the UI thread.
#pragma once

#include <windows.h>

#include <vector>

namespace winlib {

class CWnd;

class IMessageFilter {
 public:
  virtual ~IMessageFilter() = default;
  // TRUE when the message was handled and must not be dispatched.
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class IIdleHandler {
 public:
  virtual ~IIdleHandler() = default;
  // TRUE when the handler wants another idle call before the next message.
  virtual BOOL OnIdle() = 0;
};

class CWinAppEx {
 public:
  CWinAppEx();
  virtual ~CWinAppEx();
  CWinAppEx(const CWinAppEx&) = delete;
  CWinAppEx& operator=(const CWinAppEx&) = delete;

  // The application object of this process, or null before it is constructed.
  static CWinAppEx* Current();

  virtual BOOL InitInstance();
  // Runs the message loop until WM_QUIT, then returns ExitInstance().
  virtual int Run();
  // Runs the idle handlers; TRUE when one of them wants more idle time.
  virtual BOOL OnIdle(LONG count);
  // The exit code: the WM_QUIT code, 0 when the loop never ran.
  virtual int ExitInstance();
  // Offers the message to the filters, newest first.
  virtual BOOL PreTranslateMessage(MSG* msg);

  void AddMessageFilter(IMessageFilter* filter);
  void RemoveMessageFilter(IMessageFilter* filter);
  void AddIdleHandler(IIdleHandler* handler);
  void RemoveIdleHandler(IIdleHandler* handler);

  // Messages that do not start a new idle phase.
  static bool IsIdleMessage(const MSG& msg);

  HINSTANCE m_hInstance = nullptr;
  CWnd* m_pMainWnd = nullptr;

 private:
  std::vector<IMessageFilter*> filters_;
  std::vector<IIdleHandler*> idleHandlers_;
  int quitCode_ = 0;
};

// The program entry's work: InitInstance, the loop, ExitInstance.
int RunApplication(HINSTANCE instance);

}  // namespace winlib
