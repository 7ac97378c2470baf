// The MAC address of the machine's first IP-enabled network adapter with an
// IP address bound (or, when none has one yet, of the first IP-enabled one;
// see core/adapter_choice.h), as six pairs of upper-case hex digits joined by
// ':' ("00:1A:2B:3C:4D:5E"); empty when there is none. The movie asks for it
// and every launch report carries it.
#pragma once

#include <optional>
#include <string>

// Looked up once per process, on the first call; every later call, an empty
// answer included, gets the same text without asking again.
std::string GetMacAddress();

// The two sources behind it, uncached. The management interface (WMI) is
// asked first; nothing when it cannot be asked at all (no locator, no
// namespace, a failed query), an empty text when it lists no such adapter.
std::optional<std::string> MacAddressFromWmi();
// The fallback: the IP helper's adapter list, in the system's order.
std::string MacAddressFromIpHelper();
