/*
 * Makes the keys and detached signatures that the launcher tests use, on top of libsodium, which
 * has to be initialised before the key pair is generated or anything is signed.
 */
#include "release_signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/release_signature.h"
#include "win_test_support.h"

namespace testing_support {

SecretKey DemoSecretKey() {
  SecretKey key(crypto_sign_SECRETKEYBYTES);
  std::string hex = ReadFileText(TestBinDir() + "\\keys\\demo.key");
  // Drops a line end after the hex digits; without one, find_first_of gives npos and substr keeps
  // the whole text.
  hex = hex.substr(0, hex.find_first_of("\r\n"));
  EXPECT_TRUE(core::ParseHexBytes(hex, key.data(), key.size())) << hex;
  return key;
}

SecretKey OtherSecretKey() {
  SecretKey key(crypto_sign_SECRETKEYBYTES);
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(publicKey, key.data());
  return key;
}

std::string Signature(const std::string& bytes, const SecretKey& key) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(&signature[0]), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key.data());
  return signature;
}

}  // namespace testing_support
