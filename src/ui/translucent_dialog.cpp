/*
 * Builds the dialog's picture in memory and gives it to the system as a layered window. Creation
 * places the window, makes the companion, binds and prepares the widgets, and then composes for
 * the first time. Later a widget's change arrives through OnWidgetChanged and redraws the whole
 * picture in Recompose. WindowProc passes moves and size changes on to the companion, so the two
 * windows stay aligned.
 */
#include "ui/translucent_dialog.h"

#include "ui/png_image.h"
#include "winlib/handle.h"

CTranslucentDialog::CTranslucentDialog(UINT templateId, UINT backgroundId)
    : CDialog(templateId), background_(ImageFromPngResource(nullptr, backgroundId)) {}

CTranslucentDialog::~CTranslucentDialog() {
  // The companion's window goes first: it is owned by this one.
  if (companion_) companion_->DestroyWindow();
}

void CTranslucentDialog::OnComposed(const DWORD*, SIZE) {}

void CTranslucentDialog::PlaceAndMakeCompanion() {
  const int width = static_cast<int>(background_->GetWidth());
  const int height = static_cast<int>(background_->GetHeight());
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  int x = window.left;
  int y = window.top;
  if (centreOnCreate) {
    RECT frame{0, 0, width, height};
    ::AdjustWindowRect(&frame, static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)), FALSE);
    RECT work{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // The frame still counts here, as the caption is removed only further down. In a 1920 x 1040
    // work area at 0,0, an 800 x 600 background whose frame adds 6 x 29 gives x = (1920 - 806) / 2
    // = 557 and y = (1040 - 629) / 2 = 205.
    x = work.left + ((work.right - work.left) - (frame.right - frame.left)) / 2;
    y = work.top + ((work.bottom - work.top) - (frame.bottom - frame.top)) / 2;
  }
  // The companion is made before the final SetWindowPos, because the WM_MOVE and WM_SIZE from that
  // call are what lay it over this window. If it cannot be created the pointer goes back to null,
  // which WindowProc checks for.
  companion_ = MakeCompanion();
  if (companion_ && companion_->Create(m_hWnd)) {
    ::ShowWindow(companion_->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  } else {
    companion_.reset();
  }
  LONG_PTR style = ::GetWindowLongPtrA(m_hWnd, GWL_STYLE);
  style = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_POPUP;
  ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, style);
  // The frame is recomputed so that the client area is the whole window;
  // the move and size reach the companion.
  ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

BOOL CTranslucentDialog::OnInitDialog() {
  ::OutputDebugStringA("CTranslucentDialog:: 1");
  PlaceAndMakeCompanion();
  CDialog::OnInitDialog();
  DoDataExchange();
  // 255 leaves the transparency to the pixels' own alpha. This is set before PrepareWidgets, since
  // a widget change there may already compose, and the zeroed default would upload a fully
  // transparent window.
  blend_ = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  PrepareWidgets();
  Recompose();
  ::OutputDebugStringA("CTranslucentDialog:: 2");
  return TRUE;
}

void CTranslucentDialog::OnWidgetChanged(CTranslucentWnd*) {
  // A change skipped while suspended is not remembered, so whoever clears the flag has to call
  // Recompose.
  if (!recomposeSuspended) Recompose();
}

void CTranslucentDialog::Recompose() {
  const SIZE size{static_cast<LONG>(background_->GetWidth()), static_cast<LONG>(background_->GetHeight())};
  const LONG_PTR exStyle = ::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE);
  if (!(exStyle & WS_EX_LAYERED)) ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);

  winlib::WindowDc screen(nullptr);
  winlib::UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  // The upload also sets the window's position, so it is given the present one and the window
  // stays put.
  POINT destination{window.left, window.top};

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.cx;
  info.bmiHeader.biHeight = size.cy;  // rows bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(size.cx * 4 * size.cy);
  void* bits = nullptr;
  winlib::UniqueGdiObject section(::CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  // On failure the picture uploaded last stays on the screen.
  if (!memory || !section || !bits) return;
  ZeroMemory(bits, info.bmiHeader.biSizeImage);

  // Declared after the DC and the bitmap so that it is destroyed before them; a bitmap cannot be
  // deleted while it is selected into a DC.
  winlib::DcSelection selection(memory.get(), section.get());
  {
    // The inner block destroys the Graphics object, and so finishes its drawing, before the pixels
    // are read below.
    Gdiplus::Graphics graphics(memory.get());
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    graphics.DrawImage(background_.get(), 0, 0, size.cx, size.cy);
    for (CTranslucentWnd* widget : widgets) {
      if (widget->IsWidgetVisible()) widget->DrawWidget(graphics);
    }
  }
  ::GdiFlush();
  OnComposed(static_cast<const DWORD*>(bits), size);
  POINT source{0, 0};
  SIZE uploaded = size;
  ::UpdateLayeredWindow(m_hWnd, screen.get(), &destination, &uploaded, memory.get(), &source, 0, &blend_,
                        ULW_ALPHA);
}

LRESULT CTranslucentDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The coordinates are signed: on a monitor left of the primary one, a word of 0xFFF6 means
    // -10.
    case WM_MOVE: {
      const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
      // x and y are the client area's origin on the screen.
      if (companion_) {
        ::SetWindowPos(companion_->GetSafeHwnd(), nullptr, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return result;
    }
    case WM_SIZE: {
      const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
      if (companion_) {
        ::SetWindowPos(companion_->GetSafeHwnd(), nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return result;
    }
    case WM_LBUTTONDOWN:
      // The system's move loop runs until the button is released.
      if (dragToMove) ::SendMessageA(m_hWnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
      return CDialog::WindowProc(message, wParam, lParam);
    case WM_ERASEBKGND:
      return TRUE;
    default:
      return CDialog::WindowProc(message, wParam, lParam);
  }
}
