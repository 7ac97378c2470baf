/*
 * Points the machine's default WinHTTP proxy at the given host and port, then switches to no proxy
 * on destruction, whatever was set before.
 */
#include "machine_proxy.h"

#include <windows.h>
#include <winhttp.h>

namespace testing_support {

MachineProxy::MachineProxy(const std::string& hostAndPort) {
  std::wstring wide(hostAndPort.begin(), hostAndPort.end());
  WINHTTP_PROXY_INFO info = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, &wide[0], nullptr};
  set_ = ::WinHttpSetDefaultProxyConfiguration(&info) != 0;
}

MachineProxy::~MachineProxy() {
  WINHTTP_PROXY_INFO none = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
  ::WinHttpSetDefaultProxyConfiguration(&none);
}

}  // namespace testing_support
