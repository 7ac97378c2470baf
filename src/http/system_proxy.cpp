/*
 * Asks WinHTTP for the user's settings and then for the machine's, and gathers both in one result.
 * The queries are independent: if one fails, its fields stay as constructed and the other is still
 * made.
 */
#include "http/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "winlib/handle.h"

namespace {

// WinHTTP hands out its texts in blocks of GlobalAlloc: each is owned and
// freed here, converted to the system code page at this one boundary.
std::string TakeText(LPWSTR text) {
  const winlib::UniqueGlobalMemory owner(text);
  if (!text || !*text) return {};
  const int count = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 1) return {};
  // The count includes the terminator, since the length passed is -1: a text of 5 single-byte
  // characters gives 6, and the resize below leaves 5.
  std::string narrow(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], count, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(count - 1));
  return narrow;
}

}  // namespace

core::SystemProxyTexts ReadSystemProxy() {
  core::SystemProxyTexts texts;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user = {};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    texts.userAutomatic = user.fAutoDetect || (user.lpszAutoConfigUrl && *user.lpszAutoConfigUrl);
    // Called only to free the block, so it must follow the test above, which still reads the text.
    TakeText(user.lpszAutoConfigUrl);
    texts.userProxy = TakeText(user.lpszProxy);
    texts.userBypass = TakeText(user.lpszProxyBypass);
  }
  WINHTTP_PROXY_INFO machine = {};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    // Both texts are taken before the access type is tested, so that their blocks are freed even
    // when the values go unused.
    std::string proxy = TakeText(machine.lpszProxy);
    std::string bypass = TakeText(machine.lpszProxyBypass);
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      texts.machineProxy = std::move(proxy);
      texts.machineBypass = std::move(bypass);
    }
  }
  return texts;
}
