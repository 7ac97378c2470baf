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

RECT ClientOnScreen(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

}  // namespace testing_support
