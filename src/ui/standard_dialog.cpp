/*
 * Paints the dialog's background in one key colour and has the system leave that colour out, so
 * only the controls are seen. OK and Cancel go to the owner window first and then end this dialog.
 */
#include "ui/standard_dialog.h"

CStandardDialog::CStandardDialog(UINT templateId, COLORREF keyColour)
    : CDialog(templateId), keyColour_(keyColour) {}

BOOL CStandardDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // The brush is kept as a member because WindowProc lends its handle to the system whenever the
  // background is painted.
  keyBrush_.reset(::CreateSolidBrush(keyColour_));
  ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(m_hWnd, keyColour_, 0, LWA_COLORKEY);
  return TRUE;
}

void CStandardDialog::TellOwner(WORD command) {
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner) ::SendMessageA(owner, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
}

void CStandardDialog::OnOK() {
  TellOwner(IDOK);
  CDialog::OnOK();
}

void CStandardDialog::OnCancel() {
  TellOwner(IDCANCEL);
  CDialog::OnCancel();
}

LRESULT CStandardDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the dialog's own background takes the key colour; controls keep theirs.
  if (message == WM_CTLCOLORDLG) return reinterpret_cast<LRESULT>(keyBrush_.get());
  return CDialog::WindowProc(message, wParam, lParam);
}
