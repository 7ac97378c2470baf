/*
 * Runs a template dialog as a subclassed window object, modeless through Create or modal through
 * DoModal. Create passes the object's address to DialogProc, which binds it at WM_INITDIALOG and
 * then calls OnInitDialog. DoModal builds on Create, disables the owner and pumps messages until
 * EndDialog clears inModalLoop_, the window goes or WM_QUIT arrives; only then does it destroy the
 * window and return result_.
 */
#include "winlib/dialog.h"

#include "winlib/app.h"

namespace winlib {

CDialog::CDialog(UINT templateId, CWnd* parent) : templateId_(templateId), parent_(parent) {}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  // Every later message reaches the object through its subclass; this
  // procedure only binds it, and otherwise leaves the dialog manager's default.
  if (message != WM_INITDIALOG) return FALSE;
  auto* self = reinterpret_cast<CDialog*>(lParam);
  if (!self->SubclassWindow(window)) {
    ::DestroyWindow(window);
    return FALSE;
  }
  return self->OnInitDialog();
}

BOOL CDialog::Create(HWND parent) {
  if (m_hWnd) return FALSE;
  ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId_), parent, DialogProc,
                       reinterpret_cast<LPARAM>(this));
  // The binding decides, not the handle CreateDialogParam returns: DialogProc destroys the window
  // when it cannot be subclassed.
  return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
  CWnd* owner = parent_;
  if (!owner && CWinAppEx::Current()) owner = CWinAppEx::Current()->m_pMainWnd;
  HWND ownerWindow = owner ? owner->GetSafeHwnd() : nullptr;
  // This value is what the caller gets if the window is destroyed without EndDialog.
  result_ = -1;
  if (!Create(ownerWindow)) return -1;

  // An owner that was disabled already, say by an outer modal dialog, must stay disabled
  // afterwards, so only a change made here is undone.
  const bool ownerDisabled = ownerWindow && ::IsWindowEnabled(ownerWindow);
  if (ownerDisabled) ::EnableWindow(ownerWindow, FALSE);
  inModalLoop_ = true;
  RunModalLoop();
  inModalLoop_ = false;
  // The owner is enabled and activated before the dialog goes, so that the
  // system does not activate another program's window in between.
  if (ownerDisabled) {
    ::EnableWindow(ownerWindow, TRUE);
    ::SetActiveWindow(ownerWindow);
  }
  if (m_hWnd) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    DestroyWindow();
  }
  return result_;
}

void CDialog::RunModalLoop() {
  bool showOnIdle = !::IsWindowVisible(m_hWnd);
  bool idle = true;
  LPARAM idleCount = 0;
  MSG msg;
  while (inModalLoop_ && m_hWnd) {
    // If the kicks return 1, 1 and 0, the dialog gets the counts 0, 1 and 2, and then the loop
    // blocks in GetMessage.
    while (idle && inModalLoop_ && m_hWnd && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (showOnIdle) {
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        ::UpdateWindow(m_hWnd);
        showOnIdle = false;
      }
      if (!::SendMessageA(m_hWnd, kKickIdle, MSGF_DIALOGBOX, idleCount++)) idle = false;
    }
    // A kick may have ended the dialog; GetMessage would then wait for a message that need not
    // come.
    if (!inModalLoop_ || !m_hWnd) break;
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      result_ = -1;
      break;
    }
    if (got == -1) continue;
    CWinAppEx* app = CWinAppEx::Current();
    if (!WalkPreTranslateTree(m_hWnd, &msg) && !(app && app->PreTranslateMessage(&msg))) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (CWinAppEx::IsIdleMessage(msg)) {
      idle = true;
      idleCount = 0;
    }
  }
}

void CDialog::EndDialog(INT_PTR result) {
  // Nothing is destroyed here: the handler that called this still runs on a live window, and
  // DoModal destroys it once the loop has returned.
  result_ = result;
  inModalLoop_ = false;
}

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  const bool keyboard = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
  const bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
  // IsDialogMessage dispatches what it processes, so TRUE keeps the loop from dispatching the
  // message again.
  return (keyboard || mouse) && ::IsDialogMessageA(m_hWnd, msg);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Buttons, Enter, Escape and the close box all send BN_CLICKED (0).
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDOK:
        OnOK();
        return 0;
      case IDCANCEL:
        OnCancel();
        return 0;
      default:
        break;
    }
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace winlib
