// The image button of the translucent toolkit, bound to a push-button
// control of a translucent dialog: the control keeps its behaviour (capture,
// the click to the dialog, keyboard, enable state); the button draws one of
// five PNG images by its state into the dialog's composition and asks for a
// new composition only when its image really changes. UI thread only.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>

#include "ui/translucent_wnd.h"

// PNG resource numbers of a button's images; 0: none for that state.
struct ImageIds {
  UINT normal = 0;
  UINT disabled = 0;
  UINT hover = 0;
  UINT pressed = 0;
  UINT checked = 0;
};

class CTranslucentButton : public CTranslucentWnd {
 public:
  CTranslucentButton();

  // Loads the images from the program's resources (each slot an image of its
  // own) and sizes the button to the normal one; false without a normal image.
  // Call after the button is bound to its control.
  bool AssignImages(const ImageIds& ids);

  void DrawWidget(Gdiplus::Graphics& graphics) override;
  // Picks the image by state: pressed while hovered, hover, disabled,
  // checked, normal (an empty slot falls back to normal).
  void RefreshLook() override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  enum Slot : size_t { kNormal, kDisabled, kHover, kPressed, kChecked, kSlotCount };
  Gdiplus::Image* ImageOr(Slot slot) const;
  void OnLButtonUp(POINT point);

  Gdiplus::Image* shownImage_ = nullptr;  // one of images_
  bool hover_ = false;
  bool pressed_ = false;
  bool checked_ = false;
  bool tracking_ = false;
};
