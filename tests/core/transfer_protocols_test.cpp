/*
 * Checks which protocols a redirect may use, chosen from the start of the first address: plain
 * http may go on to http or https, anything else to https alone.
 */
#include "core/transfer_protocols.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TransferProtocols, ARedirectLeavesTlsNever) {
  const struct {
    const char* startUrl;
    // Compared as exact text, so the order of the names and the absence of blanks count.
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

}  // namespace
