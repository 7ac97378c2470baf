// The player registered as installed for the user, where the Flash component
// kit looks for it (HKEY_CURRENT_USER\Software\Morvane\MoviePlayer), for the
// life of the object: what it writes is removed again.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace testing_support {

class PlayerRegistration {
 public:
  // Removes a registration an earlier run may have left.
  PlayerRegistration();
  ~PlayerRegistration();
  PlayerRegistration(const PlayerRegistration&) = delete;
  PlayerRegistration& operator=(const PlayerRegistration&) = delete;

  // Replaces the registration; values left out are not written.
  bool Register(const std::optional<std::string>& version, const std::optional<std::string>& path);
  // No registration at all.
  void Remove();

  // Whether a registration exists in the hive.
  static bool ExistsIn(HKEY hive);

 private:
  bool parentExisted_;
};

}  // namespace testing_support
