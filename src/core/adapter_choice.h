// Which network adapter's address the launcher reports, decided over the
// adapters as the system lists them (by WMI or by the IP helper).
#pragma once

#include <string>
#include <vector>

namespace core {

struct AdapterRecord {
  std::string mac;            // six upper-case hex pairs joined by ':'; empty when none
  bool ipEnabled = false;     // bound to TCP/IP
  bool hasIpAddress = false;  // an address is bound now
};

// The address of the first IP-enabled adapter that has an IP address. When
// none has one (a DHCP adapter still waiting for its lease, say), the address
// of the first IP-enabled adapter, so a machine in that state still reports
// its own. Adapters without an address of their own are passed over; empty
// when no adapter is left.
std::string ChooseMacAddress(const std::vector<AdapterRecord>& adapters);

}  // namespace core
