// A layered top-level dialog whose whole look is a PNG background with the
// images of its widgets on it: the dialog composes them into one 32-bit
// bitmap with per-pixel alpha and hands it to UpdateLayeredWindow; the
// system never paints it. A colour-keyed companion dialog of the subclass's
// choice lies exactly over its client area for ordinary controls.
//
// Order at creation (in OnInitDialog, before the controls are bound): the
// window is centred in the work area at the background's size, the companion
// is created and shown, the caption is removed; then the widgets are bound
// (DoDataExchange), prepared (PrepareWidgets) and the first composition
// uploaded. UI thread only.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>
#include <vector>

#include "ui/standard_dialog.h"
#include "ui/translucent_wnd.h"
#include "winlib/dialog.h"

class CTranslucentDialog : public winlib::CDialog, public IRenderListener {
 public:
  // The background is PNG resource `backgroundId` of the program.
  CTranslucentDialog(UINT templateId, UINT backgroundId);
  ~CTranslucentDialog() override;

  // Composes the background and the visible widgets and uploads the bitmap.
  void Recompose();
  // Any change of any widget composes the whole dialog again.
  void OnWidgetChanged(CTranslucentWnd* sender) override;

  CStandardDialog* Companion() const { return companion_.get(); }

 protected:
  // A new companion (created modeless with this dialog as owner), or null.
  virtual std::unique_ptr<CStandardDialog> MakeCompanion() = 0;
  // Binds the template's controls to their widget objects.
  virtual void DoDataExchange() = 0;
  // Loads the widgets' images, sets their listener, appends them to
  // `widgets`, places them, shows or hides them.
  virtual void PrepareWidgets() = 0;
  // The composed pixels (32-bit premultiplied BGRA, rows bottom-up) before
  // each upload; how tests read the composition back.
  virtual void OnComposed(const DWORD* pixels, SIZE size);

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // A left-button press anywhere on the dialog moves it.
  bool dragToMove = true;
  // Centred in the work area when created; otherwise where the template puts it.
  bool centreOnCreate = true;
  // While true, widget changes compose nothing.
  bool recomposeSuspended = false;
  // Drawn over the background in order (later ones on top); not owned.
  std::vector<CTranslucentWnd*> widgets;

 private:
  void PlaceAndMakeCompanion();

  std::unique_ptr<Gdiplus::Image> background_;
  std::unique_ptr<CStandardDialog> companion_;
  BLENDFUNCTION blend_{};
};
