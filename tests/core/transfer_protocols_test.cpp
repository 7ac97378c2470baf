/*
 * Checks two decisions made from a transfer's URL: which schemes its redirects may use, as a
 * comma-separated list, and whether it counts as https. Both go by the literal scheme prefix in
 * any case, and an address without one gets the stricter answer.
 */
#include "core/transfer_protocols.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TransferProtocols, ARedirectLeavesTlsNever) {
  const struct {
    const char* startUrl;
    std::string allowed;
  } cases[] = {
      {"http://example.com/a", "http,https"},
      {"HTTP://example.com/a", "http,https"},
      {"hTtP://127.0.0.1:8080/", "http,https"},
      {"https://example.com/a", "https"},
      {"HTTPS://example.com/a", "https"},
      // No plain http scheme of its own: https alone, whatever libcurl guesses.
      {"example.com/a", "https"},
      {"http:/example.com", "https"},
      {" http://example.com", "https"},
      {"http", "https"},
      {"", "https"},
      {"file:///C:/game/data.bin", "https"},
      {"httpx://example.com", "https"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::RedirectProtocolsFor(c.startUrl), c.allowed) << c.startUrl;
}

TEST(TransferProtocols, OnlyHttpsAddressesMayShareAConnection) {
  const struct {
    const char* url;
    bool https;
  } cases[] = {
      {"https://example.com/a", true}, {"HTTPS://example.com/a", true}, {"hTTps://127.0.0.1:8443/", true},
      {"http://example.com/a", false}, {"example.com/a", false},         {"https:/example.com", false},
      {" https://example.com", false}, {"https", false},                 {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::IsHttpsUrl(c.url), c.https) << c.url;
}

}  // namespace
