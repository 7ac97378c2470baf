// One run of the update engine, as UPDATE_APPLY runs it but without the
// launcher around it: the release whose manifest the URL names applied into
// the folder (an empty one: a first install; one holding the release before:
// an update), with the build's trusted release keys, no proxy and the
// default transfer limits. Run by scripts/bench-update.sh.
// Usage: update_bench.exe <folder, a full path> <manifest URL> [connections]
// Prints one line: "seconds S downloaded D planned P peak_working_set W
// version V phases M,V,C,D,K", D the most packed chunk bytes a progress
// report counted, P the packed bytes the plan named, M to K the seconds at
// which each phase (MANIFEST, VERIFY, COPY, DOWNLOAD, COMMIT) was first
// reported (-1: never); exits non-zero when the engine failed.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "res/release_keys.h"
#include "update/update_engine.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: update_bench <folder> <manifest URL> [connections]\n");
    return 2;
  }
  update::UpdateSettings settings;
  settings.folder = argv[1];
  settings.manifestUrls = {argv[2]};
  if (argc == 4) settings.connections = std::atoi(argv[3]);
  if (!core::ParseReleaseKeys(MORVANE_RELEASE_KEYS, &settings.keys)) {
    std::fprintf(stderr, "the build's release keys do not parse\n");
    return 1;
  }
  // A default ProxyChoice names no proxy: libcurl goes direct, whatever the
  // environment says.
  settings.proxy = core::ProxyChoice{};

  // The commit's report starts its counts from zero, so the most any report
  // counted is what was downloaded.
  uint64_t downloaded = 0;
  double phases[5] = {-1, -1, -1, -1, -1};
  const std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const update::UpdateOutcome outcome =
      update::ApplyUpdate(settings, cancel, [&](const update::UpdateProgress& progress) {
        downloaded = std::max(downloaded, progress.downloaded);
        double& phase = phases[static_cast<int>(progress.phase)];
        if (phase < 0) phase = elapsed();
      });
  const double seconds = elapsed();
  if (outcome.failure != update::UpdateFailure::kNone) {
    std::fprintf(stderr, "update failed: %s, %s\n", update::UpdateFailureWord(outcome.failure),
                 outcome.detail.c_str());
    return 1;
  }
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("seconds %.3f downloaded %llu planned %llu peak_working_set %llu version %llu phases %.3f,%.3f,%.3f,%.3f,%.3f\n",
              seconds, static_cast<unsigned long long>(downloaded),
              static_cast<unsigned long long>(outcome.downloadBytes),
              static_cast<unsigned long long>(counters.PeakWorkingSetSize),
              static_cast<unsigned long long>(outcome.version), phases[0], phases[1], phases[2], phases[3], phases[4]);
  return 0;
}
