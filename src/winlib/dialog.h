// A dialog of the class layer, made from a dialog template in the program's
// resources, after the class library's CDialog:
//  - the object is bound to its window at WM_INITDIALOG (the template's
//    creation parameter) and then sees every message through WindowProc;
//  - DoModal runs the dialog with a message loop of its own, as the class
//    library's modal loop does and the system's DialogBox does not: every
//    message is first offered to PreTranslateMessage of the window objects
//    from its target up to the dialog (so a page hosted inside can filter
//    keys and wheel), then to the application's message filters; each time
//    the queue is empty the dialog is sent kKickIdle (after the class
//    library's WM_KICKIDLE), which is how work waiting for the UI thread gets
//    done while a modal dialog runs; the dialog is shown at the first idle
//    time, disabled owner and all, as the class library does;
//  - IDOK and IDCANCEL commands (Enter, Escape, the close box) call OnOK and
//    OnCancel, which end the modal loop.
// UI thread only.
#pragma once

#include <windows.h>

#include "winlib/wnd.h"

namespace winlib {

// Sent to a modal dialog when its loop finds the queue empty; wParam
// MSGF_DIALOGBOX, lParam the count of idle calls. A non-zero result asks
// for another one before the next message.
constexpr UINT kKickIdle = 0x036A;

class CDialog : public CWnd {
 public:
  // parent: the owner of a modal dialog (else the application's main
  // window), the parent of a modeless one.
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);

  // Creates the dialog, runs it until EndDialog, destroys its window and
  // returns the EndDialog result; -1 when the dialog could not be created or
  // WM_QUIT arrived (which is posted again for the outer loop).
  virtual INT_PTR DoModal();
  // Creates the dialog modeless (a child dialog when its template says so).
  BOOL Create(HWND parent);
  // Ends DoModal's loop with the result after the current message.
  void EndDialog(INT_PTR result);

 protected:
  // After the controls exist; TRUE lets the system focus the first control.
  virtual BOOL OnInitDialog();
  // End the modal loop with IDOK and IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();

  // The dialog's keyboard interface (IsDialogMessage) for keyboard and mouse
  // messages of the dialog and its controls.
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunModalLoop();

  const UINT templateId_;
  CWnd* parent_;
  bool inModalLoop_ = false;
  INT_PTR result_ = -1;
};

}  // namespace winlib
