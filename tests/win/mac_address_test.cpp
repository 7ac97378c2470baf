// The MAC address query against the system's own adapter list.
#include "util/mac_address.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <vector>

namespace {

// The IP helper's older list (IPv4 adapters, loopback left out), read here
// independently: the first adapter that has an Ethernet address and an IP
// address bound, as the management interface's IPEnabled means it.
std::string FirstIpEnabledAdapterAddress() {
  ULONG size = 0;
  if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return {};
  std::vector<unsigned char> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (::GetAdaptersInfo(adapters, &size) != NO_ERROR) return {};
  for (const IP_ADAPTER_INFO* a = adapters; a; a = a->Next) {
    if (a->AddressLength != 6) continue;
    if (std::string(a->IpAddressList.IpAddress.String) == "0.0.0.0") continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a->Address[0], a->Address[1],
                  a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
    return text;
  }
  return {};
}

TEST(MacAddress, BothSourcesNameTheFirstIpEnabledAdapterInUpperCase) {
  const std::string expected = FirstIpEnabledAdapterAddress();
  std::printf("first IP-enabled adapter: \"%s\"\n", expected.c_str());
  if (!expected.empty()) {
    EXPECT_TRUE(std::regex_match(expected, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}")));
  }
  const std::optional<std::string> fromWmi = MacAddressFromWmi();
  ASSERT_TRUE(fromWmi.has_value()) << "WMI could not be asked";
  EXPECT_EQ(*fromWmi, expected);
  EXPECT_EQ(MacAddressFromIpHelper(), expected);
}

TEST(MacAddress, AskedOnceThenTheSameText) {
  const std::string first = GetMacAddress();
  EXPECT_EQ(first, FirstIpEnabledAdapterAddress());
  EXPECT_EQ(GetMacAddress(), first);
}

}  // namespace
