// The embedded login page of the launcher dialog (launcher types 3, 4 and
// 11): a child HTML dialog that its container places in the launcher
// dialog's content area. It stays hidden until a page has loaded, never
// shows the publisher's two built-in pages (the portal's play-game page and
// the gateway's login page), and takes the page's login result through its
// one script method, StartGameV2: the result becomes the application's
// access token, the launch report of the launcher type goes out, and the
// container is asked to enter the game.
#pragma once

#include <string>

#include "winlib/html_dialog.h"

// What the viewer needs of its container.
class IGameEntrance {
 public:
  virtual ~IGameEntrance() = default;
  // Switches the launcher dialog to its entering-the-game state and ends it with OK.
  virtual void EnterGame() = 0;
};

class CHTMLViewer : public winlib::CDHtmlDialog {
 public:
  // Create it with CDialog::Create(container's window).
  explicit CHTMLViewer(IGameEntrance& container);

 protected:
  // The wheel (no scrolling or zooming) and Enter (neither the page nor the
  // dialog acts on it) are swallowed.
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  void OnBeforeNavigate(IDispatch* frame, const std::string& url) override;
  void OnNavigateComplete(IDispatch* frame, const std::string& url) override;
  void OnDocumentComplete(IDispatch* frame, const std::string& url) override;
  BOOL IsExternalDispatchSafe() override;
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) override;
  HRESULT TranslateAccelerator(MSG* msg, const GUID* group, DWORD command) override;
  winlib::MapTable<winlib::DispatchEntry> GetDispatchMap() const override;

 private:
  // Script: the page's login result, "key=value,key=value".
  void StartGameV2(const std::string& text);
  bool IsBuiltInPage(const std::string& url) const;

  IGameEntrance& container_;
  const std::string playGamePage_;
  const std::string gatewayLoginPage_;
};
