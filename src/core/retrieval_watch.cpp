#include "core/retrieval_watch.h"

#include <algorithm>

namespace core {

RetrievalLimits RetrievalLimitsOf(const TransferLimits& limits) {
  RetrievalLimits converted;
  // A negative setting becomes 0, which means no deadline. The value is widened to 64 bits before
  // it is multiplied.
  converted.deadlineMs = static_cast<uint64_t>(limits.DownloadDeadline > 0 ? limits.DownloadDeadline : 0) * 1000;
  converted.minimumBytesPerSecond = limits.DownloadMinimumSpeed > 0 ? limits.DownloadMinimumSpeed : 0;
  converted.speedWindowMs = static_cast<uint64_t>(limits.DownloadSpeedWindow > 0 ? limits.DownloadSpeedWindow : 0) * 1000;
  return converted;
}

RetrievalLimits CappedFetchLimits(const TransferLimits& limits, uint64_t cap) {
  RetrievalLimits converted = RetrievalLimitsOf(limits);
  const uint64_t connectMs = static_cast<uint64_t>(limits.ConnectTimeout > 0 ? limits.ConnectTimeout : 0) * 1000;
  if (connectMs > 0) converted.speedWindowMs = std::min(converted.speedWindowMs, 2 * connectMs);
  if (converted.minimumBytesPerSecond > 0) {
    const uint64_t speed = static_cast<uint64_t>(converted.minimumBytesPerSecond);
    const uint64_t capMs = (cap / speed) * 1000 + (cap % speed) * 1000 / speed;
    const uint64_t deadlineMs = converted.speedWindowMs + capMs;
    if (converted.deadlineMs == 0 || deadlineMs < converted.deadlineMs) converted.deadlineMs = deadlineMs;
  }
  return converted;
}

RetrievalWatch::RetrievalWatch(const RetrievalLimits& limits, uint64_t nowMs) : limits_(limits), startMs_(nowMs) {}

uint64_t RetrievalWatch::Counted(uint64_t nowMs) const {
  uint64_t held = heldMs_;
  // A hold still open is left out too, so counted time stands still until Release.
  if (holding_ && nowMs > holdStartMs_) held += nowMs - holdStartMs_;
  const uint64_t passed = nowMs > startMs_ ? nowMs - startMs_ : 0;
  return passed > held ? passed - held : 0;
}

void RetrievalWatch::StartAttempt(uint64_t nowMs, int64_t bytes) {
  windowStart_ = Counted(nowMs);
  windowBytes_ = bytes;
}

void RetrievalWatch::Hold(uint64_t nowMs) {
  if (holding_) return;
  holding_ = true;
  holdStartMs_ = nowMs;
}

void RetrievalWatch::Release(uint64_t nowMs) {
  if (!holding_) return;
  holding_ = false;
  if (nowMs > holdStartMs_) heldMs_ += nowMs - holdStartMs_;
}

RetrievalVerdict RetrievalWatch::Check(uint64_t nowMs, int64_t bytes) {
  const uint64_t counted = Counted(nowMs);
  // The deadline is tested first, so it wins when the speed is too low as well.
  if (limits_.deadlineMs > 0 && counted >= limits_.deadlineMs) return RetrievalVerdict::kPastDeadline;
  if (limits_.minimumBytesPerSecond <= 0 || limits_.speedWindowMs == 0) return RetrievalVerdict::kGoOn;
  const uint64_t window = counted - windowStart_;
  if (window < limits_.speedWindowMs) return RetrievalVerdict::kGoOn;
  const int64_t gained = bytes - windowBytes_;
  // The window is judged at its real length: at a minimum of 100 bytes per second, a check after
  // 60500 ms asks for 6050 bytes.
  const double needed = static_cast<double>(limits_.minimumBytesPerSecond) * static_cast<double>(window) / 1000.0;
  if (static_cast<double>(gained) < needed) return RetrievalVerdict::kTooSlow;
  // A passed window is closed here, so a fast start cannot make up for a later trickle.
  windowStart_ = counted;
  windowBytes_ = bytes;
  return RetrievalVerdict::kGoOn;
}

int64_t RetrievalWatch::MsLeft(uint64_t nowMs) const {
  if (limits_.deadlineMs == 0) return -1;
  const uint64_t counted = Counted(nowMs);
  return counted >= limits_.deadlineMs ? 0 : static_cast<int64_t>(limits_.deadlineMs - counted);
}

}  // namespace core
