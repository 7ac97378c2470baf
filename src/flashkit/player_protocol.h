// What the kit and a player module agree on. A player module is a DLL that
// exports the three functions below (plain C names, default calling
// convention) and implements a control window class that answers the FPCM_
// messages. The kit only sends these messages; all player work happens in the
// module, on the thread that owns the control window.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {

// ---- Notifications from the control to its listener ----

enum : UINT {
  FPCN_FSCOMMAND = 4862,  // text1: command, text2: argument text
  FPCN_TRACE = 5115,      // text1: the traced text, text2: null
};

// hdr.hwndFrom is the control window; hdr.idFrom is its control id (0 for a
// top-level control).
struct SFPCNotification {
  NMHDR hdr;
  LPCSTR text1;
  LPCSTR text2;
};

typedef void(WINAPI* PFPCEventListener)(HWND control, LPARAM context, NMHDR* notification);

// ---- Exports of a player module ----

// "MVPL": identifies a player module's information block.
constexpr uint32_t kPlayerModuleMagic = 0x4C50564Du;

enum : uint32_t {
  kPlayerCanPlayTransparent = 1u << 0,
};

struct PlayerModuleInfo {
  uint32_t magic;       // kPlayerModuleMagic
  uint32_t size;        // sizeof(PlayerModuleInfo)
  uint16_t version[4];  // a.b.c.d stored as d, c, b, a (as FlashVersion)
  uint32_t flags;       // kPlayerCanPlayTransparent, ...
};

// Export "PlayerGetModuleInfo".
typedef const PlayerModuleInfo*(__cdecl* PlayerGetModuleInfoFn)(void);
// Export "PlayerRegisterClass": registers the control window class (a global
// class, named uniquely for this module instance); returns its atom, 0 on failure.
typedef ATOM(__cdecl* PlayerRegisterClassFn)(void);
// Export "PlayerUnregisterClass": called before the module is freed.
typedef void(__cdecl* PlayerUnregisterClassFn)(void);

// ---- Messages the kit sends to a control window ----

// A movie's bytes, fetched by the player or handed to it, are at most this.
constexpr DWORD kMaxMovieSize = 32u * 1024 * 1024;

enum : UINT {
  // wParam: layer, lParam: const char* URL. Returns an HRESULT.
  FPCM_LOADMOVIE = WM_USER + 0x4F0,
  // lParam: FPCFunctionCall*. Returns 0 on success.
  FPCM_CALLFUNCTION,
  // wParam: HDC. Returns TRUE when a frame was painted.
  FPCM_PAINTTO,
  // wParam: PFPCEventListener, lParam: context.
  FPCM_SETLISTENER,
  // wParam: BOOL show.
  FPCM_PUTSTANDARDMENU,
  // lParam: FPCWndProcCall*. Returns TRUE.
  FPCM_CALLWNDPROC,
  // wParam: the longest one call into the movie's script may run, in
  // milliseconds; 0: the player's default. A call that runs longer is
  // stopped and traced as an error. Returns 0.
  FPCM_PUTSCRIPTTIMELIMIT,
  // wParam: layer, lParam: const FPCMovieBytes*. Plays the bytes as the
  // movie loaded from baseUrl, replacing the running movie; the control
  // copies them before it returns. Returns an HRESULT.
  FPCM_PUTMOVIE,
};

struct FPCMovieBytes {
  LPCVOID data;
  DWORD size;
  LPCSTR baseUrl;  // the movie's stage.url: what its relative URLs resolve against
};

struct FPCFunctionCall {
  LPCSTR request;   // <invoke name="F" returntype="xml"><arguments>...</arguments></invoke>
  LPSTR response;   // may be null
  DWORD* responseLength;  // in: buffer size; out: size needed (with the zero)
};

struct FPCWndProcCall {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
  BOOL handled;
};

}  // extern "C"
