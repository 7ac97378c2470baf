/*
 * Manages one registry key under the user's hive, with optional Version and Path values. The
 * constructor notes whether the parent key was there before anything is created, and the
 * destructor uses that to leave a parent it found in place.
 */
#include "player_registration.h"

#include "winlib/handle.h"

namespace testing_support {
namespace {

constexpr char kParentKey[] = "Software\\Morvane";
constexpr char kPlayerKey[] = "Software\\Morvane\\MoviePlayer";

bool KeyExists(HKEY hive, const char* path) {
  HKEY opened = nullptr;
  const bool exists = ::RegOpenKeyExA(hive, path, 0, KEY_READ, &opened) == ERROR_SUCCESS;
  const winlib::UniqueRegKey key(opened);
  return exists;
}

bool SetText(HKEY key, const char* name, const std::string& text) {
  // The size counts the terminating null, as REG_SZ data requires.
  return ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

PlayerRegistration::PlayerRegistration() : parentExisted_(KeyExists(HKEY_CURRENT_USER, kParentKey)) { Remove(); }

PlayerRegistration::~PlayerRegistration() {
  Remove();
  // RegDeleteKeyA refuses a key that still has subkeys, so the player's key must go first.
  if (!parentExisted_) ::RegDeleteKeyA(HKEY_CURRENT_USER, kParentKey);
}

bool PlayerRegistration::Register(const std::optional<std::string>& version,
                                  const std::optional<std::string>& path) {
  Remove();
  HKEY created = nullptr;
  // Creates the parent key too when it is missing.
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, kPlayerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
    return false;
  const winlib::UniqueRegKey key(created);
  return (!version || SetText(key.get(), "Version", *version)) && (!path || SetText(key.get(), "Path", *path));
}

void PlayerRegistration::Remove() { ::RegDeleteKeyA(HKEY_CURRENT_USER, kPlayerKey); }

bool PlayerRegistration::ExistsIn(HKEY hive) { return KeyExists(hive, kPlayerKey); }

}  // namespace testing_support
