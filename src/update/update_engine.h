// The update engine: brings a game folder to the chunked release that a
// signed manifest names, on the caller's thread and its own workers, never
// the UI thread.
//
// Apply: finishes a commit an earlier run left, fetches the manifest and
// its signature (capped), refuses an older release and one whose paths in
// the folder would be too long (core/update_path_length.h), plans (core/update_plan.h),
// creates the staged files at their sizes (their chunks left by an
// interrupted run are checked and kept), copies the chunks the installed
// files hold, downloads the others over several connections at once, each
// unpacked, checked and written by a small pool as it arrives, and commits
// (update/release_commit.h): the game folder is the old release or the new
// one whatever ends the process.
//
// Memory stays bounded whatever the file sizes: the chunks in flight and
// waiting to be written together hold at most a fixed budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/proxy_choice.h"
#include "core/release_manifest.h"
#include "core/release_signature.h"
#include "core/transfer_limits.h"

namespace update {

enum class UpdateFailure {
  kNone,
  kManifest,   // no manifest could be read from any mirror, or the signed one breaks a rule
  kFormat,     // the signed manifest is not a chunked release (format 1: the movie's to install)
  kSignature,  // the manifest is not signed by a release key
  kRollback,   // the release is older than the installed one
  kSameVersion,  // the release has the installed version but other content
  kNotFound,   // a chunk is on no mirror
  kNetwork,    // the mirrors could not be reached or kept failing
  kDigest,     // every mirror sent other bytes for a chunk
  kTooLarge,   // every mirror sent more bytes for a chunk than the manifest names
  kTimeout,    // the download's deadline passed
  kTooSlow,    // the downloads stayed below the minimum speed
  kDiskFull,   // the volume has too little room, or ran out of it
  kFile,       // the game folder could not be read or written
  kPathTooLong,  // a path the update would write in the game folder is beyond MAX_PATH
  kCancelled,  // the movie cancelled it
  kBusy,       // another update of the folder runs, in this process or another
};

// "MANIFEST", "FORMAT", "SIGNATURE", "ROLLBACK", "SAME_VERSION", "NOT_FOUND",
// "NETWORK", "DIGEST", "TOO_LARGE", "TIMEOUT", "TOO_SLOW", "DISK_FULL", "FILE",
// "PATH_TOO_LONG", "CANCELLED", "BUSY".
const char* UpdateFailureWord(UpdateFailure failure);

enum class UpdatePhase { kManifest, kVerify, kCopy, kDownload, kCommit };

// "MANIFEST", "VERIFY", "COPY", "DOWNLOAD", "COMMIT".
const char* UpdatePhaseWord(UpdatePhase phase);

struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::kManifest;
  uint64_t downloaded = 0;  // packed bytes received
  uint64_t toDownload = 0;
  uint64_t written = 0;  // bytes of the staged files in place
  uint64_t toWrite = 0;
  int64_t bytesPerSecond = 0;  // of the downloads, over the last seconds
  int64_t secondsLeft = -1;    // of the downloads at that speed; -1 unknown
};

struct UpdateSettings {
  std::string folder;                     // the game folder, a full path
  std::vector<std::string> manifestUrls;  // mirrors of the release's manifest.json
  std::vector<core::ReleaseKey> keys;
  int connections = 16;  // transfers at once
  TransferLimits limits;
  core::ProxyChoice proxy;
  // The movie's hold on transfers (a pause, the bandwidth limit in bytes a
  // second, 0 for none), read while downloading; any thread.
  std::function<bool()> paused;
  std::function<int64_t()> bandwidthLimit;
};

struct UpdateOutcome {
  UpdateFailure failure = UpdateFailure::kNone;
  std::string detail;  // for the log
  std::string notice;  // for the log, on success too: an earlier commit's journal set aside or replaced
  uint64_t version = 0;           // the release's
  uint64_t installedVersion = 0;  // before the update
  uint64_t downloadBytes = 0;     // at most this many packed bytes to download
  uint64_t writeBytes = 0;        // bytes of the files to stage
  uint64_t neededBytes = 0;       // free space the staging needs
  uint64_t freeBytes = 0;         // free space of the folder's volume
};

// A release's manifest as fetched, after its signature checked out.
struct SignedRelease {
  std::string text, signature;
  core::ReleaseManifest manifest;
  std::vector<std::string> mirrors;  // manifest URLs, the one that served it first
};

// Both hold the folder's update lock (update/folder_lock.h) while they run:
// another run on the same folder, in any process, ends with kBusy.

// What applying would take, changing nothing in the folder: the manifest
// fetched and checked, and the plan against the installed release (chunks
// an interrupted run left are not counted out). On success *fetched (when
// given) holds the release, for the apply that follows.
UpdateOutcome CheckUpdate(const UpdateSettings& settings, const std::atomic<bool>& cancel,
                          SignedRelease* fetched = nullptr);

using ProgressReport = std::function<void(const UpdateProgress&)>;

// Applies the release; `report` is called on the caller's thread a few
// times a second. On success `version` is the release now installed.
// `fetched`: what a check with the same settings fetched just before; the
// manifest is then not fetched again.
UpdateOutcome ApplyUpdate(const UpdateSettings& settings, const std::atomic<bool>& cancel,
                          const ProgressReport& report, const SignedRelease* fetched = nullptr);

}  // namespace update
