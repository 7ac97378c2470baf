/*
 * Checks how winlib::CWnd ties a C++ object to a window, using real STATIC controls. One test
 * class records teardown steps in a vector that outlives it; the other deletes itself in
 * PostNcDestroy and reports that through a flag. The tests go from creation and teardown through
 * subclassing an existing window to the end of the application's message loop.
 */
#include "winlib/wnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winlib/app.h"

namespace {

class RecordingWnd : public winlib::CWnd {
 public:
  explicit RecordingWnd(std::vector<std::string>* events) : events_(events) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The plain control answers 0 to WM_USER, so 42 shows that the object is hooked in.
    if (message == WM_USER) return 42;
    // Recorded before the base class handles the message, so it comes ahead of whatever that
    // handling triggers.
    if (message == WM_NCDESTROY) events_->push_back("ncdestroy");
    return CWnd::WindowProc(message, wParam, lParam);
  }
  void PostNcDestroy() override {
    // The text depends on m_hWnd, so the list of events also proves that the handle was already
    // cleared.
    events_->push_back(m_hWnd ? "post-ncdestroy with handle" : "post-ncdestroy");
  }

 private:
  std::vector<std::string>* events_;
};

// Owns itself, as the launcher's windows do: deleted when its window goes.
class SelfDeletingWnd : public winlib::CWnd {
 public:
  explicit SelfDeletingWnd(bool* deleted) : deleted_(deleted) {}
  ~SelfDeletingWnd() override { *deleted_ = true; }

 protected:
  // Nothing may touch the object after this call, so it has to be created with new.
  void PostNcDestroy() override { delete this; }

 private:
  bool* deleted_;
};

TEST(Wnd, SeesMessagesAndTearsDownInOrder) {
  std::vector<std::string> events;
  RecordingWnd wnd(&events);
  ASSERT_TRUE(wnd.CreateEx(0, "STATIC", "recording", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr));
  HWND window = wnd.m_hWnd;
  EXPECT_EQ(::SendMessageA(window, WM_USER, 0, 0), 42);
  // Messages the object does not handle still reach the control's own procedure.
  EXPECT_EQ(::SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("renamed")), TRUE);
  char text[32] = {};
  ::GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ(text, "renamed");

  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.m_hWnd, nullptr);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(events, (std::vector<std::string>{"ncdestroy", "post-ncdestroy"}));
}

TEST(Wnd, SubclassesAnExistingWindowAndGivesItBack) {
  HWND window = ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> events;
  {
    RecordingWnd wnd(&events);
    ASSERT_TRUE(wnd.SubclassWindow(window));
    EXPECT_FALSE(wnd.SubclassWindow(window));  // one window per object
    EXPECT_EQ(::SendMessageA(window, WM_USER, 0, 0), 42);
    EXPECT_EQ(wnd.UnsubclassWindow(), window);
    EXPECT_EQ(::SendMessageA(window, WM_USER, 0, 0), 0);
    // Hooked once more, so that the destructor at the end of the scope has a window to release.
    ASSERT_TRUE(wnd.SubclassWindow(window));
  }
  // The object died first: the window lives on, unhooked.
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(::SendMessageA(window, WM_USER, 0, 0), 0);
  ::DestroyWindow(window);
  // The window was destroyed after the object had let go of it, so no WM_NCDESTROY was recorded.
  EXPECT_TRUE(events.empty());
}

TEST(Wnd, ObjectThatOwnsItselfIsDeletedWithItsWindow) {
  bool deleted = false;
  auto* wnd = new SelfDeletingWnd(&deleted);
  ASSERT_TRUE(wnd->CreateEx(0, "STATIC", "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr));
  ::DestroyWindow(wnd->m_hWnd);
  EXPECT_TRUE(deleted);
}

TEST(Wnd, DestroyingTheMainWindowEndsTheLoop) {
  winlib::CWinAppEx app;
  bool deleted = false;
  auto* wnd = new SelfDeletingWnd(&deleted);
  ASSERT_TRUE(wnd->CreateEx(0, "STATIC", "main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr));
  app.m_pMainWnd = wnd;
  ::PostMessageA(wnd->m_hWnd, WM_CLOSE, 0, 0);  // DefWindowProc destroys it
  // The WM_CLOSE is already queued, so the loop picks it up, and Run returns once the main window
  // is gone.
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(deleted);
  // The window object has been deleted by now; the application must not keep a pointer to it.
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

}  // namespace
