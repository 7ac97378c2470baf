// The time rules of one resumable download, against a server that keeps it
// busy without ever finishing (slow retrieval): a deadline for the whole
// download, every attempt and wait included, and a minimum speed that each
// attempt must keep over every window of its transfer. A server trickling a
// byte a second is never silent long enough for the stall limit; these end it.
//
// Time the movie holds the transfer (a pause, the bandwidth limit) does not
// count for either rule. Time is a parameter: "now" is any steady count of
// milliseconds the caller passes in.
#pragma once

#include <cstdint>

#include "core/transfer_limits.h"

namespace core {

struct RetrievalLimits {
  uint64_t deadlineMs = 0;             // the whole download; 0: none
  int64_t minimumBytesPerSecond = 0;   // 0: no minimum speed
  uint64_t speedWindowMs = 60000;      // the speed is judged over each such window
};

// The download settings of config.txt, in milliseconds.
RetrievalLimits RetrievalLimitsOf(const TransferLimits& limits);

// The rules of one fetch of at most `cap` bytes into memory (a manifest, its
// signature, the movie): the minimum speed over windows of at most twice the
// connect time, so that a trickle is given up within half a minute, not a
// whole window of the downloads; and a deadline of one such window plus the
// cap at the minimum speed, at most the downloads' own.
RetrievalLimits CappedFetchLimits(const TransferLimits& limits, uint64_t cap);

enum class RetrievalVerdict {
  kGoOn,
  kTooSlow,       // fewer bytes in the last window than the minimum speed asks
  kPastDeadline,  // the download's time is over
};

class RetrievalWatch {
 public:
  RetrievalWatch(const RetrievalLimits& limits, uint64_t nowMs);

  // A new attempt begins with `bytes` of the file present: its first speed
  // window starts now.
  void StartAttempt(uint64_t nowMs, int64_t bytes);
  // The movie holds the transfer from now until Release; a second Hold or a
  // Release without Hold changes nothing.
  void Hold(uint64_t nowMs);
  void Release(uint64_t nowMs);

  // The speed the checks from now on ask for: a transfer's share of a
  // minimum that several transfers keep together changes as they come and go.
  void SetMinimumSpeed(int64_t bytesPerSecond) { limits_.minimumBytesPerSecond = bytesPerSecond; }

  // During a transfer, the file having `bytes` now.
  RetrievalVerdict Check(uint64_t nowMs, int64_t bytes);
  // Milliseconds of the deadline left (-1 when there is no deadline); a wait
  // between attempts takes no longer.
  int64_t MsLeft(uint64_t nowMs) const;

 private:
  // Milliseconds since the start that count: the held ones left out.
  uint64_t Counted(uint64_t nowMs) const;

  RetrievalLimits limits_;
  uint64_t startMs_;
  uint64_t heldMs_ = 0;  // in finished holds
  bool holding_ = false;
  uint64_t holdStartMs_ = 0;
  uint64_t windowStart_ = 0;  // counted time
  int64_t windowBytes_ = 0;
};

}  // namespace core
