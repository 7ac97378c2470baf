#include "http/transfer_rules.h"

#include "core/transfer_protocols.h"

namespace http {

bool SetTransferRules(CURL* easy, const TransferLimits& limits, long maxRedirects) {
  if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, core::kTransferProtocols) != CURLE_OK) return false;
  // Peer and host verification stay on, as is libcurl's default; Schannel
  // checks against the Windows certificate store.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Leaving a transfer (Stop) does not wait for a name resolution under way.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.ConnectTimeout));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.LowSpeedLimit));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
  return true;
}

}  // namespace http
