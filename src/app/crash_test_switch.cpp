#include "app/crash_test_switch.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "update/release_commit.h"
#include "winlib/handle.h"

namespace {

// The failing functions: the test finds their names through the dump. A
// store through a pointer the compiler cannot see is null faults in the
// very function (both volatile, or the store goes).
__attribute__((noinline)) void CrashOnPurpose() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

__attribute__((noinline)) DWORD WINAPI CrashOnPurposeInThread(void*) {
  volatile int* volatile target = nullptr;
  *target = 2;
  return 0;
}

__attribute__((noinline)) void ThrowOnPurpose() { throw std::runtime_error("thrown on purpose"); }

int g_commitKillStep = 0;

// Ends the process as a kill does: nothing is flushed, nothing unwinds.
void KillAtCommitStep(int step) {
  if (step == g_commitKillStep) ::TerminateProcess(::GetCurrentProcess(), 9);
}

}  // namespace

void KillInCommitIfAskedForTest() {
  char step[16] = {};
  if (!::GetEnvironmentVariableA("MORVANE_COMMIT_TEST_KILL", step, sizeof step)) return;
  g_commitKillStep = std::atoi(step);
  if (g_commitKillStep > 0) update::SetCommitStepObserver(&KillAtCommitStep);
}

void CrashIfAskedForTest() {
  char where[16] = {};
  if (!::GetEnvironmentVariableA("MORVANE_CRASH_TEST", where, sizeof where)) return;
  if (std::strcmp(where, "main") == 0) CrashOnPurpose();
  if (std::strcmp(where, "thread") == 0) {
    winlib::UniqueHandle thread(::CreateThread(nullptr, 0, &CrashOnPurposeInThread, nullptr, 0, nullptr));
    if (thread) ::WaitForSingleObject(thread.get(), INFINITE);
  }
  if (std::strcmp(where, "throw") == 0) std::thread(&ThrowOnPurpose).join();
}
