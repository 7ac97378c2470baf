#include "core/progress_throttle.h"

namespace core {

bool TakeProgressSlot(uint32_t now, uint32_t& lastTick) {
  // Unsigned subtraction stays right across the tick's wrap after 49.7 days.
  if (static_cast<uint32_t>(now - lastTick) < kProgressIntervalMs) return false;
  lastTick = now;
  return true;
}

}  // namespace core
