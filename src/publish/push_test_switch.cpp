#include "publish/push_test_switch.h"

#include <cstdlib>

#include "publish/release_push.h"

namespace {

size_t g_pushKillUpload = 0;

// Ends the process as a kill does: nothing is flushed, nothing unwinds.
void KillAtUpload(size_t upload) {
  if (upload == g_pushKillUpload) std::_Exit(9);
}

}  // namespace

void KillInPushIfAskedForTest() {
  const char* upload = std::getenv("MORVANE_PUSH_TEST_KILL");
  if (upload == nullptr) return;
  g_pushKillUpload = static_cast<size_t>(std::strtoul(upload, nullptr, 10));
  if (g_pushKillUpload > 0) publish::SetUploadObserver(&KillAtUpload);
}
