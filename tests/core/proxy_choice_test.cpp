#include "core/proxy_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyChoice, TheConfigurationThenTheUserThenTheMachine) {
  const struct {
    const char* name;
    const char* configured;
    core::SystemProxyTexts system;
    const char* httpProxy;
    const char* httpsProxy;
    const char* noProxy;
    bool automaticIgnored;
  } cases[] = {
      {"nothing anywhere", "", {}, "", "", "", false},
      {"configured", "socks5h://10.0.0.1:1080", {"u:1", "", false, "m:2", ""}, "socks5h://10.0.0.1:1080",
       "socks5h://10.0.0.1:1080", "", false},
      {"configured direct", "DIRECT", {"u:1", "", false, "m:2", ""}, "", "", "", false},
      {"the user's", "", {"proxy.corp:8080", "<local>;*.corp;intra", false, "m:2", "x"}, "http://proxy.corp:8080",
       "http://proxy.corp:8080", "localhost,127.0.0.1,.corp,intra", false},
      {"the user's, per scheme", "", {"http=h:80;https=s:443", "", false, "", ""}, "http://h:80", "http://s:443",
       "", false},
      {"only https named", "", {"https=s:443", "", false, "", ""}, "", "http://s:443", "", false},
      {"the machine's", "", {"", "", false, "m:3128", "*.lan"}, "http://m:3128", "http://m:3128", ".lan", false},
      {"a script only", "", {"", "", true, "", ""}, "", "", "", true},
      {"a script and a named proxy", "", {"u:1", "", true, "", ""}, "http://u:1", "http://u:1", "", true},
      {"a bypass with inner stars", "", {"u:1", "10.*;a*b", false, "", ""}, "http://u:1", "http://u:1", "", false},
  };
  for (const auto& c : cases) {
    const core::ProxyChoice choice = core::ChooseProxy(c.configured, c.system);
    EXPECT_EQ(core::CurlProxyFor(choice, "http://host/a"), c.httpProxy) << c.name;
    EXPECT_EQ(core::CurlProxyFor(choice, "HTTPS://host/a"), c.httpsProxy) << c.name;
    EXPECT_EQ(core::CurlNoProxy(choice), c.noProxy) << c.name;
    EXPECT_EQ(choice.automaticIgnored, c.automaticIgnored) << c.name;
  }
}

TEST(ProxyChoice, CredentialsNeverReachTheLog) {
  EXPECT_EQ(core::ProxyForLog("http://user:secret@proxy:8080"), "http://***@proxy:8080");
  EXPECT_EQ(core::ProxyForLog("user:p@ss@proxy:8080"), "***@proxy:8080");
  EXPECT_EQ(core::ProxyForLog("http://proxy:8080"), "http://proxy:8080");
  EXPECT_EQ(core::ProxyForLog(""), "");
}

}  // namespace
