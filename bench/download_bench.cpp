// One download through HttpMgr into a file, timed as the launcher sees it:
// from AddTask until the completion handler runs on the UI thread, with
// progress events on and delivered by an idle handler woken by the
// manager's notifier, as in CLauncherApp.
// Usage: download_bench.exe <url> <target file> [file|resumable]
// ("file": the plain download, as START_DOWNLOAD queues it; "resumable":
// the resumable download of FETCH_FILE, no size or digest to check)
// Prints "key value" lines: bytes, ns, progress_events, baseline_working_set,
// peak_working_set; exits non-zero when the download failed.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>

#include "http/http_mgr.h"
#include "winlib/app.h"

namespace {

class BenchApp : public winlib::CWinAppEx {
 public:
  BOOL OnIdle(LONG /*count*/) override {
    manager.DispatchEvents();
    return FALSE;
  }

  void OnEvent(HttpEvent* e) {
    if (e->type == HTTP_EVENT_PROGRESS) {
      ++progressEvents;
      return;
    }
    completed = e->type == HTTP_EVENT_COMPLETE;
    ::QueryPerformanceCounter(&finished);
    ::PostQuitMessage(0);
  }

  HttpMgr manager;
  long progressEvents = 0;
  bool completed = false;
  LARGE_INTEGER finished = {};
};

unsigned long long WorkingSet(bool peak) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_bench <url> <target file> [file|resumable]\n");
    return 2;
  }
  const bool resumable = argc == 4 && std::strcmp(argv[3], "resumable") == 0;
  BenchApp app;
  const DWORD uiThread = ::GetCurrentThreadId();
  app.manager.SetEventNotifier([uiThread] { ::PostThreadMessageA(uiThread, WM_NULL, 0, 0); });
  // The thread's message queue exists before a worker posts to it.
  MSG msg;
  ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  if (!app.manager.Start(1)) return 1;
  const unsigned long long baseline = WorkingSet(false);

  HttpTask* task = nullptr;
  if (resumable) {
    auto* fetch = new HttpResumableTask;
    fetch->mirrors = {argv[1]};
    fetch->path = argv[2];
    task = fetch;
  } else {
    auto* download = new HttpDownloadFileTask;
    download->path = argv[2];
    task = download;
  }
  task->url = argv[1];
  task->reportProgress = true;
  task->callback.reset(new HttpCallbackT<BenchApp>(&app, &BenchApp::OnEvent));
  LARGE_INTEGER frequency;
  LARGE_INTEGER started;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&started);
  app.manager.AddTask(task);
  app.Run();
  app.manager.Stop();

  WIN32_FILE_ATTRIBUTE_DATA data;
  unsigned long long bytes = 0;
  if (::GetFileAttributesExA(argv[2], GetFileExInfoStandard, &data))
    bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const double seconds = static_cast<double>(app.finished.QuadPart - started.QuadPart) /
                         static_cast<double>(frequency.QuadPart);
  std::printf("bytes %llu\n", bytes);
  std::printf("ns %.0f\n", seconds * 1e9);
  std::printf("progress_events %ld\n", app.progressEvents);
  std::printf("baseline_working_set %llu\n", baseline);
  std::printf("peak_working_set %llu\n", WorkingSet(true));
  return app.completed ? 0 : 1;
}
