/*
 * Starts GDI+ for the translucent tests and gives them a PNG writer and a client-area helper.
 * SaveOverDesktop walks a canvas 40 pixels larger on each side than the composition, computes a
 * gradient pixel for each position and blends the composition over it where the two overlap. It
 * then looks up the PNG encoder and saves, so GDI+ must already be running, which SetUp sees to.
 */
#include "ui_fixture.h"

namespace testing_support {

void TranslucentTest::SetUp() {
  LoginDialogTest::SetUp();
  // The launcher starts GDI+ once and leaves it running; so does this program.
  static ULONG_PTR token = 0;
  if (!token) {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  }
}

namespace {

// A vertical gradient from green (top) to blue (bottom).
DWORD DesktopPixel(LONG y, LONG height) {
  // Integer interpolation between two channel values. Halfway down a height of 100, red is 61 +
  // (30 - 61) * 50 / 100 = 46.
  const auto mix = [&](int top, int bottom) { return static_cast<DWORD>(top + (bottom - top) * y / height); };
  return 0xFF000000 | (mix(0x3D, 0x1E) << 16) | (mix(0x8A, 0x4F) << 8) | mix(0x5C, 0xA0);
}

// The source is premultiplied, so only the desktop is scaled. With alpha 216, a channel of 100
// over a desktop value of 138 gives 100 + 138 * 39 / 255 = 121.
DWORD Over(DWORD source, DWORD desktop) {
  const DWORD alpha = source >> 24;
  DWORD result = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const DWORD channel = ((source >> shift) & 0xFF) + ((desktop >> shift) & 0xFF) * (255 - alpha) / 255;
    // Without the cap, a sum above 255 would spill into the next channel.
    result |= std::min<DWORD>(channel, 0xFF) << shift;
  }
  return result;
}

bool PngEncoder(CLSID* encoder) {
  UINT count = 0, bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  // Sized in bytes, not as count structures, because the strings that MimeType and the other
  // pointers refer to lie in the same buffer.
  std::vector<BYTE> buffer(bytes);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(codecs[i].MimeType) == L"image/png") {
      *encoder = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SaveOverDesktop(const std::vector<DWORD>& pixels, SIZE size, const std::string& path) {
  constexpr LONG kMargin = 40;
  const LONG width = size.cx + 2 * kMargin, height = size.cy + 2 * kMargin;
  Gdiplus::Bitmap picture(width, height, PixelFormat32bppARGB);
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      const LONG sx = x - kMargin, sy = y - kMargin;
      const bool inside = sx >= 0 && sy >= 0 && sx < size.cx && sy < size.cy;
      const DWORD desktop = DesktopPixel(y, height);
      const DWORD pixel =
          inside ? Over(pixels[static_cast<size_t>(sy) * static_cast<size_t>(size.cx) + static_cast<size_t>(sx)], desktop)
                 : desktop;
      picture.SetPixel(x, y, Gdiplus::Color(pixel));
    }
  }
  CLSID encoder;
  if (!PngEncoder(&encoder)) return false;
  wchar_t widePath[MAX_PATH] = {};
  // The length -1 converts the terminating null too; a path that does not fit in MAX_PATH
  // characters makes the save fail.
  if (!::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH)) return false;
  return picture.Save(widePath, &encoder, nullptr) == Gdiplus::Ok;
}

RECT ClientOnScreen(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

}  // namespace testing_support
