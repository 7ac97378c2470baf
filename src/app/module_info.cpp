/*
 * Answers questions about program files through Windows calls: a text from the string table, a
 * path beside the launcher's executable, a program's product version. The executable's folder is
 * worked out once and kept under a lock, so later calls only append the name.
 */
#include "app/module_info.h"

#include <windows.h>
#include <mbstring.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::string OwnExecutablePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH - 1);
  return path;
}

}  // namespace

std::string LoadResourceString(unsigned id) {
  char text[2048] = {};
  const int length = ::LoadStringA(::GetModuleHandleA(nullptr), id, text, sizeof text);
  // LoadStringA returns the number of characters copied, or 0 when there is no such string, which
  // gives an empty result.
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string GetModuleDirPath(const char* name) {
  static std::mutex lock;
  static std::string folder;
  std::lock_guard<std::mutex> guard(lock);
  if (folder.empty()) {
    const std::string path = OwnExecutablePath();
    // A multi-byte search: the trail byte of a double-byte character may equal '\'.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(path.c_str());
    const unsigned char* slash = _mbsrchr(text, '\\');
    if (slash) folder.assign(path.c_str(), static_cast<size_t>(slash - text) + 1);
  }
  return folder + name;
}

std::string GetFileVersionString(const char* path) {
  const std::string file = path ? std::string(path) : OwnExecutablePath();
  if (file.size() >= MAX_PATH) return {};
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  // info points into block and is valid only as long as block is.
  if (!::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &infoSize) || !info ||
      infoSize < sizeof(VS_FIXEDFILEINFO))
    return {};
  char text[48];
  // Each DWORD holds two 16-bit parts, the high word first: 0x00010002 and 0x00030004 give
  // 1.2.3.4.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(info->dwProductVersionMS),
                LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS),
                LOWORD(info->dwProductVersionLS));
  return text;
}
