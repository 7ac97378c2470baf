// Stands for the launcher past its start steps: reads the platform's start
// arguments as the start sequence does, then lets one HTTP worker run until
// the report's answer has been handled, as the launcher does once its window
// keeps it running. It carries the launcher's string table, so a test can
// point it at a loopback analytics host.
//   MORVANE_PROBE_TYPE      the launcher type
//   MORVANE_PROBE_SENTINEL  an address fetched after the report: when its
//                           answer arrives, the report's has been handled
// Exit code 0 when the sentinel came back, 2 when not; -1 on a refused start.
#include <windows.h>

#include <cstdlib>

#include "app/launcher_app.h"
#include "app/start_args.h"
#include "core/text.h"

CLauncherApp theApp;

namespace {

struct Sentinel {
  void OnEvent(HttpEvent*) { done = true; }
  bool done = false;
};

}  // namespace

int main() {
  const char* type = std::getenv("MORVANE_PROBE_TYPE");
  const char* sentinelUrl = std::getenv("MORVANE_PROBE_SENTINEL");
  if (!type || !sentinelUrl) return 3;
  theApp.Config.LauncherType = core::DecimalValue(type);
  theApp.LaunchTick = "1451606400000";
  ReadQQSdkArgs(theApp);
  ReadXunLeiSdkArgs(theApp);

  Sentinel sentinel;
  auto* task = new HttpDownloadStringTask;
  task->url = sentinelUrl;
  task->callback.reset(new HttpCallbackT<Sentinel>(&sentinel, &Sentinel::OnEvent));
  theApp.HttpManager.AddTask(task);
  theApp.HttpManager.Start(1);  // one worker: the tasks run in the order queued
  for (int i = 0; i < 2000 && !sentinel.done; ++i) {
    theApp.HttpManager.DispatchEvents();
    if (!sentinel.done) ::Sleep(5);
  }
  theApp.HttpManager.Stop();
  return sentinel.done ? 0 : 2;
}
