// The URL schemes a transfer may use, for every libcurl handle of the
// launcher and of the player: only the web's own, whatever libcurl was built
// with, and a redirect never leaves TLS for plain http.
#pragma once

#include <cctype>
#include <string_view>

namespace core {

// For CURLOPT_PROTOCOLS_STR.
inline constexpr char kTransferProtocols[] = "http,https";

// For CURLOPT_REDIR_PROTOCOLS_STR: where a redirect from `startUrl` may lead.
// Plain http only when the start address is plainly http (its scheme in any
// letter case); https, no scheme or anything odd allows https alone.
inline const char* RedirectProtocolsFor(std::string_view startUrl) {
  constexpr std::string_view kHttp = "http://";
  if (startUrl.size() < kHttp.size()) return "https";
  for (size_t i = 0; i < kHttp.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(startUrl[i])) != kHttp[i]) return "https";
  }
  return "http,https";
}

// True when the address is plainly https (its scheme in any letter case):
// only there may transfers share a connection as HTTP/2 streams, and wait
// for one that can.
inline bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() < kHttps.size()) return false;
  for (size_t i = 0; i < kHttps.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kHttps[i]) return false;
  }
  return true;
}

}  // namespace core
