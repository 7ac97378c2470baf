// The launcher with a stand-in for its login page's script, run as a
// process by the login process tests. The page's steps come from the
// environment (MORVANE_LOGIN_PAGE, steps separated by '|'):
//   Name=text        window.external.Name(text)   (StartGameV2=, OpenLink=...)
//   ResizeAndCenter=w,h                            (two numbers)
//   Name             window.external.Name()       (ExitApp, DragMove)
//   Enter, Close     the Enter key, the close box (WM_CLOSE)
// one step each tenth of a second, through the real COM paths (page_side.h).
//
// MORVANE_LOGIN_PROBE selects what runs:
//   launcher  the real start sequence (configured by config.txt beside the
//             probe), whose login page the steps drive (the login dialog,
//             or the launcher dialog's viewer);
//   viewer    the embedded viewer in a stand-in for the launcher dialog,
//             with the launch reports of config.txt's launcher type. When
//             the viewer is gone the probe sets the event named by
//             MORVANE_PROBE_GONE_EVENT, then delivers the HTTP events until
//             the event named by MORVANE_PROBE_QUIT_EVENT is set, and ends
//             with the application's exit sequence.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/config_loader.h"
#include "app/launcher_app.h"
#include "core/launch_tick.h"
#include "login/html_viewer.h"
#include "page_side.h"
#include "res/resource.h"
#include "winlib/dialog.h"

namespace {

using testing_support::PageSide;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> Steps() {
  std::vector<std::string> steps;
  const std::string text = Environment("MORVANE_LOGIN_PAGE");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    steps.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return steps;
}

void PlayStep(winlib::CDHtmlDialog& dialog, const std::string& step) {
  HWND window = dialog.GetSafeHwnd();
  if (step == "Enter") {
    ::PostMessageA(window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    return;
  }
  if (step == "Close") {
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    return;
  }
  const size_t equals = step.find('=');
  const std::string name = step.substr(0, equals);
  std::vector<testing_support::ScriptValue> arguments;
  if (name == "ResizeAndCenter") {
    const std::string numbers = step.substr(equals + 1);
    arguments = {testing_support::Int(std::atoi(numbers.c_str())),
                 testing_support::Int(std::atoi(numbers.substr(numbers.find(',') + 1).c_str()))};
  } else if (equals != std::string::npos) {
    arguments = {testing_support::Text(step.substr(equals + 1))};
  }
  PageSide(dialog.GetBrowser()).Call(name, arguments);
}

// The steps, played on whatever HTML dialog `find` returns, one a tick.
class PagePlayer {
 public:
  using Finder = winlib::CDHtmlDialog* (*)();

  static void Start(Finder find) {
    steps_ = Steps();
    find_ = find;
    ::SetTimer(nullptr, 0, 100, OnTick);
  }

 private:
  static void CALLBACK OnTick(HWND, UINT, UINT_PTR timer, DWORD) {
    winlib::CDHtmlDialog* dialog = find_();
    if (!dialog) return;
    if (next_ >= steps_.size()) {
      ::KillTimer(nullptr, timer);
      return;
    }
    PlayStep(*dialog, steps_[next_++]);
  }

  static inline std::vector<std::string> steps_;
  static inline size_t next_ = 0;
  static inline Finder find_ = nullptr;
};

BOOL CALLBACK FindHtmlDialog(HWND window, LPARAM found) {
  auto* dialog = dynamic_cast<winlib::CDHtmlDialog*>(winlib::CWnd::FromHandle(window));
  if (!dialog) return TRUE;
  *reinterpret_cast<winlib::CDHtmlDialog**>(found) = dialog;
  return FALSE;
}

// A top-level window or any window inside it.
BOOL CALLBACK FindHtmlDialogWithin(HWND window, LPARAM found) {
  if (!FindHtmlDialog(window, found)) return FALSE;
  ::EnumChildWindows(window, FindHtmlDialog, found);
  return *reinterpret_cast<winlib::CDHtmlDialog**>(found) == nullptr;
}

// The login page of the start sequence: this thread's HTML dialog, the
// login dialog or the launcher dialog's viewer (a child of its companion).
winlib::CDHtmlDialog* LoginDialog() {
  winlib::CDHtmlDialog* dialog = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindHtmlDialogWithin, reinterpret_cast<LPARAM>(&dialog));
  return dialog;
}

// Stands in for the launcher dialog: holds the viewer and ends with OK
// when the viewer enters the game.
class ViewerContainer : public winlib::CDialog, public IGameEntrance {
 public:
  ViewerContainer() : CDialog(IDD_LOGIN), viewer_(*this) {}
  void EnterGame() override { EndDialog(IDOK); }
  static winlib::CDHtmlDialog* Viewer() { return current_ ? &current_->viewer_ : nullptr; }

 protected:
  BOOL OnInitDialog() override {
    current_ = this;
    ::MoveWindow(m_hWnd, 0, 0, 1000, 600, FALSE);
    viewer_.Create(m_hWnd);
    ::MoveWindow(viewer_.GetSafeHwnd(), 20, 20, 960, 545, FALSE);
    return TRUE;
  }
  void PostNcDestroy() override { current_ = nullptr; }

 private:
  static inline ViewerContainer* current_ = nullptr;
  CHTMLViewer viewer_;
};

int RunViewer() {
  LoadConfig(theApp.Config);
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  theApp.LaunchTick = LaunchTickFromFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  ::OleInitialize(nullptr);
  theApp.HttpManager.Start(1);
  PagePlayer::Start(ViewerContainer::Viewer);
  {
    ViewerContainer container;
    if (container.DoModal() != IDOK) return 2;
  }
  const winlib::UniqueHandle gone(::OpenEventA(EVENT_MODIFY_STATE, FALSE, Environment("MORVANE_PROBE_GONE_EVENT").c_str()));
  const winlib::UniqueHandle quit(::OpenEventA(SYNCHRONIZE, FALSE, Environment("MORVANE_PROBE_QUIT_EVENT").c_str()));
  if (!gone || !quit) return 3;
  ::SetEvent(gone.get());
  HANDLE waitFor = quit.get();
  while (::MsgWaitForMultipleObjects(1, &waitFor, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
    theApp.OnIdle(0);
  }
  return theApp.ExitInstance();
}

}  // namespace

int main() {
  if (Environment("MORVANE_LOGIN_PROBE") == "viewer") return RunViewer();
  PagePlayer::Start(LoginDialog);
  return winlib::RunApplication(::GetModuleHandleA(nullptr));
}
