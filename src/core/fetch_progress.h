// The progress of a resumable download as the movie reads it: 64-bit byte
// counts, the speed over the last seconds and the attempt, joined into the
// values of one reply. The speed is measured from (time, bytes) samples of a
// steady millisecond clock, given as parameters.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace core {

class SpeedMeter {
 public:
  // The bytes of the file so far at nowMs (a count that may restart lower
  // when the download starts over: the window then starts again).
  void Sample(uint64_t nowMs, int64_t bytes);
  // Bytes a second over the last window (about two seconds); 0 before two
  // samples.
  int64_t BytesPerSecond() const;
  void Reset() { samples_.clear(); }

 private:
  struct Point {
    uint64_t ms;
    int64_t bytes;
  };
  std::deque<Point> samples_;
};

// "path,received,total,bytesPerSecond,attempt" (total -1 when unknown).
std::string FetchProgressValues(const std::string& path, int64_t received, int64_t total,
                                int64_t bytesPerSecond, int attempt);

}  // namespace core
