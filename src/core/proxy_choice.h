// Which proxy a transfer takes: the one config.txt names, else the user's
// system settings as WinHTTP reports them (the per-user settings first, then
// the machine's default). An automatic configuration script (or automatic
// detection) is not run: those settings count as no proxy. Free of any
// platform: the system's texts come in as they are.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The system's view, as WinHTTP's calls give it.
struct SystemProxyTexts {
  std::string userProxy;        // WinHttpGetIEProxyConfigForCurrentUser: lpszProxy
  std::string userBypass;       // ... lpszProxyBypass
  bool userAutomatic = false;   // ... fAutoDetect or lpszAutoConfigUrl
  std::string machineProxy;     // WinHttpGetDefaultProxyConfiguration, named proxy only
  std::string machineBypass;
};

struct ProxyChoice {
  // WinHTTP's list ("host:port", or "http=host:port;https=host:port"), or
  // the configuration's proxy in libcurl's own form; empty: none.
  std::string proxies;
  std::string bypass;      // WinHTTP's bypass list ("<local>;*.corp")
  bool fromConfig = false;
  bool automaticIgnored = false;  // the user asked for a script or detection
};

// The configured proxy wins; "direct" there means none at all, whatever the
// system says. Otherwise the user's named proxy, then the machine's.
ProxyChoice ChooseProxy(std::string_view configured, const SystemProxyTexts& system);

// libcurl's proxy for one URL ("http://host:port"; "" for none, which also
// keeps libcurl from the environment's proxy variables), picking the entry
// of the URL's scheme from a WinHTTP list ("http=...;https=..."), else its
// plain entry.
std::string CurlProxyFor(const ProxyChoice& choice, std::string_view url);

// libcurl's no-proxy list (comma-separated host suffixes) from the bypass
// list: "*.corp" becomes ".corp", "<local>" becomes "localhost,127.0.0.1".
std::string CurlNoProxy(const ProxyChoice& choice);

// A proxy address fit for the log: a user name and password in it become
// "***".
std::string ProxyForLog(std::string_view proxy);

}  // namespace core
