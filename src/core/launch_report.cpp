/*
 * Builds the address of one report request and a masked copy of it for the log. The key functions
 * return pairs of the kind LaunchReport::platform holds, and LaunchReportUrl appends those after
 * the fixed keys. LaunchReportUrlForLog sees only the finished text, so a further key with a
 * private value must also be named in IsHiddenInLog.
 */
#include "core/launch_report.h"

namespace core {
namespace {

constexpr std::string_view kPage = "/WD_VASKLoss.ashx";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The comparison respects case, which is why both "Pid" and "pid" are listed.
bool IsHiddenInLog(std::string_view key) {
  return key == "OpenID" || key == "Pid" || key == "PF" || key == "pid";
}

}  // namespace

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, a byte such as 0xE4 would be negative and index kHex out of bounds
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

QueryPairs QQReportKeys(const std::string& pid) {
  if (pid.empty()) return {};
  return {{"Pid", pid}};
}

QueryPairs WebLoginReportKeys(const std::string& pt) {
  if (pt.empty()) return {};
  return {{"PF", pt}, {"pid", pt}};
}

QueryPairs XunleiReportKeys() { return {{"Pid", "xunlei"}, {"PF", "xunlei"}}; }

std::string LaunchReportUrl(std::string_view base, const LaunchReport& report) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += kPage;
  url += "?StepID=StartPatcher&OpenID=" + PercentEncode(report.openId);
  url += "&Tick=" + PercentEncode(report.tick);
  url += "&InProgress=0&LogonID=" + PercentEncode(report.logonId);
  url += "&P1=&P2=&P3=&MAC=" + PercentEncode(report.mac);
  // Only the values are encoded; a key must already be legal in a query.
  for (const auto& [key, value] : report.platform) url += "&" + key + "=" + PercentEncode(value);
  return url;
}

std::string LaunchReportUrlForLog(std::string_view url) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, query + 1));
  std::string_view rest = url.substr(query + 1);
  // Handles one pair a round: "OpenID=ab&Tick=5" becomes "OpenID=***&Tick=5". For the last pair
  // end is npos, so substr takes the whole rest and the loop stops after appending it.
  for (bool first = true;; first = false) {
    const size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    if (!first) shown += '&';
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsHiddenInLog(pair.substr(0, equals)))
      shown.append(pair.substr(0, equals + 1)).append("***");
    else
      shown.append(pair);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return shown;
}

}  // namespace core
