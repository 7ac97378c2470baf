/*
 * Replaces strings in a program file by rebuilding their whole resource block in memory and
 * writing it back, and reads single strings for checking.
 */
#include "string_table.h"

#include <vector>

#include "winlib/handle.h"

namespace testing_support {
namespace {

// Widens each char by value, with no code page, so it suits ASCII text.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Keeps the first language found and stops; the update needs the same language to replace the
// block rather than add another.
BOOL CALLBACK FirstLanguage(HMODULE, LPCSTR, LPCSTR, WORD found, LONG_PTR param) {
  *reinterpret_cast<WORD*>(param) = found;
  return FALSE;
}

}  // namespace

// A block holds the 16 strings of ids 16 * (n - 1) to 16 * n - 1, each as a
// UTF-16 count and its characters, so the whole block is read, changed and
// written back.
bool RewriteStrings(const std::string& exe, const std::map<UINT, std::string>& strings) {
  // strings must not be empty. Id 100 gives block 7, which holds ids 96 to 111; ids outside the
  // block are ignored.
  const UINT block = strings.begin()->first / 16 + 1;
  std::vector<WORD> data;
  WORD language = 0;
  {
    // The scope ends before the update starts, so the file is no longer loaded when it is
    // rewritten.
    const winlib::UniqueModule owned(::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!owned) return false;
    HMODULE module = owned.get();
    ::EnumResourceLanguagesA(module, reinterpret_cast<LPCSTR>(RT_STRING), MAKEINTRESOURCEA(block),
                             FirstLanguage, reinterpret_cast<LONG_PTR>(&language));
    for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
      std::wstring text;
      const auto replaced = strings.find(id);
      if (replaced != strings.end()) {
        text = Wide(replaced->second);
      } else {
        const wchar_t* resource = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource's own characters,
        // which need not end in a null; the returned length bounds the copy.
        const int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&resource), 0);
        if (length > 0) text.assign(resource, static_cast<size_t>(length));
      }
      // A missing string still gets its count of 0, which keeps later ids in place.
      data.push_back(static_cast<WORD>(text.size()));
      data.insert(data.end(), text.begin(), text.end());
    }
  }
  HANDLE update = ::BeginUpdateResourceA(exe.c_str(), FALSE);
  if (!update) return false;
  const bool ok = ::UpdateResourceA(update, reinterpret_cast<LPCSTR>(RT_STRING), MAKEINTRESOURCEA(block),
                                    language, data.data(), static_cast<DWORD>(data.size() * sizeof(WORD)));
  // TRUE discards the pending changes after a failed update.
  return ::EndUpdateResourceA(update, ok ? FALSE : TRUE) && ok;
}

std::string LoadedString(const std::string& exe, UINT id) {
  const winlib::UniqueModule module(::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return {};
  char text[512] = {};
  const int length = ::LoadStringA(module.get(), id, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace testing_support
