// The launch report: one GET to the publisher's analytics page with the
// player's identity on the hosting platform, the time, the launch identifier
// and the MAC address.
//
// Every value is percent-encoded (only RFC 3986 unreserved characters stay as
// they are): an identity holding '&', '#', '+', a blank or a control byte
// would otherwise add keys to the query, cut it short or break the request
// line. The page decodes the query, so it receives the values unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Each byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(std::string_view value);

struct LaunchReport {
  std::string openId;    // the player's identity on the platform
  std::string tick;      // milliseconds since 1970 UTC when the report is made
  std::string logonId;   // the launch identifier
  std::string mac;       // possibly empty
  QueryPairs platform;   // the platform's own keys, after MAC
};

// The platform keys of each report.
QueryPairs QQReportKeys(const std::string& pid);        // Pid, only when not empty
QueryPairs WebLoginReportKeys(const std::string& pt);   // PF and pid, only when pt is not empty
QueryPairs XunleiReportKeys();                          // Pid=xunlei, PF=xunlei

// base: the analytics host's address with its scheme ("https://host" or
// "http://127.0.0.1:port"); a trailing '/' is not doubled.
std::string LaunchReportUrl(std::string_view base, const LaunchReport& report);

// The address as the log may show it: the values of OpenID and of the
// platform's keys, which come from the player's start or login, as "***".
std::string LaunchReportUrlForLog(std::string_view url);

}  // namespace core
