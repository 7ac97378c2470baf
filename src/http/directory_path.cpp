#include "http/directory_path.h"

#include <windows.h>

#include "core/code_page_path.h"
#include "util/code_page.h"

void CreateDirectoryPath(const std::string& path) {
  for (size_t at : core::SeparatorOffsets(path, IsSystemLeadByte)) {
    if (at == 0) continue;  // the root of the current drive
    const std::string folder = path.substr(0, at);
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    ::CreateDirectoryA(folder.c_str(), nullptr);
  }
}
