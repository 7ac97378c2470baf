// A test program whose first log calls come from several threads at once:
// log_probe <threads> <lines per thread>
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "app/log.h"

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 1;
  HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([go, t, lines] {
      ::WaitForSingleObject(go, INFINITE);
      for (int i = 0; i < lines; ++i) WriteLog("probe thread %d line %d", t, i);
    });
  }
  ::Sleep(50);  // let every thread reach the gate
  ::SetEvent(go);
  for (auto& worker : workers) worker.join();
  ::CloseHandle(go);
  return 0;
}
