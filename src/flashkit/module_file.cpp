#include "flashkit/module_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "flashkit/fpc.h"

namespace flashkit {
namespace {

constexpr DWORD kChunk = 1 << 20;

bool ReadAll(HANDLE file, std::vector<uint8_t>* content) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size) || size.QuadPart > kMaxPlayerModuleSize) return false;
  // A file the process has no room for cannot be loaded; nothing is thrown
  // through the kit's functions.
  try {
    content->assign(static_cast<size_t>(size.QuadPart), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < content->size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, content->size() - done));
    DWORD got = 0;
    if (!::ReadFile(file, content->data() + done, want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  // Nothing may follow what the size promised.
  uint8_t extra;
  DWORD got = 0;
  return ::ReadFile(file, &extra, 1, &got, nullptr) && got == 0;
}

bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, size - done));
    DWORD wrote = 0;
    if (!::WriteFile(file, bytes + done, want, &wrote, nullptr) || wrote != want) return false;
    done += wrote;
  }
  return true;
}

void DeleteLeftovers(const std::string& folder) {
  WIN32_FIND_DATAA found;
  const std::string pattern = folder + kTempCopyPrefix + "*.dll";
  winlib::UniqueFindHandle search(::FindFirstFileA(pattern.c_str(), &found));
  if (!search) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileA((folder + found.cFileName).c_str());
  } while (::FindNextFileA(search.get(), &found));
}

}  // namespace

CModuleFile::~CModuleFile() {
  held_.reset();
  if (deleteOnRelease_) ::DeleteFileA(path_.c_str());
}

bool CModuleFile::WriteTempCopy(const uint8_t* bytes, size_t size) {
  char folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return false;
  DeleteLeftovers(folder);

  static std::atomic<unsigned> counter{0};
  winlib::UniqueFileHandle out;
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, "%s%lu-%u-%lu.dll", kTempCopyPrefix, ::GetCurrentProcessId(),
                  counter.fetch_add(1), ::GetTickCount());
    const std::string path = std::string(folder) + name;
    // CREATE_NEW: never another file of that name, and nobody shares it while it is written.
    out.reset(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                            nullptr));
    if (out) {
      path_ = path;
      deleteOnRelease_ = true;
    } else if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  if (!out || !WriteAll(out.get(), bytes, size)) return false;
  out.reset();
  // The loader opens the file for reading, so the writing handle must go
  // first; whatever happened to the file in between shows in the read-back.
  std::vector<uint8_t> content;
  return OpenExisting(path_, &content) && content.size() == size &&
         (size == 0 || std::memcmp(content.data(), bytes, size) == 0);
}

bool CModuleFile::OpenExisting(const std::string& path, std::vector<uint8_t>* content) {
  held_.reset(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  path_ = path;
  return held_ && ReadAll(held_.get(), content);
}

}  // namespace flashkit
