/*
 * Reads and builds the short texts exchanged with the login pages, and judges the addresses they
 * lead to. SplitTokenArgs turns a token into a map, from which WebLoginIdentityOf picks the
 * identity. The other public functions stand alone, and none of them keeps state between calls.
 */
#include "core/web_login.h"

namespace core {

TokenArgs SplitTokenArgs(std::string_view text) {
  TokenArgs args;
  size_t start = 0;
  // Once the last piece is done, start is one past the size and the loop ends. A start equal to
  // the size is still visited, as the empty piece behind a closing comma.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    const size_t keyStart = piece.find_first_not_of('=');
    if (keyStart != std::string_view::npos) {
      // For "==a=b=c" this leaves "a=b=c", which gives the key "a" and the value "b=c".
      piece.remove_prefix(keyStart);
      const size_t equals = piece.find('=');
      std::string_view key = piece.substr(0, equals);
      std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      args.emplace(std::string(key), std::string(value));
    }
    start = end + 1;
  }
  return args;
}

WebLoginIdentity WebLoginIdentityOf(const TokenArgs& args) {
  WebLoginIdentity identity;
  // Only presence counts: an "openId" with an empty value still wins over "openid".
  auto found = args.find("openId");
  if (found == args.end()) found = args.find("openid");
  if (found != args.end()) identity.openId = found->second;
  found = args.find("pt");
  if (found != args.end()) identity.pt = found->second;
  return identity;
}

std::string StartGameToken(std::string_view id, std::string_view ulgTime, std::string_view timeout,
                           std::string_view state, std::string_view zoneId) {
  std::string token = "{\"id\":\"";
  token.append(id);
  token += "\",\"state\":\"";
  token.append(state);
  token += "\",\"timeout\":\"";
  token.append(timeout);
  token += "\",\"ulg_time\":\"";
  token.append(ulgTime);
  token += "\",\"zoneid\":\"";
  token.append(zoneId);
  token += "\"}";
  return token;
}

std::string WithCacheBreaker(std::string_view url, uint32_t counter) {
  std::string address(url);
  address += url.find('?', 1) != std::string_view::npos ? "&kvrnd=" : "?kvrnd=";
  // The cast decides the sign written: a counter of 4294967295 appears as -1.
  address += std::to_string(static_cast<int32_t>(counter));
  return address;
}

bool IsBuiltInPage(std::string_view url, std::string_view playGamePage, std::string_view gatewayLoginPage) {
  for (std::string_view page : {playGamePage, gatewayLoginPage}) {
    // An empty text is found at position 0 of every address, so without the first test an unset
    // page would match them all.
    if (!page.empty() && url.find(page) != std::string_view::npos) return true;
  }
  return false;
}

std::string AddressForLog(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  // A cut at '#' gets the same marker: "x#y" becomes "x?***".
  return std::string(url.substr(0, cut)) + "?***";
}

namespace {

// Only `text` is folded, so `lower` must already be in lower case.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The host of an authority "user@host:port" or "[v6]:port".
std::string_view HostOf(std::string_view authority) {
  // The last '@' ends the user part: "a@b@host:80" gives "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets are handled before the search for a colon, because an IPv6 address contains colons
  // itself. One that never closes gives an empty host, which IsWebAddress refuses.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool IsWebAddress(std::string_view address) {
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const size_t separator = address.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, separator);
  if (!EqualsIgnoringAsciiCase(scheme, "http") && !EqualsIgnoringAsciiCase(scheme, "https")) return false;
  std::string_view rest = address.substr(separator + 3);
  return !HostOf(rest.substr(0, rest.find_first_of("/?#"))).empty();
}

int CenteredOrigin(int screen, int size) {
  const int difference = screen - size;
  // Integer division rounds towards zero, so the negative side is rounded down by hand: a
  // difference of -3 gives -(4 / 2) = -2, where -3 / 2 would give -1.
  return difference >= 0 ? difference / 2 : -((1 - difference) / 2);
}

}  // namespace core
