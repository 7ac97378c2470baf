// The widgets of a translucent dialog: real child windows (they take the
// mouse and send commands as ordinary controls do) that the system never
// paints; their dialog composes their images into its own layered bitmap,
// and a widget whose look changed asks its dialog to compose again.
// UI thread only.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>
#include <vector>

#include "winlib/wnd.h"

class CTranslucentWnd;

// Told by a widget whose look has changed.
class IRenderListener {
 public:
  virtual ~IRenderListener() = default;
  virtual void OnWidgetChanged(CTranslucentWnd* sender) = 0;
};

class CTranslucentWnd : public winlib::CWnd {
 public:
  ~CTranslucentWnd() override;

  // Binds the widget to control `id` of `dialog` and takes the control's
  // visibility and enable state.
  BOOL SubclassDlgItem(UINT id, HWND dialog);

  // Draws the widget into its dialog's composition (dialog client coordinates).
  virtual void DrawWidget(Gdiplus::Graphics& graphics) = 0;
  // Asks the listener to compose again; widgets whose look depends on their
  // state pick their image first.
  virtual void RefreshLook();

  // Shows or hides the window (SW_ commands); a change of visibility is
  // told to the listener, so the next composition leaves it out or in.
  void ShowWidget(int showCommand);
  bool IsWidgetVisible() const { return visible_; }

  // Deletes every image; the slots stay.
  void ReleaseImages();

  // Not owned; null until the dialog sets it.
  IRenderListener* listener = nullptr;

 protected:
  explicit CTranslucentWnd(size_t imageSlots);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  std::vector<std::unique_ptr<Gdiplus::Image>> images_;
  bool disabled_ = false;

 private:
  bool visible_ = true;
};
