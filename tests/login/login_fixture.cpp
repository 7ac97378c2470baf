/*
 * Plays a list of callbacks inside a dialog's modal loop and captures what the run leaves behind,
 * in the log or as window messages. RunModal loads the file-level step list and starts a thread
 * timer; each tick that finds g_running set runs one step or, once the list is used up, checks the
 * time limit. That state is shared, so one run must finish before the next begins.
 */
#include "login_fixture.h"

#include <commctrl.h>

#include <utility>

#include "app/launcher_app.h"
#include "app/log.h"
#include "launcher_process.h"

namespace testing_support {
namespace {

std::vector<std::function<void()>> g_steps;
size_t g_nextStep = 0;
winlib::CDialog* g_running = nullptr;
DWORD g_stepsDoneAt = 0;

void CALLBACK OnStepTick(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_running) return;
  if (g_nextStep < g_steps.size()) {
    // The index moves on before the step is called, so a step that pumps messages itself lets the
    // next tick run the following step, not the same one again.
    g_steps[g_nextStep++]();
    g_stepsDoneAt = ::GetTickCount();
  } else if (::GetTickCount() - g_stepsDoneAt > 10000) {
    g_running->EndDialog(kTimedOut);
  }
}

}  // namespace

void LoginDialogTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
  ASSERT_TRUE(server_.listening());
  const std::string logPath = DocumentsLogPath();
  ::CreateDirectoryA(logPath.substr(0, logPath.find_last_of('\\')).c_str(), nullptr);
  logLinesBefore_ = LoggedBy(::GetCurrentProcessId()).size();
  theApp.Config.LauncherCaption = kLoginCaption;
  theApp.Config.LoginUrl = server_.Url("/login");
  theApp.Config.LauncherType = 2;
  theApp.AccessToken.clear();
}

void LoginDialogTest::TearDown() { ::OleUninitialize(); }

INT_PTR LoginDialogTest::RunModal(winlib::CDialog& dialog, std::vector<std::function<void()>> steps) {
  g_steps = std::move(steps);
  g_nextStep = 0;
  g_running = &dialog;
  g_stepsDoneAt = ::GetTickCount();
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, OnStepTick);
  const INT_PTR result = dialog.DoModal();
  ::KillTimer(nullptr, timer);
  g_running = nullptr;
  EXPECT_EQ(g_nextStep, g_steps.size()) << "the dialog ended before its last step";
  g_steps.clear();
  return result;
}

std::vector<std::string> LoginDialogTest::NewLogLines() const {
  std::vector<std::string> lines = LoggedBy(::GetCurrentProcessId());
  // The clamp keeps the erase in range if the log shrank: with 5 lines before and 3 now, it
  // removes 3 and returns none.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(logLinesBefore_, lines.size())));
  return lines;
}

MessageRecorder::MessageRecorder(HWND window) : window_(window) {
  ::SetWindowSubclass(window, Record, 1, reinterpret_cast<DWORD_PTR>(this));
}

MessageRecorder::~MessageRecorder() {
  if (::IsWindow(window_)) ::RemoveWindowSubclass(window_, Record, 1);
}

bool MessageRecorder::Saw(UINT message, WPARAM wParam) const {
  for (const MSG& msg : seen_) {
    if (msg.message == message && msg.wParam == wParam) return true;
  }
  return false;
}

LRESULT CALLBACK MessageRecorder::Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR self) {
  MSG msg = {window, message, wParam, lParam, 0, {}};
  // Recorded before being passed on, so the message counts even if its handling destroys the
  // window.
  reinterpret_cast<MessageRecorder*>(self)->seen_.push_back(msg);
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace testing_support
