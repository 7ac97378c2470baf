// In-process tests of the translucent toolkit: real layered windows under
// Xvfb with the launcher's templates and artwork. GDI+ is started once, as
// the launcher does; the compositions are read back through the dialog's
// view of each one before it is uploaded.
#pragma once

#include "login_fixture.h"  // first: winsock2.h before windows.h

#include <gdiplus.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/translucent_dialog.h"

namespace testing_support {

class TranslucentTest : public LoginDialogTest {
 protected:
  void SetUp() override;
};

// A translucent dialog with a counter of compositions and the last
// composed pixels.
template <typename Dialog>
class Composing : public Dialog {
 public:
  using Dialog::Dialog;

  int compositions = 0;
  SIZE composedSize{};
  // The last composed pixel at (x, y), premultiplied ARGB; 0 outside.
  DWORD Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= composedSize.cx || y >= composedSize.cy) return 0;
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(composedSize.cx) + static_cast<size_t>(x)];
  }
  // The last composition, rows top-down.
  const std::vector<DWORD>& ComposedPixels() const { return pixels_; }

 protected:
  void OnComposed(const DWORD* pixels, SIZE size) override {
    ++compositions;
    composedSize = size;
    const size_t width = static_cast<size_t>(size.cx);
    pixels_.resize(width * static_cast<size_t>(size.cy));
    // The section's rows run bottom-up.
    for (LONG y = 0; y < size.cy; ++y) {
      const DWORD* row = pixels + static_cast<size_t>(size.cy - 1 - y) * width;
      std::copy(row, row + width, pixels_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * width));
    }
  }

 private:
  std::vector<DWORD> pixels_;
};

using ComposingDialog = Composing<CTranslucentDialog>;

// Writes a PNG of a composition (premultiplied ARGB, rows top-down) laid
// over a coloured desktop as the system blends a layered window (each pixel
// plus the desktop times one minus its alpha), with a margin of desktop
// around it. Wine draws such windows without their transparency, so a
// screenshot under Wine cannot show this.
bool SaveOverDesktop(const std::vector<DWORD>& pixels, SIZE size, const std::string& path);

// The screen rectangle of a window's client area.
RECT ClientOnScreen(HWND window);

}  // namespace testing_support
