// What the update tests share: a release key pair of their own, signatures
// by it, and the game files a folder holds.
#pragma once

#include <sodium.h>

#include <map>
#include <string>

#include "core/release_signature.h"

namespace testing_support {

using Files = std::map<std::string, std::string>;  // release path -> content

struct KeyPair {
  KeyPair();
  core::ReleaseKey publicKey;
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// The 64-byte detached signature of the text.
std::string Signature(const std::string& text, const KeyPair& key);

std::string Sha256Hex(const std::string& text);

// Every file of the game folder but the launcher's own (the staging folder,
// the journal, the state and the installed manifest), with its content.
Files GameFiles(const std::string& folder);

}  // namespace testing_support
