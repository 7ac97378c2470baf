/*
 * Turns proxy settings into libcurl's strings in two steps: ChooseProxy settles on one source,
 * then CurlProxyFor and CurlNoProxy translate that choice without changing it. The fromConfig flag
 * tells the second step which syntax the proxy text is in, as a configured value is passed on
 * untouched.
 */
#include "core/proxy_choice.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace core {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

ProxyChoice ChooseProxy(std::string_view configured, const SystemProxyTexts& system) {
  ProxyChoice choice;
  if (!configured.empty()) {
    choice.fromConfig = true;
    if (Lower(configured) != "direct") choice.proxies = configured;
    return choice;
  }
  choice.automaticIgnored = system.userAutomatic;
  if (!system.userProxy.empty()) {
    choice.proxies = system.userProxy;
    // The bypass list comes from the same source as the proxy, so user and machine settings never
    // mix.
    choice.bypass = system.userBypass;
  } else if (!system.machineProxy.empty()) {
    choice.proxies = system.machineProxy;
    choice.bypass = system.machineBypass;
  }
  return choice;
}

std::string CurlProxyFor(const ProxyChoice& choice, std::string_view url) {
  if (choice.proxies.empty()) return {};
  if (choice.fromConfig) return choice.proxies;
  const std::string scheme = Lower(url.substr(0, url.find(':')));
  std::string plain, ofScheme;
  for (std::string_view entry : SplitTokens(choice.proxies, "; \t")) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (plain.empty()) plain = entry;
    } else if (Lower(entry.substr(0, equals)) == scheme && ofScheme.empty()) {
      ofScheme = entry.substr(equals + 1);
    }
  }
  const std::string proxy = ofScheme.empty() ? plain : ofScheme;
  if (proxy.empty()) return {};
  // WinHTTP names a host and port; the proxy itself is spoken to in plain HTTP.
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

std::string CurlNoProxy(const ProxyChoice& choice) {
  std::string list;
  for (std::string_view entry : SplitTokens(choice.bypass, "; \t,")) {
    std::string host;
    if (entry == "<local>")
      host = "localhost,127.0.0.1";
    else if (entry.substr(0, 2) == "*.")
      host = entry.substr(1);
    else if (entry.find('*') == std::string_view::npos)
      host = entry;
    else
      continue;  // libcurl matches host suffixes only
    list += (list.empty() ? "" : ",") + host;
  }
  return list;
}

std::string ProxyForLog(std::string_view proxy) {
  const size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  const size_t scheme = proxy.find("://");
  const size_t start = scheme == std::string_view::npos || scheme > at ? 0 : scheme + 3;
  return std::string(proxy.substr(0, start)) + "***" + std::string(proxy.substr(at));
}

}  // namespace core
