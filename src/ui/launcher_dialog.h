// The launcher dialog of launcher types 3, 4 and 11: the shaped artwork as a
// translucent dialog with its image buttons (clear cache, minimise, close)
// and two plates (loading; entering the game, shown at the end), and over
// it a colour-keyed container with the embedded login page in the artwork's
// content area. The page's login ends the dialog with OK; closing, after a
// confirmation question, with Cancel. UI thread only.
#pragma once

#include "login/html_viewer.h"
#include "ui/translucent_button.h"
#include "ui/translucent_dialog.h"

class CDialogTransparentV2 : public CTranslucentDialog {
 public:
  CDialogTransparentV2();

  CTranslucentButton minimiseButton;
  CTranslucentButton closeButton;
  CTranslucentButton clearCacheButton;
  CTranslucentButton loadingPlate;
  CTranslucentButton enteringPlate;

 protected:
  void DoDataExchange() override;
  // Enter and Escape do nothing here.
  BOOL PreTranslateMessage(MSG* msg) override;
  // Asks the confirmation question; ends with IDCANCEL on OK.
  void OnCancel() override;
  std::unique_ptr<CStandardDialog> MakeCompanion() override;
  void PrepareWidgets() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnClearCache();
};

// The launcher dialog's companion, holding the login page's viewer.
class CTransparentContainerV2 : public CStandardDialog, public IGameEntrance {
 public:
  explicit CTransparentContainerV2(CDialogTransparentV2& launcherDialog);

  // Swaps the plates and ends the launcher dialog with OK.
  void EnterGame() override;

  CHTMLViewer htmlViewer;

 protected:
  BOOL OnInitDialog() override;
  // Enter and Escape do nothing here either (the page has its own Enter).
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  CDialogTransparentV2& launcherDialog_;
};
