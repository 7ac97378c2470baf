// A launcher stand-in for the commands that end the process. It opens the QQ
// Game Hall channel (the library is found as the launcher finds it) and then:
//   wait_and_close_probe init <connection text>
//       ends with InitQQHallHelper's result as its exit code;
//   wait_and_close_probe close <caption> <number>
//       shows a window titled caption, served by the player window object,
//       and sends it WART_AND_CLOSE with number;
//   wait_and_close_probe run <caption> <file> <directory> [<parameter>...]
//       the same, but first RUN_FILE with the file and arguments, and then
//       WART_AND_CLOSE with the handle number that RUN_FILE replied.
// Exit codes of its own: 2 bad use, 3 the window or its object failed,
// 4 RUN_FILE failed, 5 the message loop ended (the process should have ended
// before).
#include <windows.h>

#include <string>

#include "app/launcher_app.h"
#include "channels/qq_hall.h"
#include "flash/player_wnd.h"
#include "fpc_recorder.h"

CLauncherApp theApp;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "init") return QQHallMsgHelper::InitQQHallHelper(argv[2]);
  if (argc < 4 || (mode != "close" && mode != "run")) return 2;

  QQHallMsgHelper::InitQQHallHelper("probe");
  // Borderless, as the launcher's window: no minimum size limits its placement.
  HWND window = ::CreateWindowExA(WS_EX_APPWINDOW, "STATIC", argv[2], WS_POPUP | WS_VISIBLE,
                                  20, 20, 240, 120, nullptr, nullptr, nullptr, nullptr);
  // Owns itself from here: deleted when its window is destroyed.
  auto* wnd = new CTransparentFlashPlayerControlWnd;
  if (!window || !wnd->SubclassWindow(window) || !::IsWindowVisible(window)) return 3;
  wnd->SetControlWindow(window);

  std::string number = argv[3];
  if (mode == "run") {
    std::string arguments = argv[3];
    for (int i = 4; i < argc; ++i) arguments += std::string(",") + argv[i];
    wnd->DispatchFSCommand("RUN_FILE", arguments.c_str());
    // The movie's side: "RUN_FILE,<file>,<number>".
    const auto calls = testing_support::TakeMovieCalls();
    if (calls.empty() || calls.back().text.rfind("RUN_FILE,", 0) != 0) return 4;
    number = calls.back().text.substr(calls.back().text.rfind(',') + 1);
  }
  wnd->DispatchFSCommand("WART_AND_CLOSE", number.c_str());

  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return 5;
}
