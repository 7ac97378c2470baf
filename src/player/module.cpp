// The exports of the player module (see flashkit/player_protocol.h).
#include <curl/curl.h>

#include <windows.h>

#include <gdiplus.h>

#include <cstdio>
#include <mutex>

#include "flashkit/player_protocol.h"
#include "player/module.h"
#include "player/movie.h"

// Supplied by the linker at the module's load address, which is also its HINSTANCE.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace player {
namespace {

std::mutex g_lock;  // guards everything below
ATOM g_atom = 0;
// Successful AcquireRuntime calls not yet matched by ReleaseRuntime.
int g_liveControls = 0;
bool g_started = false;
ULONG_PTR g_gdiplusToken = 0;

// The caller holds g_lock. Does nothing while a control still counts on the libraries, and stops
// them in the reverse order of their start.
void StopRuntimeLocked() {
  if (!g_started || g_liveControls > 0) return;
  Gdiplus::GdiplusShutdown(g_gdiplusToken);
  curl_global_cleanup();
  g_started = false;
}

}  // namespace

const char kPlayerVersionText[] = "32.0.0.100";

HINSTANCE ModuleInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// Returns true with one reference taken, to be given back by one ReleaseRuntime. On false nothing
// is counted and nothing is left running, so a later control can try again.
bool AcquireRuntime() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_started) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) != Gdiplus::Ok) return false;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // Undoes the first half, since g_started stays false and the next attempt starts GDI+ again.
      Gdiplus::GdiplusShutdown(g_gdiplusToken);
      return false;
    }
    g_started = true;
  }
  ++g_liveControls;
  return true;
}

void ReleaseRuntime() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Only counts down. The libraries keep running at zero, so the next control need not start them
  // again.
  --g_liveControls;
}

}  // namespace player

extern "C" {

__declspec(dllexport) const PlayerModuleInfo* __cdecl PlayerGetModuleInfo(void);
__declspec(dllexport) ATOM __cdecl PlayerRegisterClass(void);
__declspec(dllexport) void __cdecl PlayerUnregisterClass(void);
// Not part of the kit's protocol: the images the module's movies hold now,
// for diagnostics and the tests.
__declspec(dllexport) long __cdecl PlayerLiveImageCount(void);

__declspec(dllexport) const PlayerModuleInfo* __cdecl PlayerGetModuleInfo(void) {
  // Static, so the returned pointer stays valid while the module is loaded.
  static const PlayerModuleInfo info = {kPlayerModuleMagic, sizeof(PlayerModuleInfo), {100, 0, 0, 32},
                                        kPlayerCanPlayTransparent};
  return &info;
}

__declspec(dllexport) ATOM __cdecl PlayerRegisterClass(void) {
  std::lock_guard<std::mutex> guard(player::g_lock);
  // Registering again returns the same atom.
  if (player::g_atom) return player::g_atom;
  // Global classes share one namespace per process: the module's address keeps
  // two loaded copies of the player apart.
  char name[64];
  snprintf(name, sizeof name, "MovieControl_%p", static_cast<void*>(player::ModuleInstance()));
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = player::ControlWindowProc;
  // Room for one pointer-sized value in each window.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = player::ModuleInstance();
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  // A failure leaves 0, which is returned and lets the next call try again.
  player::g_atom = ::RegisterClassExA(&wc);
  return player::g_atom;
}

__declspec(dllexport) void __cdecl PlayerUnregisterClass(void) {
  std::lock_guard<std::mutex> guard(player::g_lock);
  if (player::g_atom) {
    ::UnregisterClassA(MAKEINTATOM(player::g_atom), player::ModuleInstance());
    player::g_atom = 0;
  }
  // With a control still alive this leaves the libraries running.
  player::StopRuntimeLocked();
}

__declspec(dllexport) long __cdecl PlayerLiveImageCount(void) { return player::LiveImageCount(); }

}  // extern "C"
