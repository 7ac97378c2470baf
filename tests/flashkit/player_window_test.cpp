// The player-window calls against a real control window of the probe player.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashkit/fpc.h"
#include "probes.h"
#include "winlib/handle.h"

namespace {

using namespace flashkit_test;

// What Listener saw last, and how often it ran. The texts are copies, since the pointers need not
// outlive the call: the probe's "PUT" text is a temporary string.
struct Received {
  HWND control = nullptr;
  LPARAM context = 0;
  HWND from = nullptr;
  UINT code = 0;
  std::string text1, text2;
  int count = 0;
};

// The context carries the address of a Received. The cast from NMHDR back to the whole record
// holds only while hdr is its first member.
void WINAPI Listener(HWND control, LPARAM context, NMHDR* notification) {
  auto* received = reinterpret_cast<Received*>(context);
  const auto* record = reinterpret_cast<const SFPCNotification*>(notification);
  received->control = control;
  received->context = context;
  received->from = record->hdr.hwndFrom;
  received->code = record->hdr.code;
  // A std::string must not be assigned a null pointer, so a missing text gets a visible mark.
  received->text1 = record->text1 ? record->text1 : "(null)";
  received->text2 = record->text2 ? record->text2 : "(null)";
  ++received->count;
}

class PlayerWindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;

  // A failed assertion here skips the test body but not TearDown, which therefore checks runtime_
  // before unloading.
  void SetUp() override {
    const std::vector<uint8_t> bytes = ProbeBytes(kProbe);
    runtime_ = FPC_LoadOCXCodeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    ASSERT_NE(runtime_, nullptr);
    // The probe's class name differs for each module instance, so the class is named by its atom.
    // A popup without a border has a client area of the full 64 by 48, which the paint test relies
    // on.
    control_.reset(::CreateWindowExA(0, MAKEINTATOM(FPC_GetClassAtomA(runtime_)), "", WS_POPUP, 0, 0, kWidth,
                                     kHeight, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    // The window procedure is code inside the module, and Windows does not unregister a class that
    // still has windows.
    control_.reset();  // the control windows go before their runtime
    if (runtime_) {
      EXPECT_TRUE(FPC_UnloadCode(runtime_));
    }
  }

  // A window handle that names no window any more.
  static HWND DeadWindow() {
    const HWND window = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ::DestroyWindow(window);
    return window;
  }

  HFPC runtime_ = nullptr;
  winlib::UniqueWindow control_;
};

TEST_F(PlayerWindowTest, LoadMovieReachesTheListenerAsAnFsCommand) {
  const char* url = "https://127.0.0.1/launcher.swf?v=1";
  EXPECT_EQ(FPC_LoadMovieA(control_.get(), 0, url), S_OK);  // no listener yet: nothing to tell
  Received received;
  // The control keeps this address, so nothing that notifies may be called once received is out of
  // scope.
  FPCSetEventListener(control_.get(), Listener, reinterpret_cast<LPARAM>(&received));
  EXPECT_EQ(FPC_LoadMovieA(control_.get(), 0, url), S_OK);
  // No message loop runs here, so the listener was called before FPC_LoadMovieA returned. The load
  // made without a listener is not delivered later.
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.control, control_.get());
  EXPECT_EQ(received.from, control_.get());
  EXPECT_EQ(received.context, reinterpret_cast<LPARAM>(&received));
  EXPECT_EQ(received.code, static_cast<UINT>(FPCN_FSCOMMAND));
  EXPECT_EQ(received.text1, "LOADED");
  EXPECT_EQ(received.text2, url);

  EXPECT_TRUE(FAILED(FPC_LoadMovieA(DeadWindow(), 0, url)));
  EXPECT_TRUE(FAILED(FPC_LoadMovieA(control_.get(), 0, nullptr)));
  // Neither failed call reached the listener.
  EXPECT_EQ(received.count, 1);
}

TEST_F(PlayerWindowTest, PutMovieHandsTheBytesAndTheirBaseUrl) {
  Received received;
  FPCSetEventListener(control_.get(), Listener, reinterpret_cast<LPARAM>(&received));
  const std::string movie = "trace('from memory');";
  const char* base = "https://127.0.0.1/m/launcher.js?17";
  EXPECT_EQ(FPC_PutMovieFromMemoryA(control_.get(), 0, movie.data(), static_cast<DWORD>(movie.size()), base), S_OK);
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.text1, "PUT");
  // The probe joins the bytes and the base URL with " from ", so one text shows both.
  EXPECT_EQ(received.text2, movie + " from " + base);
  EXPECT_EQ(FPC_PutMovieFromMemoryA(control_.get(), 0, nullptr, 0, base), S_OK);  // an empty movie
  EXPECT_EQ(received.text2, std::string(" from ") + base);

  EXPECT_TRUE(FAILED(FPC_PutMovieFromMemoryA(DeadWindow(), 0, movie.data(), 1, base)));
  EXPECT_TRUE(FAILED(FPC_PutMovieFromMemoryA(control_.get(), 0, movie.data(), 1, nullptr)));
  // Null data is accepted only with size 0, as above.
  EXPECT_TRUE(FAILED(FPC_PutMovieFromMemoryA(control_.get(), 0, nullptr, 1, base)));
  EXPECT_EQ(received.count, 2);
}

TEST_F(PlayerWindowTest, CallFunctionKeepsTheResponseLengthRules) {
  const std::string request =
      "<invoke name=\"COMPLETE_EVENT\" returntype=\"xml\"><arguments><string>OK</string></arguments></invoke>";
  const std::string answer = "<string>" + request + "</string>";
  // The length counts the terminating zero.
  const DWORD needed = static_cast<DWORD>(answer.size() + 1);
  EXPECT_EQ(FPCCallFunctionA(control_.get(), request.c_str(), nullptr, nullptr), 0u);

  // Room is the buffer size passed in. With needed - 1 the probe copies room - 1 characters, one
  // less than the answer, and a zero; with 1 only the zero fits; with 0 nothing is written.
  const struct {
    DWORD room;
    bool ok;
    std::string text;
  } cases[] = {
      {needed + 10, true, answer},
      {needed, true, answer},
      {needed - 1, false, answer.substr(0, answer.size() - 1)},
      {1, false, ""},
      {0, false, "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::vector<char> buffer(needed + 10, 'x');
    // Ten characters: the nine letters and their zero, so the row without room still reads a
    // terminated text.
    std::copy_n("untouched", 10, buffer.begin());
    DWORD length = c.room;
    EXPECT_EQ(FPCCallFunctionA(control_.get(), request.c_str(), buffer.data(), &length) == 0, c.ok);
    // The length goes in as room and comes back as the full need, whether or not the answer
    // fitted.
    EXPECT_EQ(length, needed);
    EXPECT_EQ(std::string(buffer.data()), c.text);
  }

  char buffer[8];
  // A buffer of unstated size is refused; the probe itself would read through the null length
  // pointer.
  EXPECT_NE(FPCCallFunctionA(control_.get(), request.c_str(), buffer, nullptr), 0u);
  EXPECT_NE(FPCCallFunctionA(control_.get(), nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(FPCCallFunctionA(DeadWindow(), request.c_str(), nullptr, nullptr), 0u);
}

struct DcTraits {
  using Type = HDC;
  static Type Invalid() { return nullptr; }
  static void Close(Type dc) { ::DeleteDC(dc); }
};
struct GdiObjectTraits {
  using Type = HGDIOBJ;
  static Type Invalid() { return nullptr; }
  static void Close(Type object) { ::DeleteObject(object); }
};

TEST_F(PlayerWindowTest, PaintToDrawsTheFrameIntoTheDc) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;  // top-down
  info.bmiHeader.biPlanes = 1;
  // Rows of 32-bit pixels need no padding, so the picture is one run of 64 * 48 = 3072 values.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const winlib::UniqueAny<GdiObjectTraits> bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_TRUE(bitmap);
  const winlib::UniqueAny<DcTraits> dc(::CreateCompatibleDC(nullptr));
  ASSERT_TRUE(dc);
  // The old bitmap is put back at the end, since a bitmap still selected into a DC cannot be
  // deleted.
  const HGDIOBJ previous = ::SelectObject(dc.get(), bitmap.get());
  auto* pixels = static_cast<uint32_t*>(bits);
  std::fill(pixels, pixels + kWidth * kHeight, 0u);

  EXPECT_TRUE(FPC_PaintTo(control_.get(), dc.get()));
  ::GdiFlush();
  // COLORREF has red in its lowest byte, the bitmap has blue there: RGB(0x20, 0x60, 0xA0) is
  // 0xA06020 as a COLORREF and 0x2060A0 as a pixel.
  const uint32_t expected = GetRValue(kProbeColour) << 16 | GetGValue(kProbeColour) << 8 | GetBValue(kProbeColour);
  int wrong = 0;
  // The mask drops the top byte, which carries no colour in this format.
  for (int i = 0; i < kWidth * kHeight; ++i) wrong += (pixels[i] & 0xFFFFFF) != expected;
  EXPECT_EQ(wrong, 0) << "first pixel " << std::hex << pixels[0];

  EXPECT_FALSE(FPC_PaintTo(DeadWindow(), dc.get()));
  EXPECT_FALSE(FPC_PaintTo(control_.get(), nullptr));
  ::SelectObject(dc.get(), previous);
}

TEST_F(PlayerWindowTest, CallWndProcReportsWhatTheControlHandled) {
  const struct {
    HWND control;
    UINT message;
    BOOL sent;
    BOOL handled;
  } cases[] = {
      {control_.get(), WM_SIZE, TRUE, TRUE},
      {control_.get(), WM_MOUSEMOVE, TRUE, FALSE},
      {DeadWindow(), WM_SIZE, FALSE, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LRESULT result = 12345;
    // Neither TRUE nor FALSE, so the checks show that both outputs are written, even for the dead
    // window.
    BOOL handled = 2;
    EXPECT_EQ(FPC_CallWndProc(c.control, c.message, SIZE_RESTORED, MAKELPARAM(10, 20), &result, &handled), c.sent);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FPC_CallWndProc(c.control, c.message, 0, 0, nullptr, nullptr), c.sent);  // outputs may be left out
  }
}

TEST_F(PlayerWindowTest, PutStandardMenuReachesTheControl) {
  // GetPropA gives null for a property that was never set, so 0 means no call has arrived; the
  // probe stores 1 for off and 2 for on.
  const auto setting = [&] { return reinterpret_cast<INT_PTR>(::GetPropA(control_.get(), "ProbeStandardMenu")); };
  EXPECT_EQ(setting(), 0);
  FPC_PutStandardMenu(control_.get(), FALSE);
  EXPECT_EQ(setting(), 1);
  FPC_PutStandardMenu(control_.get(), TRUE);
  EXPECT_EQ(setting(), 2);
  FPC_PutStandardMenu(DeadWindow(), FALSE);  // nothing to reach, nothing happens
}

}  // namespace
