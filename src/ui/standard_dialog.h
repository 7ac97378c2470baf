// The companion of a translucent dialog: a colour-keyed dialog laid over it
// that carries the ordinary controls a layered window cannot show. Its own
// background is painted in the key colour, which the system makes
// transparent, so only its controls are seen. Its OK and Cancel (Enter and
// Escape there too) reach its owner first. UI thread only.
#pragma once

#include <windows.h>

#include "winlib/dialog.h"
#include "winlib/handle.h"

class CStandardDialog : public winlib::CDialog {
 public:
  // Create it with CDialog::Create(owner's window).
  CStandardDialog(UINT templateId, COLORREF keyColour);

 protected:
  BOOL OnInitDialog() override;
  // IDOK and IDCANCEL are sent to the owner before the dialog ends itself.
  void OnOK() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void TellOwner(WORD command);

  const COLORREF keyColour_;
  winlib::UniqueGdiObject keyBrush_;
};
