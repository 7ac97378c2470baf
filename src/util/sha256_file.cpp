/*
 * Streams a file through one running libsodium hash state, so memory use stays at one block
 * whatever the file's size, and makes the hex text only once the end is reached.
 */
#include "util/sha256_file.h"

#include <windows.h>
#include <sodium.h>

#include <vector>

#include "core/release_signature.h"
#include "winlib/handle.h"

namespace {

// Large reads keep the system calls few; the hash is the slow part.
constexpr DWORD kReadBlock = 1024 * 1024;

}  // namespace

std::optional<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(kReadBlock);
  for (;;) {
    // Polled once per block, so a stop takes effect after at most one read and its hashing.
    if (stop && stop->load()) return std::nullopt;
    DWORD read = 0;
    if (!::ReadFile(file.get(), block.data(), kReadBlock, &read, nullptr)) return std::nullopt;
    // A successful read of zero bytes means the end; an empty file still gets a digest.
    if (read == 0) break;
    crypto_hash_sha256_update(&state, block.data(), read);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return core::LowerHex(digest, sizeof digest);
}
