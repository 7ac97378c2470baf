// What the player module's exports and its controls share.
#pragma once

#include <windows.h>

namespace player {

HINSTANCE ModuleInstance();

// GDI+ and libcurl are started by the first control, not in DllMain (neither
// may start under the loader lock), and stopped when the class is unregistered.
// Each control holds one reference while it exists.
bool AcquireRuntime();
void ReleaseRuntime();

extern const char kPlayerVersionText[];

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace player
