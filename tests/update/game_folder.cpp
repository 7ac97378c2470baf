/*
 * Gives the update tests a fresh signing key pair, signatures and hashes, and a snapshot of a game
 * folder as a map from path to content. Two snapshots can be compared directly, because the paths
 * use forward slashes and the map keeps them sorted.
 */
#include "game_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/update_journal.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace testing_support {
namespace {

// Recurses with a path relative to the folder. A folder that cannot be listed adds nothing, and
// empty subfolders leave no trace in the map.
void Collect(const std::string& folder, const std::string& relative, Files* files) {
  WIN32_FIND_DATAA entry;
  const std::string base = relative.empty() ? folder : folder + "\\" + core::WindowsRelativePath(relative);
  const winlib::UniqueFindHandle find(::FindFirstFileA((base + "\\*").c_str(), &entry));
  if (!find) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    // Applies only at the top level; the same prefix deeper down counts as a game file.
    if (relative.empty() && name.compare(0, 8, "morvane-") == 0) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Collect(folder, path, files);
    else
      (*files)[path] = ReadFileText(folder + "\\" + core::WindowsRelativePath(path));
  } while (::FindNextFileA(find.get(), &entry));
}

}  // namespace

KeyPair::KeyPair() {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_keypair(publicKey.data(), secretKey);
}

std::string Signature(const std::string& text, const KeyPair& key) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(&signature[0]), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.secretKey);
  return signature;
}

std::string Sha256Hex(const std::string& text) {
  return core::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Files GameFiles(const std::string& folder) {
  Files files;
  Collect(folder, "", &files);
  return files;
}

}  // namespace testing_support
