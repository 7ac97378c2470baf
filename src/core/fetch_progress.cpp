/*
 * Turns timed byte counts into a download speed. Sample keeps a sliding list of points,
 * BytesPerSecond takes the slope between the oldest and the newest, and FetchProgressValues joins
 * a speed with the counts into one text.
 */
#include "core/fetch_progress.h"

namespace core {
namespace {

constexpr uint64_t kWindowMs = 2000;

}  // namespace

void SpeedMeter::Sample(uint64_t nowMs, int64_t bytes) {
  // An earlier time would wrap the unsigned subtraction below, and a lower count would give a
  // negative speed.
  if (!samples_.empty() && (bytes < samples_.back().bytes || nowMs < samples_.back().ms)) samples_.clear();
  samples_.push_back({nowMs, bytes});
  // Keep one sample at or before the window's start, so the window is full.
  while (samples_.size() > 2 && nowMs - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

int64_t SpeedMeter::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Point& first = samples_.front();
  const Point& last = samples_.back();
  if (last.ms == first.ms) return 0;
  return (last.bytes - first.bytes) * 1000 / static_cast<int64_t>(last.ms - first.ms);
}

std::string FetchProgressValues(const std::string& path, int64_t received, int64_t total,
                                int64_t bytesPerSecond, int attempt) {
  return path + "," + std::to_string(received) + "," + std::to_string(total) + "," +
         std::to_string(bytesPerSecond) + "," + std::to_string(attempt);
}

}  // namespace core
