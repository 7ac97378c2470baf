/*
 * Keeps one absolute deadline, which Pause turns into time left and Resume turns back.
 */
#include "player/script_clock.h"

namespace player {

bool ScriptClock::Begin(uint64_t now) {
  if (running_) return false;
  running_ = true;
  deadline_ = now + limit_;
  return true;
}

void ScriptClock::End(bool started) {
  if (started) running_ = false;
}

ScriptClock::Paused ScriptClock::Pause(uint64_t now) {
  // Without the comparison, a deadline already passed would wrap to a huge unsigned remainder.
  const Paused paused{running_, running_ && now < deadline_ ? deadline_ - now : 0};
  running_ = false;
  return paused;
}

void ScriptClock::Resume(const Paused& paused, uint64_t now) {
  running_ = paused.running;
  deadline_ = now + paused.remaining;
}

}  // namespace player
