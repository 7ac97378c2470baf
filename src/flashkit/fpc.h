// The Flash component kit's interface, as the launcher calls it. The kit
// loads a player module (from bytes, or the player installed on the machine),
// hands out the window class of its control, and passes calls and
// notifications between a control window and the movie it plays.
// The player calls (second group) are made on the UI thread that owns the
// control window.
#pragma once

#include <windows.h>

#include "core/flash_version.h"
#include "flashkit/player_protocol.h"

extern "C" {

// A loaded player runtime; null when loading failed.
typedef struct FPCRuntime* HFPC;

// A player module is a few megabytes: the kit refuses larger ones, so no
// caller needs to read more than this into memory.
constexpr DWORD kMaxPlayerModuleSize = 256u * 1024 * 1024;

// ---- Runtime ----

// The installed player's version; FALSE when no player is installed.
BOOL WINAPI GetInstalledFlashVersionEx(FlashVersion* version);
// Non-zero when a player is installed (registered and its module present).
BOOL WINAPI FPCIsFlashInstalled(void);
// Loads a player module from the bytes of its file. The bytes are copied;
// the caller may release them at once. Null for bytes that are not a complete,
// undamaged player module for this machine, or more than kMaxPlayerModuleSize.
HFPC WINAPI FPC_LoadOCXCodeFromMemory(LPCVOID code, DWORD size);
// Loads the installed player; null when there is none or it cannot be loaded.
HFPC WINAPI FPC_LoadRegisteredOCX(void);
// The version of a loaded runtime.
BOOL WINAPI FPC_GetVersionEx(HFPC runtime, FlashVersion* version);
// Non-zero when the most recently loaded runtime that is still loaded can
// play transparently (per-pixel alpha).
BOOL WINAPI FPCIsTransparentAvailable(void);
// 0 when the two versions are equal.
int WINAPI FPC_CompareVersions(const FlashVersion* first, const FlashVersion* second);
// Unloads a runtime; its control windows must be gone.
BOOL WINAPI FPC_UnloadCode(HFPC runtime);

// ---- Player window ----

// The atom of the runtime's control window class (a global class, so any
// module instance may be passed to CreateWindowEx); 0 for a null runtime.
ATOM WINAPI FPC_GetClassAtomA(HFPC runtime);
// Switches the control's standard context menu on or off.
void WINAPI FPC_PutStandardMenu(HWND control, BOOL show);
// Registers the control's one listener; context comes back with every call.
void WINAPI FPCSetEventListener(HWND control, PFPCEventListener listener, LPARAM context);
// Starts loading the movie at url (https, http or file) into the control's
// layer (the launcher uses 0), replacing the running movie.
HRESULT WINAPI FPC_LoadMovieA(HWND control, int layer, LPCSTR url);
// Plays a movie whose bytes the caller holds (the launcher fetched and
// checked them) in the control's layer, replacing the running movie, as if
// loaded from baseUrl: its stage.url, against which the movie's images and
// other relative URLs resolve. The bytes are copied before it returns.
HRESULT WINAPI FPC_PutMovieFromMemoryA(HWND control, int layer, LPCVOID data, DWORD size, LPCSTR baseUrl);
// Calls a function of the movie playing in the control: request is an
// <invoke> request (see core/movie_request.h). When response is given, the
// function's result as <string>...</string> is copied into it (at most
// *responseLength bytes with the terminating zero; *responseLength receives
// the length needed). Returns 0 on success.
DWORD WINAPI FPCCallFunctionA(HWND control, LPCSTR request, LPSTR response, DWORD* responseLength);
// Paints the movie's current frame into dc at 0,0 (alpha-blended).
BOOL WINAPI FPC_PaintTo(HWND control, HDC dc);
// Lets the control process a message of its host window (the bordered frame
// forwards its messages). result and handled may be null.
BOOL WINAPI FPC_CallWndProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT* result, BOOL* handled);

}  // extern "C"
