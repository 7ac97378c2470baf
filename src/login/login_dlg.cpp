/*
 * Shows the login page in a dialog that starts with no size and lets the page's script drive it.
 * OnInitDialog strips the frame, prepares the browser and starts the navigation; the page must
 * then call ResizeAndCenter for anything to be seen. StartGame and StartGameV2 store the token in
 * the application object and close through OnOK, while ExitApp and the cancel button go through
 * OnCancel. The token must be stored before OnOK runs, since OnOK reads it from there.
 */
#include "login/login_dlg.h"

#include <mmsystem.h>
#include <shellapi.h>

#include "app/launcher_app.h"
#include "app/log.h"
#include "core/web_login.h"
#include "login/browser_hooks.h"
#include "res/resource.h"

LoginDlg::LoginDlg() : CDHtmlDialog(IDD_LOGIN) {}

// The strings are the names page script calls on window.external, so renaming one breaks the pages
// that use it.
winlib::MapTable<winlib::DispatchEntry> LoginDlg::GetDispatchMap() const {
  static constexpr winlib::DispatchEntry kMap[] = {
      winlib::DispFunction<&LoginDlg::StartGame>("StartGame"),
      winlib::DispFunction<&LoginDlg::StartGameV2>("StartGameV2"),
      winlib::DispFunction<&LoginDlg::OpenLink>("OpenLink"),
      winlib::DispFunction<&LoginDlg::DragMove>("DragMove"),
      winlib::DispFunction<&LoginDlg::ExitApp>("ExitApp"),
      winlib::DispFunction<&LoginDlg::ResizeAndCenter>("ResizeAndCenter"),
  };
  return kMap;
}

// The strings are the ids of elements in the page; a click on one of them runs the method beside
// it.
winlib::MapTable<winlib::ElementEventEntry> LoginDlg::GetElementEventMap() const {
  static constexpr winlib::ElementEventEntry kMap[] = {
      winlib::DHtmlEventOnClick<&LoginDlg::OnButtonOK>("ButtonOK"),
      winlib::DHtmlEventOnClick<&LoginDlg::OnButtonCancel>("ButtonCancel"),
  };
  return kMap;
}

BOOL LoginDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_MOUSEWHEEL) return TRUE;
  return CDHtmlDialog::PreTranslateMessage(msg);
}

LRESULT LoginDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  login::DeliverHttpEvents();
  return CDHtmlDialog::WindowProc(message, wParam, lParam);
}

BOOL LoginDlg::OnInitDialog() {
  CDHtmlDialog::OnInitDialog();
  login::ExposeToScript(*this);
  ::SetWindowTextA(m_hWnd, theApp.Config.LauncherCaption.c_str());
  // Invisible until the page sizes the dialog (ResizeAndCenter).
  ::MoveWindow(m_hWnd, 0, 0, 0, 0, TRUE);
  // The page draws its own frame.
  ::SetWindowLongA(m_hWnd, GWL_STYLE, ::GetWindowLongA(m_hWnd, GWL_STYLE) & ~WS_CAPTION);
  ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, ::GetWindowLongA(m_hWnd, GWL_EXSTYLE) & ~WS_EX_DLGMODALFRAME);
  // Magenta areas of the page show what lies behind the dialog.
  login::PrepareBrowser(*this, RGB(255, 0, 255));
  // The counter only keeps caches from serving an old page.
  Navigate(core::WithCacheBreaker(theApp.Config.LoginUrl, ::timeGetTime()));
  return TRUE;
}

void LoginDlg::OnOK() {
  // Enter, the page's OK button and both StartGame methods all pass this test. It looks at the
  // application's token, not at who called, so Enter pressed before a login leaves the dialog
  // open.
  if (theApp.AccessToken.empty()) return;
  CDHtmlDialog::OnOK();
}

void LoginDlg::OnNavigateComplete(IDispatch* frame, const std::string& url) {
  // Repeated after each navigation, so that a zoom changed in between does not carry over to the
  // next page.
  login::ResetZoom(GetBrowser());
  CDHtmlDialog::OnNavigateComplete(frame, url);
}

BOOL LoginDlg::IsExternalDispatchSafe() { return TRUE; }

HRESULT LoginDlg::ShowContextMenu(DWORD id, POINT*, IUnknown*, IDispatch*) { return login::FilterContextMenu(id); }

HRESULT LoginDlg::TranslateAccelerator(MSG* msg, const GUID*, DWORD) { return login::FilterBrowserKey(*msg); }

void LoginDlg::StartGame(const std::string& id, const std::string& ulgTime, const std::string& timeout,
                         const std::string& state, const std::string& zoneId) {
  // The five values are joined into one token here, whereas StartGameV2 takes a text the page has
  // already put together. An empty token would leave the dialog open.
  const std::string token = core::StartGameToken(id, ulgTime, timeout, state, zoneId);
  WriteLog("Set AccessToken: %s", "***");
  theApp.AccessToken = token;
  OnOK();
}

void LoginDlg::StartGameV2(const std::string& text) {
  WriteLog("StartGameV2 AccessToken: %s", "***");
  theApp.AccessToken = text;
  OnOK();
}

// The shell would also open a local file or run a program: only addresses
// of the web go there.
void LoginDlg::OpenLink(const std::string& address) {
  if (!core::IsWebAddress(address)) {
    WriteLog("OpenLink: not a web address, ignored");
    return;
  }
  // The verb stays null, so the shell uses its default action for the address, and with no owner
  // window set.
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  info.lpFile = address.c_str();
  info.nShow = SW_SHOW;
  ::ShellExecuteExA(&info);
}

// Posted, not sent: the script call returns at once and the system's move
// loop then drags the dialog as if by its caption.
void LoginDlg::DragMove() {
  POINT cursor;
  // Non-client mouse messages carry screen coordinates, which is what GetCursorPos returns, so no
  // conversion is needed. If the position cannot be read, no drag starts.
  if (::GetCursorPos(&cursor)) ::PostMessageA(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

// Closes without looking at the token, so the page can leave at any time.
void LoginDlg::ExitApp() { OnCancel(); }

// Width and height are those of the whole window in pixels. The page may call this again, and each
// call centres the dialog anew, even after the user has dragged it.
void LoginDlg::ResizeAndCenter(short width, short height) {
  WriteLog("ResizeAndCenter: %d, %d", width, height);
  RECT screen;
  ::GetWindowRect(::GetDesktopWindow(), &screen);
  // The desktop window's rectangle is that of the primary monitor, taskbar included: edges 0 and
  // 1920 give a width of 1920. The dialog is therefore placed on that monitor, wherever it was
  // before.
  const int screenWidth = screen.right - screen.left;
  const int screenHeight = screen.bottom - screen.top;
  WriteLog("ScreenRect: %d, %d", screenWidth, screenHeight);
  ::MoveWindow(m_hWnd, core::CenteredOrigin(screenWidth, width), core::CenteredOrigin(screenHeight, height), width,
               height, TRUE);
}

HRESULT LoginDlg::OnButtonOK() {
  // The click counts as handled even when OnOK keeps the dialog open for want of a token.
  OnOK();
  return S_OK;
}

HRESULT LoginDlg::OnButtonCancel() {
  OnCancel();
  return S_OK;
}
