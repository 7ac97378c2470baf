/*
 * Runs the application's message loop on the test's own thread and checks when idle calls come,
 * which exit code Run returns and that filters get a message before its window does. Messages are
 * posted before Run or from an idle call within it. Every test also arranges a PostQuitMessage,
 * from an idle call, a timer or ahead of Run, because the loop ends on that.
 */
#include "winlib/app.h"

#include <gtest/gtest.h>

#include <string>

#include "winlib/wnd.h"

namespace {

// Records idle calls; quits in the second call of the first idle phase.
class ScriptedApp : public winlib::CWinAppEx {
 public:
  BOOL OnIdle(LONG count) override {
    log += "idle" + std::to_string(count) + ' ';
    if (count == 1) ::PostQuitMessage(7);
    // TRUE for count 0 brings the call with count 1; FALSE then ends the phase.
    return count < 1;  // asks for a second call
  }
  int ExitInstance() override {
    exited = true;
    return CWinAppEx::ExitInstance() + 100;
  }
  std::string log;
  bool exited = false;
};

TEST(MessageLoop, IdlesOnceTheQueueIsEmptyAndReturnsTheExitCode) {
  ScriptedApp app;
  ::PostThreadMessageA(::GetCurrentThreadId(), WM_USER, 0, 0);
  // The 7 given to PostQuitMessage comes back through the base ExitInstance, and the override adds
  // 100.
  EXPECT_EQ(app.Run(), 107);
  EXPECT_TRUE(app.exited);
  EXPECT_EQ(app.log, "idle0 idle1 ");
}

// Posts one message in the first idle call; a timer ends the loop later.
class PostOnFirstIdle : public winlib::IIdleHandler {
 public:
  BOOL OnIdle() override {
    // Posts once only, so a second call can come from nothing but this message.
    if (++calls == 1) ::PostMessageA(target, message, 0, 0);
    return FALSE;
  }
  HWND target = nullptr;
  UINT message = 0;
  int calls = 0;
};

void CALLBACK QuitOnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(window, id);
  ::PostQuitMessage(0);
}

TEST(MessageLoop, OnlyRealMessagesStartANewIdlePhase) {
  // Two calls mean that the message started a new idle phase, one that it didn't.
  const struct {
    UINT message;
    int idleCalls;
  } cases[] = {
      {WM_MOUSEMOVE, 1}, {WM_NCMOUSEMOVE, 1}, {WM_PAINT, 1}, {0x0118 /* caret blink */, 1},
      {WM_USER, 2},      {WM_KEYDOWN, 2},
  };
  for (const auto& c : cases) {
    winlib::CWinAppEx app;
    winlib::CWnd window;
    ASSERT_TRUE(window.CreateEx(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr));
    PostOnFirstIdle handler;
    handler.target = window.m_hWnd;
    handler.message = c.message;
    app.AddIdleHandler(&handler);
    ::SetTimer(window.m_hWnd, 1, 100, &QuitOnTimer);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(handler.calls, c.idleCalls) << "message " << c.message;
    window.DestroyWindow();
  }
}

class SwallowUser : public winlib::IMessageFilter {
 public:
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_USER) return FALSE;
    ++swallowed;
    return TRUE;
  }
  int swallowed = 0;
};

class CountUser : public winlib::CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_USER) ++seen;
    // Passed on even when counted, so the window behaves as usual.
    return CWnd::WindowProc(message, wParam, lParam);
  }
  int seen = 0;
};

TEST(MessageLoop, FiltersSeeMessagesBeforeTheyAreDispatched) {
  winlib::CWinAppEx app;
  CountUser window;
  ASSERT_TRUE(window.CreateEx(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr));
  SwallowUser filter;
  app.AddMessageFilter(&filter);
  ::PostMessageA(window.m_hWnd, WM_USER, 0, 0);
  ::PostQuitMessage(0);
  app.Run();
  EXPECT_EQ(filter.swallowed, 1);
  EXPECT_EQ(window.seen, 0);

  // The same message now reaches the window, which shows that the filter alone had held it back.
  app.RemoveMessageFilter(&filter);
  ::PostMessageA(window.m_hWnd, WM_USER, 0, 0);
  ::PostQuitMessage(0);
  app.Run();
  EXPECT_EQ(window.seen, 1);
  window.DestroyWindow();
}

}  // namespace
