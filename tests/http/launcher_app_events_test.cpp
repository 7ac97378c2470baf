// The application object delivers HTTP events from its message loop even
// when no message comes: the manager's notifier wakes the loop, OnIdle
// delivers.
#include "http_test_support.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include "app/launcher_app.h"

namespace {

using http_testing::Answer;
using testing_support::LoopbackHttpServer;

// The real application object, with an exit that leaves the user's log and
// the process's COM alone.
class QuietApp : public CLauncherApp {
 public:
  int ExitInstance() override {
    HttpManager.Stop();
    return winlib::CWinAppEx::ExitInstance();
  }
};

class Owner {
 public:
  void OnEvent(HttpEvent* e) {
    events.push_back(e->type);
    if (e->type != HTTP_EVENT_PROGRESS) ::PostQuitMessage(1);
  }
  std::vector<int32_t> events;
};

bool g_watchdogFired = false;

void CALLBACK OnWatchdog(HWND, UINT, UINT_PTR, DWORD) {
  g_watchdogFired = true;
  ::PostQuitMessage(2);
}

TEST(LauncherAppEvents, AFinishedTransferReachesAQuietLoop) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  // Late enough that the loop has gone quiet, waiting in GetMessage.
  testing_support::HttpReply reply = Answer(200, "ok");
  reply.delayMs = 300;
  server.Route("/report", reply);
  Owner owner;
  QuietApp app;
  // A watchdog only: its timer message would itself start an idle pass.
  g_watchdogFired = false;
  const UINT_PTR watchdog = ::SetTimer(nullptr, 0, 10000, OnWatchdog);
  auto* report = new HttpDownloadStringTask;
  report->url = server.Url("/report");
  report->callback.reset(new HttpCallbackT<Owner>(&owner, &Owner::OnEvent));
  ASSERT_TRUE(app.HttpManager.Start(1));
  app.HttpManager.AddTask(report);

  EXPECT_EQ(app.Run(), 1);
  ::KillTimer(nullptr, watchdog);
  EXPECT_FALSE(g_watchdogFired);
  EXPECT_EQ(owner.events, std::vector<int32_t>{HTTP_EVENT_COMPLETE});
}

}  // namespace
