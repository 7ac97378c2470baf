// The player installed on the machine, as its registration states it.
//
// Location: the key Software\Morvane\MoviePlayer, looked up in
// HKEY_CURRENT_USER first and then in HKEY_LOCAL_MACHINE, with two REG_SZ
// values: "Version", the player's version "a.b.c.d", and "Path", the full
// path of its player module file. The first of the two keys whose Version is
// well-formed is the installed player; its Path belongs to it (a user's own
// registration wins over the machine's).
#pragma once

#include <string>

#include "core/flash_version.h"

namespace flashkit {

struct InstalledPlayer {
  FlashVersion version;
  std::string path;  // empty when missing or not a full path
};

constexpr const char* kInstalledPlayerKey = "Software\\Morvane\\MoviePlayer";

// False when neither key holds a well-formed Version.
bool FindInstalledPlayer(InstalledPlayer* player);

}  // namespace flashkit
