/*
 * Functions without state of their own that act on the dialog, browser or message passed to them.
 * The two filters turn a yes or no from core into the HRESULT the browser expects of its host:
 * S_OK means the host has dealt with it, S_FALSE leaves it to the browser.
 */
#include "login/browser_hooks.h"

#include "app/launcher_app.h"
#include "app/log.h"
#include "core/browser_keys.h"
#include "winlib/com_text.h"

namespace login {

void DeliverHttpEvents() { theApp.HttpManager.DispatchEvents(); }

void ExposeToScript(winlib::CDHtmlDialog& dialog) {
  dialog.EnableAutomation();
  dialog.SetExternalDispatch(dialog.GetIDispatch());
}

// Needs a window that exists, and one call per window: a second call would switch the layered bit
// off again.
void PrepareBrowser(winlib::CDHtmlDialog& dialog, COLORREF transparentColour) {
  HWND window = dialog.GetSafeHwnd();
  // The bit is clear until now: the exclusive or switches it on.
  ::SetWindowLongA(window, GWL_EXSTYLE, ::GetWindowLongA(window, GWL_EXSTYLE) ^ WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(window, transparentColour, 0, LWA_COLORKEY);

  if (IWebBrowser2* browser = dialog.GetBrowser()) {
    browser->put_RegisterAsDropTarget(VARIANT_FALSE);
    browser->put_Silent(VARIANT_TRUE);
  } else {
    WriteLog("Browser control failed: %s", dialog.BrowserError().c_str());
  }

  // The flags already set are read first and kept; only the dialog flag is added.
  DOCHOSTUIINFO info = {};
  info.cbSize = sizeof info;
  dialog.GetHostInfo(&info);
  dialog.SetHostFlags(info.dwFlags | DOCHOSTUIFLAG_DIALOG);
}

void ResetZoom(IWebBrowser2* browser) {
  if (!browser) return;
  winlib::UniqueVariant percent;
  // The zoom command takes its percentage as a 32-bit integer variant.
  V_VT(percent.get()) = VT_I4;
  V_I4(percent.get()) = 100;
  browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DODEFAULT, percent.get(), nullptr);
}

HRESULT FilterContextMenu(DWORD menuId) { return core::ShowsBrowserContextMenu(menuId) ? S_FALSE : S_OK; }

HRESULT FilterBrowserKey(const MSG& msg) {
  // The top bit of the 16-bit result means the key is down now, which makes the value negative.
  const bool ctrl = ::GetAsyncKeyState(VK_CONTROL) < 0;
  const bool alt = ::GetAsyncKeyState(VK_MENU) < 0;
  const bool blocked =
      core::IsBlockedBrowserKey(msg.message == WM_KEYDOWN, static_cast<unsigned>(msg.wParam), ctrl, alt);
  return blocked ? S_OK : S_FALSE;
}

}  // namespace login
