#include "update/folder_files.h"

#include <sodium.h>

#include "core/release_signature.h"
#include "core/update_journal.h"
#include "winlib/handle.h"

namespace update {

std::string InFolder(const std::string& folder, const std::string& releasePath) {
  return folder + "\\" + core::WindowsRelativePath(releasePath);
}

std::string ErrorText(const char* what, const std::string& path, DWORD error) {
  return std::string(what) + " " + path + ": error " + std::to_string(error);
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool ReadSmallFile(const std::string& path, uint64_t maxSize, std::string* bytes) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  // The size is tested before memory is taken for it; a file of exactly maxSize passes.
  if (!file || !::GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) > maxSize) return false;
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file succeeds without a read. On a short read the result is false and *bytes is not
  // to be used.
  return bytes->empty() ||
         (::ReadFile(file.get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) &&
          read == bytes->size());
}

std::string Sha256OfFile(const std::string& path) {
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return {};
  constexpr DWORD kBlock = 1024 * 1024;
  std::string block(kBlock, '\0');
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), &block[0], kBlock, &read, nullptr)) return {};
    if (read == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), read);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return core::LowerHex(digest, sizeof digest);
}

DWORD WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  {
    // The inner scope closes the handle before the rename, which would fail while this unshared
    // handle is open.
    const winlib::UniqueFileHandle file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get()))
      return ::GetLastError();
  }
  if (!::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ::GetLastError();
  return ERROR_SUCCESS;
}

void RemoveTree(const std::string& folder) {
  if (IsLink(AttributesOf(folder))) {
    ::RemoveDirectoryA(folder.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  const winlib::UniqueFindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &entry));
  if (find) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (isFolder && !isLink)
        RemoveTree(path);
      else if (isFolder)
        ::RemoveDirectoryA(path.c_str());
      else
        ::DeleteFileA(path.c_str());
    } while (::FindNextFileA(find.get(), &entry));
  }
  ::RemoveDirectoryA(folder.c_str());
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string LinkOnTheWay(const std::string& folder, const std::string& releasePath) {
  for (const std::string& inner : core::FoldersOf(releasePath)) {
    const DWORD attributes = AttributesOf(InFolder(folder, inner));
    if (attributes == INVALID_FILE_ATTRIBUTES) break;  // nor is anything deeper there
    if (IsLink(attributes)) return inner;
  }
  return {};
}

DWORD AllowReplacing(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return ERROR_SUCCESS;
  return ::SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? ERROR_SUCCESS
                                                                                           : ::GetLastError();
}

}  // namespace update
