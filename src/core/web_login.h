// What the login pages hand over and where they lead: the token arguments of
// StartGameV2, the token text of StartGame, the login dialog's address with
// its cache breaker, the built-in pages that the embedded viewer never shows,
// the addresses that OpenLink may give to the shell, and the centred place of
// a dialog on the screen.
//
// Text is 8-bit in the system code page. Only ',', '=', '?' and ASCII letters
// are ever looked at; the trail bytes of the double-byte code pages (GBK,
// Big5, Shift-JIS) never take those values, so the scans are byte-wise.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace core {

// Key to value, byte-wise ascending keys; a key seen again keeps its first value.
using TokenArgs = std::map<std::string, std::string>;

// "key=value,key=value": empty pieces are skipped; in a piece, leading '='
// are skipped, the key runs to the next '=' and the value is the rest, '='
// included (empty without one). A piece of '=' only gives nothing.
TokenArgs SplitTokenArgs(std::string_view text);

// The identity a web login reports: the open id ("openId", else "openid")
// and the channel value "pt"; empty when missing.
struct WebLoginIdentity {
  std::string openId;
  std::string pt;
};
WebLoginIdentity WebLoginIdentityOf(const TokenArgs& args);

// StartGame's token, the values inserted as received (the page's contract:
// no escaping).
std::string StartGameToken(std::string_view id, std::string_view ulgTime, std::string_view timeout,
                           std::string_view state, std::string_view zoneId);

// The address with "kvrnd=<counter>" appended: after '&' when it holds a '?'
// behind its first character, else after '?'. The counter is written as a
// signed 32-bit number.
std::string WithCacheBreaker(std::string_view url, uint32_t counter);

// True when the address holds either built-in page's address; an empty
// setting matches nothing.
bool IsBuiltInPage(std::string_view url, std::string_view playGamePage, std::string_view gatewayLoginPage);

// A navigation address as the log may show it: without its query and
// fragment, which may carry the login's tickets, "?***" standing in for them.
std::string AddressForLog(std::string_view url);

// True for an address of the web: "http" or "https" in any case, "://", and
// a host that is not empty (the text before the first '/', '?' or '#', after
// any user part, without its port), and no control byte anywhere. Anything
// else ("file:", "javascript:", "\\server\share", "C:\x.exe", "http:x") would
// make the shell open a file or run a program.
bool IsWebAddress(std::string_view address);

// The origin that centres `size` on `screen` along one axis: the floor of
// half the difference, negative when the size is larger.
int CenteredOrigin(int screen, int size);

}  // namespace core
