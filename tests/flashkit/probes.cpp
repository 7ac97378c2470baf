/*
 * Finds the probe modules below the test program's folder, reads or alters their bytes, and looks
 * from outside at the files and window classes the kit leaves in the system. Tests pass the bytes
 * to the kit, then hand the atom it reports to the class helpers. No state is kept between calls.
 */
#include "probes.h"

#include <algorithm>

#include "core/pe_image.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace flashkit_test {

std::string ProbePath(const char* name) { return testing_support::TestBinDir() + "\\flashkit\\" + name; }

std::string PlantPath() { return testing_support::TestBinDir() + "\\plant\\" + kPlant; }

std::vector<uint8_t> ProbeBytes(const char* name) {
  const std::string text = testing_support::ReadFileText(ProbePath(name));
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> UnsummedProbeBytes() {
  std::vector<uint8_t> bytes = ProbeBytes(kProbe);
  core::PeImageInfo info;
  if (core::ReadPeImage(bytes.data(), bytes.size(), &info) == core::PeCheck::kOk) {
    // Bytes that do not read as a whole PE image are returned unchanged.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(info.checkSumOffset), 4, uint8_t{0});
  }
  return bytes;
}

std::vector<std::string> TempCopies() {
  char folder[MAX_PATH + 1];
  ::GetTempPathA(sizeof folder, folder);
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const winlib::UniqueFindHandle search(::FindFirstFileA((std::string(folder) + "mvplayer-*").c_str(), &found));
  // No match gives an empty list, which the tests read as nothing left behind.
  if (!search) return names;
  do names.push_back(found.cFileName);
  while (::FindNextFileA(search.get(), &found));
  // The search promises no order, so sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool ClassRegistered(ATOM atom) {
  WNDCLASSEXA info{};
  info.cbSize = sizeof info;
  return ::GetClassInfoExA(::GetModuleHandleA(nullptr), MAKEINTATOM(atom), &info) != FALSE;
}

std::string ClassModulePath(ATOM atom) {
  // GetClassInfoEx reports the instance it was asked with; a window of the
  // class knows the module that registered it.
  const winlib::UniqueWindow window(::CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                                      nullptr, ::GetModuleHandleA(nullptr), nullptr));
  if (!window) return {};
  const auto module = reinterpret_cast<HMODULE>(::GetClassLongPtrA(window.get(), GCLP_HMODULE));
  char path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(module, path, sizeof path);
  // A path cut short is reported with the full buffer size as its length, so that counts as
  // failure too.
  return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

}  // namespace flashkit_test
