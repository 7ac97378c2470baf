// The login dialog of launcher type 2: a borderless, colour-keyed HTML
// dialog showing the configured login page, which draws its own frame and
// drives the dialog through six script methods (size and centre it, drag
// it, open links in the user's browser, close it, hand over the login
// result). The result becomes the application's access token; the dialog
// ends with OK only once a token exists, and the launcher then opens the
// Flash window. Run it with DoModal; IDOK or IDCANCEL.
#pragma once

#include <string>

#include "winlib/html_dialog.h"

class LoginDlg : public winlib::CDHtmlDialog {
 public:
  LoginDlg();

 protected:
  // The wheel is swallowed (no scrolling or zooming); Enter reaches OnOK.
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  // Nothing happens while the access token is empty.
  void OnOK() override;
  void OnNavigateComplete(IDispatch* frame, const std::string& url) override;
  BOOL IsExternalDispatchSafe() override;
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) override;
  HRESULT TranslateAccelerator(MSG* msg, const GUID* group, DWORD command) override;
  winlib::MapTable<winlib::DispatchEntry> GetDispatchMap() const override;
  winlib::MapTable<winlib::ElementEventEntry> GetElementEventMap() const override;

 private:
  // Script methods.
  void StartGame(const std::string& id, const std::string& ulgTime, const std::string& timeout,
                 const std::string& state, const std::string& zoneId);
  void StartGameV2(const std::string& text);
  void OpenLink(const std::string& address);
  void DragMove();
  void ExitApp();
  void ResizeAndCenter(short width, short height);
  // Clicks on the page's elements "ButtonOK" and "ButtonCancel".
  HRESULT OnButtonOK();
  HRESULT OnButtonCancel();
};
