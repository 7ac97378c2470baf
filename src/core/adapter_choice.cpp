/*
 * Chooses one adapter's MAC address in a single pass, holding a fallback as it goes.
 */
#include "core/adapter_choice.h"

namespace core {

std::string ChooseMacAddress(const std::vector<AdapterRecord>& adapters) {
  const AdapterRecord* fallback = nullptr;
  for (const AdapterRecord& adapter : adapters) {
    if (!adapter.ipEnabled || adapter.mac.empty()) continue;
    if (adapter.hasIpAddress) return adapter.mac;
    // Set only once, so the earliest candidate stays.
    if (!fallback) fallback = &adapter;
  }
  return fallback ? fallback->mac : std::string();
}

}  // namespace core
