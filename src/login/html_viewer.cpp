/*
 * Runs the embedded login from the first navigation to the entry into the game. OnInitDialog
 * prepares the browser and opens the configured address; from then on the navigation events hide
 * and show the window according to the page's address. The page's script ends the login by calling
 * StartGameV2, which fills the application's token, starts the report and hands control to the
 * container.
 */
#include "login/html_viewer.h"

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/module_info.h"
#include "core/web_login.h"
#include "login/browser_hooks.h"
#include "res/resource.h"

// The container is held by reference and must outlive the viewer. The two page addresses are read
// from the resources once and serve every later comparison.
CHTMLViewer::CHTMLViewer(IGameEntrance& container)
    : CDHtmlDialog(IDD_HTML_VIEWER),
      container_(container),
      playGamePage_(LoadResourceString(IDS_PLAYGAME_URL)),
      gatewayLoginPage_(LoadResourceString(IDS_GATEWAY_LOGIN_URL)) {}

winlib::MapTable<winlib::DispatchEntry> CHTMLViewer::GetDispatchMap() const {
  static constexpr winlib::DispatchEntry kMap[] = {
      winlib::DispFunction<&CHTMLViewer::StartGameV2>("StartGameV2"),
  };
  return kMap;
}

BOOL CHTMLViewer::PreTranslateMessage(MSG* msg) {
  // TRUE marks the message as dealt with, so it is not dispatched to the page.
  if (msg->message == WM_MOUSEWHEEL) return TRUE;
  if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam == VK_RETURN) return TRUE;
  return CDHtmlDialog::PreTranslateMessage(msg);
}

LRESULT CHTMLViewer::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  login::DeliverHttpEvents();
  return CDHtmlDialog::WindowProc(message, wParam, lParam);
}

BOOL CHTMLViewer::OnInitDialog() {
  CDHtmlDialog::OnInitDialog();
  login::ExposeToScript(*this);
  ::SetWindowTextA(m_hWnd, theApp.Config.LauncherCaption.c_str());
  // Hidden until a page other than the built-in ones has loaded.
  ::ShowWindow(m_hWnd, SW_HIDE);
  // Comes before the first navigation, so that the browser is already silent and refuses drops
  // when the login page loads.
  login::PrepareBrowser(*this, RGB(255, 255, 255));
  Navigate(theApp.Config.LoginUrl);
  return TRUE;
}

bool CHTMLViewer::IsBuiltInPage(const std::string& url) const {
  return core::IsBuiltInPage(url, playGamePage_, gatewayLoginPage_);
}

void CHTMLViewer::OnBeforeNavigate(IDispatch* frame, const std::string& url) {
  WriteLog("OnBeforeNavigate: %s", core::AddressForLog(url).c_str());
  // Hidden as soon as the navigation starts. OnDocumentComplete does not show the window for such
  // a page, so it stays hidden until some other page completes.
  if (IsBuiltInPage(url)) ::ShowWindow(m_hWnd, SW_HIDE);
  CDHtmlDialog::OnBeforeNavigate(frame, url);
}

void CHTMLViewer::OnNavigateComplete(IDispatch* frame, const std::string& url) {
  login::ResetZoom(GetBrowser());
  CDHtmlDialog::OnNavigateComplete(frame, url);
}

void CHTMLViewer::OnDocumentComplete(IDispatch* frame, const std::string& url) {
  CDHtmlDialog::OnDocumentComplete(frame, url);
  if (!IsBuiltInPage(url)) ::ShowWindow(m_hWnd, SW_SHOW);
}

BOOL CHTMLViewer::IsExternalDispatchSafe() { return TRUE; }

HRESULT CHTMLViewer::ShowContextMenu(DWORD id, POINT*, IUnknown*, IDispatch*) {
  return login::FilterContextMenu(id);
}

HRESULT CHTMLViewer::TranslateAccelerator(MSG* msg, const GUID*, DWORD) { return login::FilterBrowserKey(*msg); }

void CHTMLViewer::StartGameV2(const std::string& text) {
  WriteLog("StartGameV2 AccessToken: %s", "***");
  // The whole text becomes the token; the parts split off below serve only the log and the
  // reports.
  theApp.AccessToken = text;
  WriteLog("Token Args: %s", "***");
  const core::TokenArgs args = core::SplitTokenArgs(text);
  // The keys are logged but the values are masked, because they are login data.
  for (const auto& entry : args) WriteLog("    %s = %s", entry.first.c_str(), "***");
  const core::WebLoginIdentity identity = core::WebLoginIdentityOf(args);
  // The reports' callbacks are bound to the application object, which
  // outlives this viewer: a report that ends after the viewer is gone is
  // logged by the application and never reaches the viewer.
  switch (theApp.Config.LauncherType) {
    case 3:
      theApp.Report7k7kLogin(identity.openId, identity.pt);
      break;
    case 4:
      theApp.ReportPellorLogin(identity.openId, identity.pt);
      break;
    case 11:
      theApp.ReportRADavLogin(identity.openId, identity.pt);
      break;
    // Other launcher types send no report but still enter the game.
    default:
      break;
  }
  // Comes last, because it ends the launcher dialog: the token must be set by then.
  container_.EnterGame();
}
