// A DLL planted where the DLLs a player module imports must not be looked
// for; a probe player imports it (tests/CMakeLists.txt). It shows that it
// was loaded: its DllMain writes the marker file "<its own path>.loaded".
#include <windows.h>

extern "C" {

__declspec(dllexport) int PlantAnswer(void);
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID);

int PlantAnswer(void) { return 42; }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char path[MAX_PATH + 16];
  const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  ::lstrcpyA(path + length, ".loaded");
  HANDLE marker = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  return TRUE;
}

}  // extern "C"
