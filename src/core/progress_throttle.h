// How often a transfer may report its progress to the UI thread: at most once
// every 50 ms. Time is a parameter, a millisecond tick that wraps at 2^32, so
// the rule is checked with a pretended clock.
#pragma once

#include <cstdint>

namespace core {

constexpr uint32_t kProgressIntervalMs = 50;

// True when a progress event may be posted at tick `now`, that is at least
// kProgressIntervalMs after `lastTick` (as an unsigned, wrapping difference);
// lastTick then becomes now. A task starts with lastTick 0, so its first
// report goes out at once.
bool TakeProgressSlot(uint32_t now, uint32_t& lastTick);

}  // namespace core
