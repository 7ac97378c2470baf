// The program entry of a GUI program built on the class layer.
#include <windows.h>

#include "winlib/app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return winlib::RunApplication(instance);
}
