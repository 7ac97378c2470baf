#include "util/sha256_file.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "winlib/handle.h"

namespace {

struct AlgorithmTraits {
  using Type = BCRYPT_ALG_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type algorithm) { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashTraits {
  using Type = BCRYPT_HASH_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type hash) { ::BCryptDestroyHash(hash); }
};
using UniqueAlgorithm = winlib::UniqueAny<AlgorithmTraits>;
using UniqueHash = winlib::UniqueAny<HashTraits>;

constexpr ULONG kDigestSize = 32;
// Large reads keep the system calls few; the hash is the slow part.
constexpr DWORD kReadBlock = 1024 * 1024;

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::optional<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (!Succeeded(::BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  const UniqueAlgorithm algorithm(rawAlgorithm);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  // The system keeps the hash object's memory itself (no buffer given).
  if (!Succeeded(::BCryptCreateHash(algorithm.get(), &rawHash, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  const UniqueHash hash(rawHash);

  std::vector<unsigned char> block(kReadBlock);
  for (;;) {
    if (stop && stop->load()) return std::nullopt;
    DWORD read = 0;
    if (!::ReadFile(file.get(), block.data(), kReadBlock, &read, nullptr)) return std::nullopt;
    if (read == 0) break;
    if (!Succeeded(::BCryptHashData(hash.get(), block.data(), read, 0))) return std::nullopt;
  }
  unsigned char digest[kDigestSize];
  if (!Succeeded(::BCryptFinishHash(hash.get(), digest, kDigestSize, 0))) return std::nullopt;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char value : digest) {
    text += kDigits[value >> 4];
    text += kDigits[value & 15];
  }
  return text;
}
