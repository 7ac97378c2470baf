// In-process tests of the login dialogs: OLE on the test thread, the
// application's configuration as the dialogs read it (the program's own
// application object), the user's log folder, a loopback server for the
// login page, and modal runs whose page steps play on the dialog's loop.
#pragma once

#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "page_side.h"
#include "win_test_support.h"
#include "winlib/dialog.h"
#include "winlib/html_dialog.h"

namespace testing_support {

constexpr char kLoginCaption[] = "Morvane login test";
// The result of a modal run that a watchdog had to end.
constexpr INT_PTR kTimedOut = 999;

class LoginDialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the dialog modally; each step runs on a later tick of its loop,
  // after the messages the step before posted have been handled. A dialog
  // still running 10 s after the last step ends with kTimedOut.
  static INT_PTR RunModal(winlib::CDialog& dialog, std::vector<std::function<void()>> steps);

  // This process's messages in the user's log since SetUp.
  std::vector<std::string> NewLogLines() const;

  LoopbackHttpServer server_;

 private:
  size_t logLinesBefore_ = 0;
};

// Messages a window receives, seen through a subclass of the test's own.
class MessageRecorder {
 public:
  explicit MessageRecorder(HWND window);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  bool Saw(UINT message, WPARAM wParam) const;

 private:
  static LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR self);
  HWND window_;
  std::vector<MSG> seen_;
};

}  // namespace testing_support
