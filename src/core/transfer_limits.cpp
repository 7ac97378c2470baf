/*
 * Brings each transfer setting into its accepted range in place, with the defaults taken from a
 * freshly made TransferLimits.
 */
#include "core/transfer_limits.h"

namespace {

// The upper bound is applied after the default: 0 with a default of 15 gives 15, and 5000 with a
// longest of 3600 gives 3600.
void Clamp(int32_t& value, int32_t byDefault, int32_t longest) {
  if (value < 1) value = byDefault;
  if (value > longest) value = longest;
}

}  // namespace

void ClampTransferLimits(TransferLimits& limits) {
  const TransferLimits defaults;
  Clamp(limits.ConnectTimeout, defaults.ConnectTimeout, kLongestTransferLimit);
  Clamp(limits.LowSpeedLimit, defaults.LowSpeedLimit, INT32_MAX);
  Clamp(limits.LowSpeedTime, defaults.LowSpeedTime, kLongestTransferLimit);
  Clamp(limits.DownloadDeadline, defaults.DownloadDeadline, kLongestDownloadDeadline);
  Clamp(limits.DownloadMinimumSpeed, defaults.DownloadMinimumSpeed, INT32_MAX);
  Clamp(limits.DownloadSpeedWindow, defaults.DownloadSpeedWindow, kLongestTransferLimit);
}
