/*
 * Runs lists of adapter records through ChooseMacAddress and compares the single MAC text it
 * returns. A record reads as MAC, IP-enabled, has an IP address, and list order matters because
 * the earlier of two equal candidates wins.
 */
#include "core/adapter_choice.h"

#include <gtest/gtest.h>

namespace {

using core::AdapterRecord;

constexpr char kFirst[] = "00:1A:2B:3C:4D:01";
constexpr char kSecond[] = "00:1A:2B:3C:4D:02";
constexpr char kThird[] = "00:1A:2B:3C:4D:03";

TEST(ChooseMacAddress, FirstAdapterWithAnAddressElseTheFirstIpEnabledOne) {
  // For the list {kFirst, true, false}, {kSecond, true, true}, {kThird, true, true} the answer is
  // kSecond: kFirst is only a fallback, and kThird comes too late.
  const struct {
    const char* name;
    std::vector<AdapterRecord> adapters;
    std::string mac;
  } cases[] = {
      {"no adapters", {}, ""},
      {"one with an address", {{kFirst, true, true}}, kFirst},
      {"the first with an address wins", {{kFirst, true, true}, {kSecond, true, true}}, kFirst},
      {"one waiting for its lease: still reported", {{kFirst, true, false}}, kFirst},
      {"an address beats an earlier one without",
       {{kFirst, true, false}, {kSecond, true, true}, {kThird, true, true}},
       kSecond},
      {"none has one: the first IP-enabled", {{kFirst, false, false}, {kSecond, true, false}, {kThird, true, false}},
       kSecond},
      {"not IP-enabled: never, not even with an address", {{kFirst, false, true}}, ""},
      {"not IP-enabled passed over", {{kFirst, false, true}, {kSecond, true, false}}, kSecond},
      {"no address of its own (loopback, tunnel) passed over",
       {{"", true, true}, {"", true, false}, {kSecond, true, false}},
       kSecond},
      {"nothing but adapters without an address of their own", {{"", true, true}}, ""},
  };
  // The row's name goes into the failure message, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(core::ChooseMacAddress(c.adapters), c.mac) << c.name;
}

}  // namespace
