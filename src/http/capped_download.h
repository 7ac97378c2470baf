// One small body fetched into memory on the calling thread, never more than
// a cap: the launcher's movie and its signature, which the launcher checks
// before the player sees a byte of them. The same rules as every transfer:
// http and https only, never from https down to http, the configured proxy
// (or the system's) and limits.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "core/movie_signature.h"
#include "core/proxy_choice.h"
#include "core/transfer_limits.h"

namespace http {

// The whole body of url when it is at most `cap` bytes; a longer body is
// cut off at the cap (kTooLarge), 404 and 410 are kMissing. A transfer
// below the minimum speed or past its deadline (core::CappedFetchLimits) is
// given up as kTransferFailed, as is one that fails or ends early once
// `stopping` is set.
core::FetchedBytes DownloadCapped(const std::string& url, size_t cap, const core::ProxyChoice& proxy,
                                  const TransferLimits& limits, const std::atomic<bool>& stopping);

}  // namespace http
