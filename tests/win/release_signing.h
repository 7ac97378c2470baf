// Signing what the test build trusts (the demo release key, whose secret
// half is in the repository) or what it must refuse (a key of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using SecretKey = std::vector<uint8_t>;

// The demo key's secret half, copied beside the test programs.
SecretKey DemoSecretKey();
// A new key that no build trusts.
SecretKey OtherSecretKey();
// The detached Ed25519 signature of the bytes.
std::string Signature(const std::string& bytes, const SecretKey& key);

}  // namespace testing_support
