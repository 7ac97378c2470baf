// The Flash component kit's interface, as the launcher calls it. The kit
// loads the player module, registers its window class and passes calls and
// notifications between a control window and the movie it plays.
// Every call is made on the UI thread.
#pragma once

#include <windows.h>

extern "C" {

// Calls a function of the movie playing in the control: request is an
// <invoke> request (see core/movie_request.h). The launcher asks for no
// response (null buffer and length). Returns 0 on success.
DWORD WINAPI FPCCallFunctionA(HWND control, LPCSTR request, LPSTR response, DWORD* responseLength);

// Starts loading the movie at url into the control's layer (the launcher uses 0).
HRESULT WINAPI FPC_LoadMovieA(HWND control, int layer, LPCSTR url);

}  // extern "C"
