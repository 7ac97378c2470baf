/*
 * Runs the launcher's artwork dialog and the companion that holds the login page. The launcher
 * dialog binds its five widgets to template controls, then gives them images and positions from
 * one table, and it creates the companion with a reference back to itself. When the companion's
 * EnterGame runs, it swaps the launcher's plates through that reference before closing with OK.
 * Leaving by the close button instead goes through a confirmation question.
 */
#include "ui/launcher_dialog.h"

#include <string>

#include "app/launcher_app.h"
#include "app/module_info.h"
#include "commands/file_routines.h"
#include "res/resource.h"

namespace {

struct ButtonPlace {
  CTranslucentButton CDialogTransparentV2::*button;
  ImageIds images;
  // The last two RECT fields hold a size, not a corner: {1003, 165, 86, 25} covers x 1003 to 1089
  // and y 165 to 190.
  RECT place;  // left, top, width, height in the client area
};

// The third image is the one shown on hover; the two plates repeat one image in all five places,
// so they look the same in every state.
const ButtonPlace kButtons[] = {
    {&CDialogTransparentV2::clearCacheButton,
     {IDB_CLEAR_CACHE, IDB_CLEAR_CACHE, IDB_CLEAR_CACHE_HOVER, IDB_CLEAR_CACHE, IDB_CLEAR_CACHE},
     {1003, 165, 86, 25}},
    {&CDialogTransparentV2::minimiseButton,
     {IDB_MINIMISE, IDB_MINIMISE, IDB_MINIMISE_HOVER, IDB_MINIMISE, IDB_MINIMISE},
     {1118, 163, 46, 47}},
    {&CDialogTransparentV2::closeButton,
     {IDB_CLOSE, IDB_CLOSE, IDB_CLOSE_HOVER, IDB_CLOSE, IDB_CLOSE},
     {1182, 175, 45, 46}},
    {&CDialogTransparentV2::loadingPlate,
     {IDB_LOADING_PLATE, IDB_LOADING_PLATE, IDB_LOADING_PLATE, IDB_LOADING_PLATE, IDB_LOADING_PLATE},
     {1003, 694, 137, 45}},
    {&CDialogTransparentV2::enteringPlate,
     {IDB_ENTERING_PLATE, IDB_ENTERING_PLATE, IDB_ENTERING_PLATE, IDB_ENTERING_PLATE, IDB_ENTERING_PLATE},
     {668, 479, 257, 51}},
};

// Neither key ends the launcher dialog, wherever the focus is: in the
// companion, Enter would end the dialog with OK without a login, and Escape
// would hide the login page while the question is asked.
bool IsEnterOrEscapeKey(const MSG& msg) {
  return (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) &&
         (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
}

}  // namespace

CDialogTransparentV2::CDialogTransparentV2() : CTranslucentDialog(IDD_LAUNCHER, IDB_LAUNCHER_BACKGROUND) {}

// Binds the members to their windows; PrepareWidgets needs this done first, since it positions
// them through their handles.
void CDialogTransparentV2::DoDataExchange() {
  clearCacheButton.SubclassDlgItem(IDC_CLEAR_CACHE, m_hWnd);
  minimiseButton.SubclassDlgItem(IDC_MINIMISE, m_hWnd);
  closeButton.SubclassDlgItem(IDC_CLOSE, m_hWnd);
  loadingPlate.SubclassDlgItem(IDC_LOADING_PLATE, m_hWnd);
  enteringPlate.SubclassDlgItem(IDC_ENTERING_PLATE, m_hWnd);
}

std::unique_ptr<CStandardDialog> CDialogTransparentV2::MakeCompanion() {
  return std::make_unique<CTransparentContainerV2>(*this);
}

void CDialogTransparentV2::PrepareWidgets() {
  for (const ButtonPlace& entry : kButtons) {
    CTranslucentButton& button = this->*entry.button;
    button.AssignImages(entry.images);
    button.listener = this;
    // Holds plain pointers to members of this dialog, so they stay valid as long as it does; a
    // second call would add them again.
    widgets.push_back(&button);
  }
  for (const ButtonPlace& entry : kButtons) {
    const RECT& place = entry.place;
    ::SetWindowPos((this->*entry.button).GetSafeHwnd(), nullptr, place.left, place.top, place.right, place.bottom,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  // Loading shows first; EnterGame later reverses the two plates.
  loadingPlate.ShowWidget(SW_SHOW);
  enteringPlate.ShowWidget(SW_HIDE);
  ::SetWindowTextA(m_hWnd, theApp.Config.LauncherCaption.c_str());
}

BOOL CDialogTransparentV2::PreTranslateMessage(MSG* msg) {
  if (IsEnterOrEscapeKey(*msg)) return TRUE;
  return CTranslucentDialog::PreTranslateMessage(msg);
}

void CDialogTransparentV2::OnCancel() {
  // GBK texts of the resources, through the ANSI call as the system shows them.
  const std::string caption = LoadResourceString(IDS_EXIT_CAPTION);
  const std::string text = LoadResourceString(IDS_EXIT_TEXT);
  // Cancel is the default button, so a stray Enter keeps the launcher open, as does a box that
  // fails to show and returns 0.
  if (::MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_DEFBUTTON2 | MB_TOPMOST) == IDOK) {
    CTranslucentDialog::OnCancel();
  }
}

// The same clearing as the movie's CLEARCACHE: the system's own cmd, every
// path quoted.
void CDialogTransparentV2::OnClearCache() { StartWebPlayerCacheClearing(); }

LRESULT CDialogTransparentV2::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_CLEAR_CACHE:
        OnClearCache();
        return 0;
      case IDC_MINIMISE:
        ::ShowWindow(m_hWnd, SW_MINIMIZE);
        return 0;
      case IDC_CLOSE:
        OnCancel();
        return 0;
      default:
        break;
    }
  }
  // Clicks on other controls, the plates included, go on to the base class with the remaining
  // messages.
  return CTranslucentDialog::WindowProc(message, wParam, lParam);
}

// Keeps a reference, so the launcher dialog must outlive its companion.
CTransparentContainerV2::CTransparentContainerV2(CDialogTransparentV2& launcherDialog)
    : CStandardDialog(IDD_LAUNCHER_CONTAINER, RGB(0, 255, 0)), htmlViewer(*this), launcherDialog_(launcherDialog) {}

BOOL CTransparentContainerV2::OnInitDialog() {
  CStandardDialog::OnInitDialog();
  // The viewer's window must exist before it can be placed; it then spans x 208 to 1168 and y 228
  // to 773.
  htmlViewer.Create(m_hWnd);
  // The artwork's content area.
  ::SetWindowPos(htmlViewer.GetSafeHwnd(), nullptr, 208, 228, 960, 545,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}

BOOL CTransparentContainerV2::PreTranslateMessage(MSG* msg) {
  if (IsEnterOrEscapeKey(*msg)) return TRUE;
  return CStandardDialog::PreTranslateMessage(msg);
}

void CTransparentContainerV2::EnterGame() {
  launcherDialog_.loadingPlate.ShowWidget(SW_HIDE);
  launcherDialog_.enteringPlate.ShowWidget(SW_SHOW);
  OnOK();
}
