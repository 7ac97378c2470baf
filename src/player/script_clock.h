// How long a movie's script has run in the current call from the host, so a
// script caught in an endless loop can be stopped. A call from the host gets
// the limit; the time the host spends on the script's requests (a file
// command may take minutes) does not count, and a call the host makes into
// the script meanwhile gets a limit of its own. Times are milliseconds of any
// steady clock, passed in by the caller. No Windows headers, so it builds and
// is tested natively too.
#pragma once

#include <cstdint>

namespace player {

class ScriptClock {
 public:
  explicit ScriptClock(uint64_t limitMs) : limit_(limitMs) {}

  // For the calls that begin afterwards.
  void SetLimit(uint64_t limitMs) { limit_ = limitMs; }

  // A call from the host begins: the limit starts unless a call already runs.
  // True when this call started it; End takes that back.
  bool Begin(uint64_t now);
  void End(bool started);

  // The script's time left, while the host works for it.
  struct Paused {
    bool running;
    uint64_t remaining;
  };
  Paused Pause(uint64_t now);
  void Resume(const Paused& paused, uint64_t now);

  // True from the limit on until the call ends.
  bool Expired(uint64_t now) const { return running_ && now >= deadline_; }

 private:
  uint64_t limit_;
  bool running_ = false;
  uint64_t deadline_ = 0;
};

}  // namespace player
