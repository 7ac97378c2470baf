// The rules every transfer handle of the launcher follows: the web's schemes
// only, no signals, no wait for a name resolution when a transfer is left,
// the configured connect and stall limits, and redirects followed up to a
// count.
#pragma once

#include <curl/curl.h>

#include "core/transfer_limits.h"

namespace http {

// False when the handle cannot be kept to the web's schemes: it must not be used.
bool SetTransferRules(CURL* easy, const TransferLimits& limits, long maxRedirects);

}  // namespace http
