// A bandwidth limit as a token bucket: a transfer may take bytes while the
// bucket is not in debt; what it takes (a whole block, however large) is
// paid for, so the long-run rate is the limit exactly and a block larger
// than the bucket only delays the next one. The limit may change at any
// moment, a running transfer included. Time is a parameter (milliseconds of
// a steady clock), so the rule is checked with a pretended clock.
#pragma once

#include <cstdint>

namespace core {

class RateLimiter {
 public:
  // Bytes a second; 0 lifts the limit. The bucket starts full again.
  void SetRate(int64_t bytesPerSecond, uint64_t nowMs);
  int64_t rate() const { return rate_; }

  // How long to wait before the next bytes may be taken; 0 when they may now.
  uint64_t WaitMs(uint64_t nowMs);
  // Pays for bytes taken at nowMs.
  void Take(int64_t bytes, uint64_t nowMs);

 private:
  void Refill(uint64_t nowMs);
  int64_t Capacity() const;

  int64_t rate_ = 0;
  int64_t tokens_ = 0;  // negative: in debt
  uint64_t lastMs_ = 0;
};

}  // namespace core
