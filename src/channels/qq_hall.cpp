#include "channels/qq_hall.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/module_info.h"
#include "winlib/handle.h"

namespace {

constexpr char kLibraryName[] = "QQGameProcMsgHelper.dll";
// The hall's constant for SendMsg; its meaning is the hall's.
constexpr int32_t kSendMsgValue = 8;

// Written once by InitQQHallHelper before any other thread exists; only read
// afterwards. The library stays loaded for the life of the process.
IClientProcMsgObject* g_client = nullptr;
CProcEventHandler g_eventHandler;

using CreateClientFunction = IClientProcMsgObject* (*)();

// By name first (the system's search order without the current folder: the
// launcher's folder, the process's own library folders, the system folder),
// then the two folders above the launcher's own. The fallbacks are anchored
// to the executable rather than the current folder, so the folder the
// launcher is started from cannot supply code.
winlib::UniqueModule LoadHallLibrary() {
  winlib::UniqueModule module(::LoadLibraryExA(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  if (!module) module.reset(::LoadLibraryA(GetModuleDirPath("..\\QQGameProcMsgHelper.dll").c_str()));
  if (!module)
    module.reset(::LoadLibraryA(GetModuleDirPath("..\\..\\QQGameProcMsgHelper.dll").c_str()));
  return module;
}

// The game window: by the caption the movie set, else by the configured one.
HWND FindTargetWindow() {
  // A copy: the movie may set another caption meanwhile, on the UI thread.
  const std::string caption = theApp.TargetWindowCaption.Get();
  HWND window = nullptr;
  if (!caption.empty()) window = ::FindWindowA(nullptr, caption.c_str());
  if (!window) window = ::FindWindowA(nullptr, theApp.Config.ClientCaption.c_str());
  return window;
}

// Windows refuses the foreground to a thread that lacks it unless its input is
// attached to the foreground window's thread, hence the order below.
void BringToFront(HWND window) {
  const DWORD foregroundThread = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
  const DWORD ownThread = ::GetCurrentThreadId();
  ::AttachThreadInput(foregroundThread, ownThread, TRUE);

  ::SetForegroundWindow(window);
  ::BringWindowToTop(window);
  if (::BringWindowToTop(window))
    WriteLog("BringWindowToTop OK");
  else
    WriteLog("BringWindowToTop Error %lu", ::GetLastError());

  if (::SetForegroundWindow(window))
    WriteLog("SetForegroundWindow OK");
  else
    WriteLog("SetForegroundWindow Error %lu", ::GetLastError());

  ::SwitchToThisWindow(window, TRUE);
  ::AttachThreadInput(foregroundThread, ownThread, FALSE);
}

}  // namespace

void CProcEventHandler::OnConnectSucc(void*) { WriteLog("CProcEventHandler::OnConnectSucc"); }

void CProcEventHandler::OnConnectFailed(void*, void*) {
  WriteLog("CProcEventHandler::OnConnectFailed");
}

void CProcEventHandler::OnConnectionDestroyed(void*) {
  WriteLog("CProcEventHandler::OnConnectionDestroyed");
}

void CProcEventHandler::OnReceiveMsg(void*, void*, QQHallMsg* message) {
  WriteLog("CProcEventHandler::OnReceiveMsg, CmdId: %d, DataLen: %d",
           static_cast<int>(message->cmdId), static_cast<int>(message->dataLen));
  switch (message->cmdId) {
    case SC_BOSSKEY: {
      int32_t show = 0;
      std::memcpy(&show, message->data, sizeof show);
      HWND window = FindTargetWindow();
      if (!window) {
        WriteLog("Process QQHall Message: SC_BOSSKEY, Can't Found TargetWindow");
        break;
      }
      const BOOL result = ::ShowWindow(window, show ? SW_RESTORE : SW_HIDE);
      WriteLog("Process QQHall Message: SC_BOSSKEY, Param: %d, Rtv: %d, %p", static_cast<int>(show),
               static_cast<int>(result), static_cast<void*>(window));
      break;
    }
    case SC_WND_BRINGTOP: {
      HWND window = FindTargetWindow();
      if (!window) {
        WriteLog("Process QQHall Message: SC_WND_BRINGTOP, Can't Found TargetWindow");
        break;
      }
      WriteLog("Process QQHall Message: SC_WND_BRINGTOP, FoundTargetWindow");
      BringToFront(window);
      break;
    }
    default:
      WriteLog("CProcEventHandler::OnReceiveMsg, Unsupported Message");
      break;
  }
}

int QQHallMsgHelper::InitQQHallHelper(const char* connection) {
  winlib::UniqueModule module = LoadHallLibrary();
  if (!module) {
    WriteLog("Load QQGameProcMsgHelper.dll failed.");
    return 0;
  }

  IClientProcMsgObject* client = nullptr;
  const auto create = reinterpret_cast<CreateClientFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module.get(), "CreateClientProcMsgObject")));
  if (!create) {
    std::fputs("Get Create Client Object Function failed!\n", stdout);
  } else {
    std::fputs("Get Create Client Object Function Success!\n", stdout);
    client = create();
    std::fputs(client ? "Create Client Object Function Success!\n"
                      : "Create Client Object Function failed!\n",
               stdout);
  }
  if (!client) {
    // Nothing of the library is in use: it is unloaded again.
    WriteLog("Load QQGameProcMsgHelper.dll failed. CreateObject return null.");
    return 0;
  }

  // The client and the handler live until the process ends, and so must the
  // library that calls them.
  module.release();
  g_client = client;
  g_client->Initialize();
  g_client->SetEventHandler(&g_eventHandler);
  const int32_t result = g_client->Connect(connection);
  WriteLog("QQHallMsgHelper::InitQQHallHelper rtv: %d", static_cast<int>(result));
  return result;
}

void QQHallMsgHelper::SendQQHallMsg() {
  WriteLog("Send QQHallMsg CmdId: %u", static_cast<unsigned>(CS_LAUNCHER_EXIT));
  if (!g_client) {
    WriteLog("Send QQHallMsg Failed! pObj == NULL");
    return;
  }
  // The full record, zero-filled, as the hall expects (64 KiB fits any
  // thread's default stack).
  QQHallMsg message{};
  message.cmdId = CS_LAUNCHER_EXIT;
  message.dataLen = 0;
  const int32_t result = g_client->SendMsg(kSendMsgValue, &message);
  if (result == 0)
    WriteLog("Send Msg Success!");
  else
    WriteLog("Send Msg Failed! Error Code: %u", static_cast<unsigned>(result));
}
