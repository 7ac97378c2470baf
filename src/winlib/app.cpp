/*
 * Runs the UI thread's message loop around one application object, which registers itself in a
 * global when constructed. Run alternates idle calls, made while the queue is empty, with a
 * blocking wait for the next message. Filters and idle handlers are kept as plain pointers, so
 * they must be removed before they are destroyed.
 */
#include "winlib/app.h"

#include <algorithm>

namespace winlib {
namespace {

CWinAppEx* g_app = nullptr;

// WM_SYSTIMER, the caret's blink timer: not a reason for idle work.
constexpr UINT kSysTimer = 0x0118;

template <typename T>
void Remove(std::vector<T*>& list, T* item) {
  // std::remove only shifts the kept items forward; erase cuts the tail. Duplicates all go, and an
  // absent item changes nothing.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

CWinAppEx::CWinAppEx() { g_app = this; }

CWinAppEx::~CWinAppEx() {
  // An object that a later one has replaced must not clear the newer registration.
  if (g_app == this) g_app = nullptr;
}

CWinAppEx* CWinAppEx::Current() { return g_app; }

BOOL CWinAppEx::InitInstance() { return TRUE; }

bool CWinAppEx::IsIdleMessage(const MSG& msg) {
  switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case kSysTimer:
      return false;
    default:
      return true;
  }
}

int CWinAppEx::Run() {
  bool idle = true;
  LONG idleCount = 0;
  MSG msg;
  for (;;) {
    // PM_NOREMOVE leaves the message for GetMessageA below. With a handler that wants one more
    // call, OnIdle gets 0, then 1, and the loop then blocks until a message comes.
    while (idle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      quitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) continue;  // invalid window handle: nothing to dispatch
    if (!PreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (IsIdleMessage(msg)) {
      idle = true;
      idleCount = 0;
    }
  }
  return ExitInstance();
}

BOOL CWinAppEx::OnIdle(LONG /*count*/) {
  BOOL more = FALSE;
  // A copy: a handler may remove itself.
  const std::vector<IIdleHandler*> handlers = idleHandlers_;
  // The |= does not short-circuit, so each handler runs even after one has asked for more.
  for (IIdleHandler* handler : handlers) more |= handler->OnIdle();
  return more;
}

int CWinAppEx::ExitInstance() { return quitCode_; }

BOOL CWinAppEx::PreTranslateMessage(MSG* msg) {
  const std::vector<IMessageFilter*> filters = filters_;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    if ((*it)->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

void CWinAppEx::AddMessageFilter(IMessageFilter* filter) { filters_.push_back(filter); }
void CWinAppEx::RemoveMessageFilter(IMessageFilter* filter) { Remove(filters_, filter); }
void CWinAppEx::AddIdleHandler(IIdleHandler* handler) { idleHandlers_.push_back(handler); }
void CWinAppEx::RemoveIdleHandler(IIdleHandler* handler) { Remove(idleHandlers_, handler); }

int RunApplication(HINSTANCE instance) {
  CWinAppEx* app = CWinAppEx::Current();
  if (!app) return -1;
  app->m_hInstance = instance;
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

}  // namespace winlib
