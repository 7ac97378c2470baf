/*
 * Keeps hover, press and check flags from the control's mouse messages and turns them into the one
 * image to show. AssignImages has to run before there is anything to draw. After it, RefreshLook
 * picks an image from the flags and tells the listener only if that image differs from the shown
 * one; DrawWidget then paints it at the control's place in the parent.
 */
#include "ui/translucent_button.h"

#include <commctrl.h>

#include "ui/png_image.h"

CTranslucentButton::CTranslucentButton() : CTranslucentWnd(kSlotCount) {}

bool CTranslucentButton::AssignImages(const ImageIds& ids) {
  ReleaseImages();
  // ReleaseImages has just deleted the image this pointed to. Null also makes DrawWidget draw
  // nothing when there is no normal image.
  shownImage_ = nullptr;
  if (ids.normal == 0) return false;
  HMODULE module = ::GetModuleHandleA(nullptr);
  images_[kNormal] = ImageFromPngResource(module, ids.normal);
  const std::pair<Slot, UINT> others[] = {
      {kHover, ids.hover}, {kPressed, ids.pressed}, {kDisabled, ids.disabled}, {kChecked, ids.checked}};
  for (const auto& [slot, id] : others) {
    if (id != 0) images_[slot] = ImageFromPngResource(module, id);
  }
  shownImage_ = images_[kNormal].get();
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, static_cast<int>(shownImage_->GetWidth()),
                 static_cast<int>(shownImage_->GetHeight()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  return true;
}

Gdiplus::Image* CTranslucentButton::ImageOr(Slot slot) const {
  return images_[slot] ? images_[slot].get() : images_[kNormal].get();
}

void CTranslucentButton::RefreshLook() {
  Gdiplus::Image* pick = nullptr;
  // Hover wins over disabled and checked, and a press shows only while hovered. An empty slot
  // yields the normal image's own pointer, so a change from normal to that state composes nothing.
  if (hover_ && pressed_) {
    pick = ImageOr(kPressed);
  } else if (hover_) {
    pick = ImageOr(kHover);
  } else if (disabled_) {
    pick = ImageOr(kDisabled);
  } else if (checked_) {
    pick = ImageOr(kChecked);
  } else {
    pick = ImageOr(kNormal);
  }
  if (pick == shownImage_) return;
  shownImage_ = pick;
  if (listener) listener->OnWidgetChanged(this);
}

void CTranslucentButton::DrawWidget(Gdiplus::Graphics& graphics) {
  if (!shownImage_) return;
  RECT place{};
  ::GetWindowRect(m_hWnd, &place);
  ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&place), 2);
  graphics.DrawImage(shownImage_, static_cast<Gdiplus::REAL>(place.left), static_cast<Gdiplus::REAL>(place.top),
                     static_cast<Gdiplus::REAL>(place.right - place.left),
                     static_cast<Gdiplus::REAL>(place.bottom - place.top));
}

void CTranslucentButton::OnLButtonUp(POINT point) {
  pressed_ = false;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (::PtInRect(&client, point)) {
    switch (::GetWindowLongPtrA(m_hWnd, GWL_STYLE) & 0xFF) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        checked_ = !checked_;
        break;
      default:
        checked_ = false;
        break;
    }
  } else {
    hover_ = false;
  }
  RefreshLook();
}

LRESULT CTranslucentButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      // Tracking is requested once per visit: WM_MOUSELEAVE clears the flag, and a failed request
      // leaves it false so that the next move tries again. The 1 ms hover time brings up the hover
      // image almost at once.
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_HOVER | TME_LEAVE, m_hWnd, 1};
        tracking_ = ::_TrackMouseEvent(&track) != FALSE;
      }
      break;
    case WM_MOUSEHOVER:
      hover_ = true;
      RefreshLook();
      return 0;
    case WM_MOUSELEAVE:
      hover_ = false;
      tracking_ = false;
      RefreshLook();
      return 0;
    case WM_LBUTTONDOWN:
      pressed_ = true;
      RefreshLook();
      break;
    case WM_LBUTTONUP:
      // The control has the mouse captured, so the release may lie left of or above it: a word of
      // 0xFFFB has to read as -5, not 65531. The look is settled before the base procedure sees
      // the click.
      OnLButtonUp(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      break;
    default:
      break;
  }
  return CTranslucentWnd::WindowProc(message, wParam, lParam);
}
