// Drives the command bridge as the movie does: a command name and its
// argument text into the real dispatcher; out come the calls the movie would
// receive and the lines this process wrote to the log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/launcher_app.h"
#include "fpc_recorder.h"
#include "flash/player_wnd.h"

// The application object that the handlers read their state from.
extern CLauncherApp theApp;

class CommandBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Dispatches one command; returns the movie calls it made.
  std::vector<testing_support::MovieCall> Send(const char* command, const char* arguments);
  // The "COMPLETE_EVENT" texts of a Send, other calls left out.
  std::vector<std::string> Replies(const char* command, const char* arguments);
  // This process's log messages written since SetUp or the last call.
  std::vector<std::string> NewLogLines();

  std::unique_ptr<CTransparentFlashPlayerControlWnd> wnd_;
  HWND control_ = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
  size_t logMark_ = 0;
};
