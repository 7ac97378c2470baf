/*
 * Keeps a widget's images and its visible and disabled flags in step with its control, and tells
 * the listener when a flag changes. The flags start from the control's styles in SubclassDlgItem.
 */
#include "ui/translucent_wnd.h"

CTranslucentWnd::CTranslucentWnd(size_t imageSlots) : images_(imageSlots) {}

CTranslucentWnd::~CTranslucentWnd() { ReleaseImages(); }

BOOL CTranslucentWnd::SubclassDlgItem(UINT id, HWND dialog) {
  if (!SubclassWindow(::GetDlgItem(dialog, static_cast<int>(id)))) return FALSE;
  const LONG_PTR style = ::GetWindowLongPtrA(m_hWnd, GWL_STYLE);
  visible_ = (style & WS_VISIBLE) != 0;
  disabled_ = (style & WS_DISABLED) != 0;
  return TRUE;
}

void CTranslucentWnd::RefreshLook() {
  if (listener) listener->OnWidgetChanged(this);
}

void CTranslucentWnd::ShowWidget(int showCommand) {
  ::ShowWindow(m_hWnd, showCommand);
  // The control's own style bit is read rather than IsWindowVisible, which would say no for as
  // long as the parent dialog is still hidden.
  const bool visible = (::GetWindowLongPtrA(m_hWnd, GWL_STYLE) & WS_VISIBLE) != 0;
  if (visible == visible_) return;
  visible_ = visible;
  if (listener) listener->OnWidgetChanged(this);
}

void CTranslucentWnd::ReleaseImages() {
  for (auto& image : images_) image.reset();
}

LRESULT CTranslucentWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_ENABLE) return CWnd::WindowProc(message, wParam, lParam);
  // The control handles the message first, so it is already in its new state when the listener
  // composes.
  const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
  const bool disabled = wParam != TRUE;
  if (disabled != disabled_) {
    disabled_ = disabled;
    RefreshLook();
  }
  return result;
}
