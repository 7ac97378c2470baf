// Creating the movie's window, loading the first movie, painting, dragging,
// and the listener through which the movie's FSCommands reach the dispatcher.
#include <windows.h>

#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "core/movie_url.h"
#include "flash/player_wnd.h"
#include "flashkit/fpc.h"
#include "winlib/handle.h"

using Wnd = CTransparentFlashPlayerControlWnd;

namespace {

// Client coordinates of a mouse message: signed, for positions left of or
// above the window while the mouse is captured.
int MouseX(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
int MouseY(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }

constexpr char kFrameClassName[] = "MainWClass";
// Bits of the control's own style, as the kit defines them.
constexpr DWORD kControlStyleBits = 0x1 | 0x8;

// Notifications of the control: its FSCommands go to the dispatcher, its
// traces to the debugger. Notifications of other windows are not ours.
void WINAPI OnControlNotification(HWND control, LPARAM context, NMHDR* notification) {
  if (notification->hwndFrom != control) return;
  const auto* record = reinterpret_cast<const SFPCNotification*>(notification);
  switch (notification->code) {
    case FPCN_FSCOMMAND:
      reinterpret_cast<Wnd*>(context)->DispatchFSCommand(record->text1 ? record->text1 : "",
                                                         record->text2 ? record->text2 : "");
      break;
    case FPCN_TRACE:
      if (record->text1) ::OutputDebugStringA(record->text1);
      break;
    default:
      break;
  }
}

void RegisterFrameClass(HINSTANCE instance) {
  WNDCLASSEXA frameClass = {};
  frameClass.cbSize = sizeof frameClass;
  frameClass.style = CS_HREDRAW | CS_VREDRAW;
  frameClass.lpfnWndProc = ::DefWindowProcA;
  frameClass.hInstance = instance;
  frameClass.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
  frameClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  frameClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  frameClass.lpszClassName = kFrameClassName;
  // The launcher has no icon 5: the system then derives the small icon.
  frameClass.hIconSm = static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(5), IMAGE_ICON,
                                                       ::GetSystemMetrics(SM_CXSMICON),
                                                       ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  // Already registered by an earlier window, or not at all: creation tells.
  ::RegisterClassExA(&frameClass);
}

// The middle of the work area of the window's monitor.
void CenterOnScreen(HWND window) {
  RECT rect;
  ::GetWindowRect(window, &rect);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoA(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& work = monitor.rcWork;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  ::SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CTransparentFlashPlayerControlWnd* CreatePlayerWindow() {
  const CConfig& config = theApp.Config;
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  const LPCSTR controlClass = MAKEINTATOM(FPC_GetClassAtomA(theApp.FlashHandle));
  HWND window = nullptr;
  HWND control = nullptr;

  if (config.ShowBorder) {
    RegisterFrameClass(instance);
    window = ::CreateWindowExA(0, kFrameClassName, "", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 0, 0,
                               config.Width, config.Height, nullptr, nullptr, instance, nullptr);
    // The control stays hidden: the frame shows its frames and hands it
    // every message, so a press anywhere in the frame can drag it.
    if (window) {
      control = ::CreateWindowExA(0, controlClass, "", WS_CHILD | kControlStyleBits, 0, 0, config.Width,
                                  config.Height, window, nullptr, instance, nullptr);
      if (control) ::SetForegroundWindow(control);
    }
  } else {
    WriteLog("Before CreateWindowEx: %lu", ::GetTickCount());
    window = ::CreateWindowExA(WS_EX_LAYERED, controlClass, "", WS_POPUP | WS_VISIBLE, 0, 0, config.Width,
                               config.Height, nullptr, nullptr, instance, nullptr);
    WriteLog("After CreateWindowEx: %lu", ::GetTickCount());
    control = window;
  }
  if (!control) {
    WriteLog("CreatePlayerWindow failed: %lu", ::GetLastError());
    if (window) ::DestroyWindow(window);
    return nullptr;
  }

  auto* player = new Wnd();
  if (!player->SubclassWindow(window)) {
    // Unhooked, the window could neither be closed by the launcher nor end
    // it: the start ends here, as without a window.
    WriteLog("CreatePlayerWindow: SubclassWindow failed: %lu", ::GetLastError());
    delete player;
    ::DestroyWindow(window);
    return nullptr;
  }
  player->SetControlWindow(control);

  ::SetWindowTextA(window, config.LauncherCaption.c_str());
  CenterOnScreen(window);
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);

  FPC_PutStandardMenu(control, FALSE);
  FPCSetEventListener(control, OnControlNotification, reinterpret_cast<LPARAM>(player));
  player->LoadMovieUrl(core::FirstMovieUrl(config.SwfUrl, theApp.LaunchTick));
  ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  return player;
}

LRESULT Wnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (controlWindow_ && controlWindow_ != m_hWnd)
    FPC_CallWndProc(controlWindow_, message, wParam, lParam, nullptr, nullptr);

  switch (message) {
    case WM_PAINT: {
      const winlib::WindowDc dc(m_hWnd);
      FPC_PaintTo(controlWindow_, dc.get());
      break;
    }
    case WM_LBUTTONDOWN: {
      RECT rect;
      ::GetWindowRect(m_hWnd, &rect);
      pressCursorX_ = rect.left + MouseX(lParam);
      pressCursorY_ = rect.top + MouseY(lParam);
      pressLeft_ = rect.left;
      pressTop_ = rect.top;
      // Capture first: a capture change it causes ends no drag.
      ::SetCapture(m_hWnd);
      dragging_ = true;
      break;
    }
    case WM_MOUSEMOVE:
      if (dragging_) {
        RECT rect;
        ::GetWindowRect(m_hWnd, &rect);
        // The cursor's screen position now, less where it was pressed, moves
        // the window from where it was then.
        const int left = rect.left + MouseX(lParam) + pressLeft_ - pressCursorX_;
        const int top = rect.top + MouseY(lParam) + pressTop_ - pressCursorY_;
        ::MoveWindow(m_hWnd, left, top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
      }
      break;
    case WM_LBUTTONUP:
      dragging_ = false;
      ::ReleaseCapture();
      break;
    case WM_CAPTURECHANGED:
      // The capture went elsewhere (a dialog, another window, the system):
      // the release may never come here, and the window must not go on
      // following the mouse.
      dragging_ = false;
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
