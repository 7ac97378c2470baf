// A launcher stand-in for the game window's caption, which the movie sets on
// the UI thread while the QQ Game Hall's library looks the window up on a
// thread of its own:
//   caption_race_probe <messages>
// A second thread, standing for the hall's, owns two windows titled with two
// long captions and sends the boss key's "hide" <messages> times through the
// stand-in library (found beside the probe); each time exactly one of the two
// windows must have been hidden. Meanwhile the main thread sets the two
// captions in turn through SETCONFIG, as the movie does.
// Exit codes: 0 every lookup found a window; 1 some lookup found neither (it
// read a caption half written); 2 bad use; 3 the setup failed.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/launcher_app.h"
#include "app/log.h"
#include "channels/qq_hall.h"
#include "flash/player_wnd.h"
#include "fpc_recorder.h"
#include "winlib/handle.h"

CLauncherApp theApp;

namespace {

using Deliver = BOOL (*)(uint32_t, uint32_t, const void*);

// Every lookup and every SETCONFIG writes a line, and the log's lock would
// pace the two threads one after the other. The probe's first line is
// written while the probe itself holds the log file, so that line fails and
// its logging stays off.
bool TurnLoggingOff() {
  const winlib::UniqueFileHandle held(::CreateFileA(DocumentsLogPath().c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) return false;
  WriteLog("caption race probe");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int messages = std::atoi(argv[1]);
  if (!TurnLoggingOff()) return 3;
  QQHallMsgHelper::InitQQHallHelper("probe");
  const auto deliver = reinterpret_cast<Deliver>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("QQGameProcMsgHelper.dll"), "QQDoubleDeliver")));
  if (!deliver) return 3;

  // Long, so that reading one takes a while; near the longest caption a
  // window keeps.
  const std::string base = "morvane-caption-race-" + std::to_string(::GetCurrentProcessId()) + "-";
  const std::string captions[] = {base + std::string(30000, 'a'), base + std::string(20000, 'b')};
  theApp.Config.ClientCaption = base + "no such window";
  CTransparentFlashPlayerControlWnd wnd;
  wnd.DispatchFSCommand("SETCONFIG", ("0," + captions[1]).c_str());

  std::atomic<bool> done{false};
  std::atomic<bool> torn{false};
  std::atomic<bool> failed{false};
  std::thread hall([&] {
    winlib::UniqueWindow windows[2];
    // Shown without activation: Wine then leaves them to no window manager,
    // and hiding one does not wait for it.
    for (int i = 0; i < 2; ++i) {
      windows[i].reset(::CreateWindowExA(WS_EX_NOACTIVATE, "STATIC", captions[i].c_str(), WS_POPUP, 0, 0, 10, 10,
                                         nullptr, nullptr, nullptr, nullptr));
      ::ShowWindow(windows[i].get(), SW_SHOWNA);
    }
    failed = !windows[0] || !windows[1];
    const int32_t hide = 0;
    for (int i = 0; i < messages && !failed; ++i) {
      deliver(SC_BOSSKEY, sizeof hide, &hide);
      int hidden = 0;
      for (const auto& window : windows) {
        if (::IsWindowVisible(window.get())) continue;
        ++hidden;
        ::ShowWindow(window.get(), SW_SHOWNA);
      }
      if (hidden != 1) torn = true;
      MSG message;
      while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
    }
    done = true;
  });
  for (size_t i = 0; !done; ++i) {
    wnd.DispatchFSCommand("SETCONFIG", ("0," + captions[i % 2]).c_str());
    testing_support::TakeMovieCalls();
    // A busy loop would keep the hall's thread from the machine's few cores.
    ::SwitchToThread();
  }
  hall.join();
  if (failed) return 3;
  return torn ? 1 : 0;
}
