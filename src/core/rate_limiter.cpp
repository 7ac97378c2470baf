#include "core/rate_limiter.h"

#include <algorithm>

namespace core {

// The bucket holds a twentieth of a second's worth, at least 16 KiB: enough
// to keep a slow limit moving, small enough that bursts stay within a few
// per cent of the rate over a second.
int64_t RateLimiter::Capacity() const { return std::max<int64_t>(rate_ / 20, 16 * 1024); }

void RateLimiter::SetRate(int64_t bytesPerSecond, uint64_t nowMs) {
  rate_ = std::max<int64_t>(bytesPerSecond, 0);
  tokens_ = rate_ ? Capacity() : 0;
  lastMs_ = nowMs;
}

void RateLimiter::Refill(uint64_t nowMs) {
  if (nowMs <= lastMs_) return;
  const uint64_t elapsed = nowMs - lastMs_;
  // Whole bytes only; the remainder of the time stays for the next refill.
  const int64_t earned = static_cast<int64_t>(elapsed) * rate_ / 1000;
  if (earned == 0) return;
  tokens_ = std::min(tokens_ + earned, Capacity());
  lastMs_ = nowMs;
}

uint64_t RateLimiter::WaitMs(uint64_t nowMs) {
  if (rate_ == 0) return 0;
  Refill(nowMs);
  if (tokens_ > 0) return 0;
  // Long enough to earn back the debt and one byte more.
  return static_cast<uint64_t>((1 - tokens_) * 1000 + rate_ - 1) / static_cast<uint64_t>(rate_);
}

void RateLimiter::Take(int64_t bytes, uint64_t nowMs) {
  if (rate_ == 0) return;
  Refill(nowMs);
  tokens_ -= bytes;
}

}  // namespace core
