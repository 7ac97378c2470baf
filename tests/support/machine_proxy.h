// The machine's default proxy (WinHTTP's own setting, what `netsh winhttp
// set proxy` sets), set for a test and cleared again.
#pragma once

#include <string>

namespace testing_support {

class MachineProxy {
 public:
  explicit MachineProxy(const std::string& hostAndPort);
  ~MachineProxy();
  MachineProxy(const MachineProxy&) = delete;
  MachineProxy& operator=(const MachineProxy&) = delete;

  bool set() const { return set_; }

 private:
  bool set_ = false;
};

}  // namespace testing_support
