/*
 * Looks the player up in the registry afresh on each call, so no state is kept between calls. A
 * hive's entry counts once its version text parses; its path is added only if usable. Both
 * exported functions rest on this lookup: one needs just the version, the other also a path to an
 * existing file, so a version can be reported for a player that does not count as installed.
 */
#include "flashkit/installed_player.h"

#include <windows.h>

#include "core/version_text.h"
#include "flashkit/fpc.h"
#include "winlib/handle.h"

namespace flashkit {
namespace {

// A REG_SZ value without its terminating zero; false when missing or of another type.
bool ReadText(HKEY key, const char* name, std::string* text) {
  // Size and content are read by separate calls, so a value that grows in between is measured
  // again, at most four times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    if (::RegGetValueA(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
      return false;
    }
    std::string buffer(bytes, '\0');
    const LONG result = ::RegGetValueA(key, nullptr, name, RRF_RT_REG_SZ, nullptr, &buffer[0], &bytes);
    if (result == ERROR_MORE_DATA) continue;  // changed in between
    if (result != ERROR_SUCCESS) return false;
    // The count includes the terminating zero: "9.0" arrives as 4 bytes and is trimmed to 3.
    buffer.resize(bytes);
    while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
    *text = buffer;
    return true;
  }
  return false;
}

// "X:\..." or "\\server\...": a relative path would make the loader search.
bool IsFullPath(const std::string& path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  // "C:player.dll" fails here: without the slash it is relative to the drive's current folder.
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && slash(path[2]);
  const bool share = path.size() >= 3 && slash(path[0]) && slash(path[1]);
  return drive || share;
}

bool ReadRegistration(HKEY hive, InstalledPlayer* player) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExA(hive, kInstalledPlayerKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
  const winlib::UniqueRegKey key(opened);
  std::string versionText;
  FlashVersion version;
  // Failing before *player is touched lets the caller try the next hive.
  if (!ReadText(key.get(), "Version", &versionText) || !core::ParseFlashVersionText(versionText, &version)) {
    return false;
  }
  player->version = version;
  player->path.clear();
  std::string path;
  // An unusable path leaves the entry valid with an empty path.
  if (ReadText(key.get(), "Path", &path) && IsFullPath(path)) player->path = path;
  return true;
}

}  // namespace

bool FindInstalledPlayer(InstalledPlayer* player) {
  return ReadRegistration(HKEY_CURRENT_USER, player) || ReadRegistration(HKEY_LOCAL_MACHINE, player);
}

}  // namespace flashkit

extern "C" BOOL WINAPI GetInstalledFlashVersionEx(FlashVersion* version) {
  flashkit::InstalledPlayer player;
  if (version == nullptr || !flashkit::FindInstalledPlayer(&player)) return FALSE;
  *version = player.version;
  return TRUE;
}

extern "C" BOOL WINAPI FPCIsFlashInstalled(void) {
  flashkit::InstalledPlayer player;
  if (!flashkit::FindInstalledPlayer(&player) || player.path.empty()) return FALSE;
  const DWORD attributes = ::GetFileAttributesA(player.path.c_str());
  // A folder, or a path whose attributes cannot be read, gives FALSE.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
