// The login dialog of launcher type 2 in process, its page played through
// the browser control's real COM paths (page_side.h): the script methods,
// the token and OK, the ways to cancel, the window it makes of itself, the
// cache breaker of its address, the filters, and what a page can still do
// once the dialog is gone.
#include "login_fixture.h"  // first: winsock2.h before windows.h

#include <regex>

#include "app/launcher_app.h"
#include "core/web_login.h"
#include "launcher_process.h"
#include "login/login_dlg.h"
#include "winlib/com_text.h"

namespace {

using testing_support::AnyLineHolds;
using testing_support::HasLine;
using testing_support::Int;
using testing_support::LoginDialogTest;
using testing_support::PageSide;
using testing_support::Real;
using testing_support::Text;
using Strings = std::vector<std::string>;

// The value is distinctive so that a search of the log can prove it was never written there.
constexpr char kToken[] = "openid=LOGIN-TOKEN-7,pt=web";

// In screen coordinates, so a width or height is the difference of two edges.
RECT WindowRect(HWND window) {
  RECT rect = {};
  ::GetWindowRect(window, &rect);
  return rect;
}

using LoginDialog = LoginDialogTest;

TEST_F(LoginDialog, StartGameStoresItsFieldsInOrderUnescapedAndEndsWithOK) {
  LoginDlg dialog;
  // Starts as a failure: if the step never ran, the test could not pass on a leftover S_OK.
  HRESULT hr = E_FAIL;
  const INT_PTR result = RunModal(dialog, {[&] {
    hr = PageSide(dialog.GetBrowser())
             .Call("StartGame", {Text("id\"1"), Text("ulg-2"), Text("timeout-3"), Text("state\\4"), Text("zone-5")});
  }});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result, IDOK);
  // The arguments arrive as id, ulg, timeout, state, zone, but are stored as id, state, timeout,
  // ulg_time, zoneid. The quote and the backslash go in as they are, so the result is compared as
  // text and not parsed.
  EXPECT_EQ(theApp.AccessToken,
            R"({"id":"id"1","state":"state\4","timeout":"timeout-3","ulg_time":"ulg-2","zoneid":"zone-5"})");
  const Strings lines = NewLogLines();
  EXPECT_TRUE(HasLine(lines, "Set AccessToken: ***"));
  EXPECT_FALSE(AnyLineHolds(lines, "timeout-3"));
}

TEST_F(LoginDialog, OKOnlyWithAToken) {
  LoginDlg dialog;
  // Three separate steps, because the posted Enter has to pass through the message loop before the
  // third step can tell that it did nothing. The last call supplies the token that ends the
  // dialog.
  const INT_PTR result = RunModal(dialog, {
      [&] { EXPECT_EQ(PageSide(dialog.GetBrowser()).Call("StartGameV2", {Text("")}), S_OK); },
      // Enter reaches OnOK, which does nothing without a token.
      [&] { ::PostMessageA(dialog.GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 0x001C0001); },
      [&] {
        EXPECT_TRUE(::IsWindow(dialog.GetSafeHwnd())) << "still open";
        EXPECT_EQ(theApp.AccessToken, "");
        EXPECT_EQ(PageSide(dialog.GetBrowser()).Call("StartGameV2", {Text(kToken)}), S_OK);
      },
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(theApp.AccessToken, kToken);
  const Strings lines = NewLogLines();
  // The empty token is logged too, with the same mask as the real one, hence two lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "StartGameV2 AccessToken: ***"), 2);
  EXPECT_FALSE(AnyLineHolds(lines, "LOGIN-TOKEN-7"));
}

TEST_F(LoginDialog, EnterEndsItWithOKOnceATokenExists) {
  // The token is in place before the dialog exists and no script method is called, so Enter alone
  // has to end it.
  theApp.AccessToken = "stored before";
  LoginDlg dialog;
  EXPECT_EQ(RunModal(dialog, {[&] { ::PostMessageA(dialog.GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 0x001C0001); }}), IDOK);
}

TEST_F(LoginDialog, ExitAppAndTheCloseBoxCancel) {
  const struct {
    const char* name;
    // A plain function pointer, which the captureless lambdas convert to; the dialog is a
    // parameter because each case makes a new one.
    void (*act)(LoginDlg& dialog);
  } cases[] = {
      {"ExitApp", [](LoginDlg& d) { EXPECT_EQ(PageSide(d.GetBrowser()).Call("ExitApp"), S_OK); }},
      {"close box", [](LoginDlg& d) { ::PostMessageA(d.GetSafeHwnd(), WM_CLOSE, 0, 0); }},
  };
  for (const auto& c : cases) {
    // Set again for each case: cancelling must leave an earlier token untouched, not clear it.
    theApp.AccessToken = "kept";
    LoginDlg dialog;
    EXPECT_EQ(RunModal(dialog, {[&] { c.act(dialog); }}), IDCANCEL) << c.name;
    EXPECT_EQ(theApp.AccessToken, "kept") << c.name;
  }
}

TEST_F(LoginDialog, MakesAnInvisibleBorderlessColourKeyedWindowOfItself) {
  LoginDlg dialog;
  RunModal(dialog, {[&] {
    HWND window = dialog.GetSafeHwnd();
    char caption[64] = {};
    ::GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, testing_support::kLoginCaption);
    const RECT rect = WindowRect(window);
    // Zero by zero until the page asks for a size through ResizeAndCenter.
    EXPECT_EQ(rect.right - rect.left, 0);
    EXPECT_EQ(rect.bottom - rect.top, 0);
    // WS_CAPTION is two bits, the border and the dialog frame; a result of 0 means that both are
    // gone.
    EXPECT_EQ(::GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    const LONG exStyle = ::GetWindowLongA(window, GWL_EXSTYLE);
    EXPECT_EQ(exStyle & WS_EX_DLGMODALFRAME, 0);
    EXPECT_NE(exStyle & WS_EX_LAYERED, 0);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(window, &key, &alpha, &flags));
    EXPECT_EQ(key, RGB(255, 0, 255));
    // Only the colour key is in force, so the alpha value read above means nothing and is not
    // checked.
    EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY));

    // Must stop here on null, since the next lines call through the pointer.
    ASSERT_NE(dialog.GetBrowser(), nullptr) << dialog.BrowserError();
    VARIANT_BOOL silent = VARIANT_FALSE;
    dialog.GetBrowser()->get_Silent(&silent);
    EXPECT_EQ(silent, VARIANT_TRUE);
    const PageSide page(dialog.GetBrowser());
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_EQ(page.DocHost()->GetHostInfo(&info), S_OK);
    // Compared for equality, so an extra flag fails as much as a missing one.
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_DIALOG));
    page.Call("ExitApp");
  }});
}

TEST_F(LoginDialog, AddressGetsTheCacheBreaker) {
  // The separator depends on the address: "/login" gets "?kvrnd=", while "/login?lang=cn" already
  // has a query and gets "&kvrnd=". The number may be negative, hence the optional minus sign.
  const struct {
    std::string path;
    const char* pattern;
  } cases[] = {
      {"/login", R"(/login\?kvrnd=-?\d+)"},
      {"/login?lang=cn", R"(/login\?lang=cn&kvrnd=-?\d+)"},
  };
  for (const auto& c : cases) {
    theApp.Config.LoginUrl = server_.Url(c.path);
    // Index of the first request that this case's dialog will cause; earlier cases have left
    // theirs in the list.
    const size_t before = server_.Requests().size();
    LoginDlg dialog;
    RunModal(dialog, {[&] {
      // The browser asks the server for the page, though it cannot show it.
      EXPECT_TRUE(testing_support::PumpUntil([&] { return server_.Requests().size() > before; }, 20000));
      PageSide(dialog.GetBrowser()).Call("ExitApp");
    }});
    const Strings requests = server_.Requests();
    ASSERT_GT(requests.size(), before) << c.path;
    // The whole request must match, so nothing may follow the number.
    EXPECT_TRUE(std::regex_match(requests[before], std::regex(c.pattern))) << requests[before];
  }
}

TEST_F(LoginDialog, ResizeAndCenterPlacesItOnTheScreenAndTheBrowserFillsIt) {
  const RECT screen = WindowRect(::GetDesktopWindow());
  const int screenWidth = screen.right - screen.left;
  const int screenHeight = screen.bottom - screen.top;
  // Sizes are taken relative to the real screen where it matters. In the second row "640" becomes
  // 640 and 480.25 becomes 480; the third is 5 wider than the screen and must not be cut down to
  // fit.
  const struct {
    const char* name;
    std::vector<testing_support::ScriptValue> size;
    int width;
    int height;
  } cases[] = {
      {"numbers", {Int(800), Int(600)}, 800, 600},
      {"texts and fractions, as the system converts them", {Text("640"), Real(480.25)}, 640, 480},
      {"wider than the screen", {Int(screenWidth + 5), Int(100)}, screenWidth + 5, 100},
  };
  for (const auto& c : cases) {
    LoginDlg dialog;
    RunModal(dialog, {[&] {
      const PageSide page(dialog.GetBrowser());
      EXPECT_EQ(page.Call("ResizeAndCenter", c.size), S_OK) << c.name;
      const RECT rect = WindowRect(dialog.GetSafeHwnd());
      // The expected origin comes from the core function and the measured screen, so it holds on
      // any display. The fixed numbers at the end of the test pin down the function itself.
      EXPECT_EQ(rect.left, core::CenteredOrigin(screenWidth, c.width)) << c.name;
      EXPECT_EQ(rect.top, core::CenteredOrigin(screenHeight, c.height)) << c.name;
      EXPECT_EQ(rect.right - rect.left, c.width) << c.name;
      EXPECT_EQ(rect.bottom - rect.top, c.height) << c.name;
      RECT client, browser;
      ::GetClientRect(dialog.GetSafeHwnd(), &client);
      ::GetWindowRect(::GetWindow(dialog.GetSafeHwnd(), GW_CHILD), &browser);
      // A client rectangle starts at 0, 0, so its right and bottom edges are already its width and
      // height.
      EXPECT_EQ(browser.right - browser.left, client.right) << c.name;
      EXPECT_EQ(browser.bottom - browser.top, client.bottom) << c.name;
      page.Call("ExitApp");
    }});
    const Strings lines = NewLogLines();
    EXPECT_TRUE(HasLine(lines, "ResizeAndCenter: " + std::to_string(c.width) + ", " + std::to_string(c.height)))
        << c.name;
    EXPECT_TRUE(HasLine(lines, "ScreenRect: " + std::to_string(screenWidth) + ", " + std::to_string(screenHeight)));
  }
  // The 16-bit arguments of the script interface.
  EXPECT_EQ(core::CenteredOrigin(1920, 800), 560);
  // Half of what is left over: (1080 - 600) / 2 = 240.
  EXPECT_EQ(core::CenteredOrigin(1080, 600), 240);
}

TEST_F(LoginDialog, ScriptSeesTheSixMethodsByNameWithTheirArgumentTypes) {
  LoginDlg dialog;
  RunModal(dialog, {[&] {
    const PageSide page(dialog.GetBrowser());
    const winlib::UniqueCom<IDispatch> external = page.External();
    ASSERT_TRUE(external);
    // The odd spellings are deliberate test input: "startgamev2" and "OPENLINK" must be found
    // although their case differs.
    for (const char* name : {"StartGame", "startgamev2", "OPENLINK", "DragMove", "ExitApp", "ResizeAndCenter"}) {
      // Must stay alive until the lookup returns, since the names array only borrows its pointer.
      winlib::UniqueBstr wide = winlib::AnsiToBstr(name);
      LPOLESTR names[] = {wide.get()};
      DISPID id = DISPID_UNKNOWN;
      EXPECT_EQ(external.get()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
    }
    EXPECT_EQ(page.Call("eval", {Text("1")}), DISP_E_UNKNOWNNAME);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // DISPID_VALUE is 0 and DISPID_UNKNOWN is -1, so a default call and a failed lookup are
    // refused just as unused numbers are.
    for (DISPID id : {DISPID_VALUE, DISPID_UNKNOWN, 7, 1000}) {
      EXPECT_EQ(external.get()->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                DISP_E_MEMBERNOTFOUND)
          << id;
    }
    EXPECT_EQ(page.Call("ResizeAndCenter", {Int(800)}), DISP_E_BADPARAMCOUNT);
    // 70000 does not fit in 16 bits, so the conversion reports an overflow instead of passing on a
    // truncated width.
    EXPECT_EQ(page.Call("ResizeAndCenter", {Int(70000), Int(600)}), DISP_E_OVERFLOW);
    // Text is accepted only if it reads as a number: "640" would convert, "wide" does not.
    EXPECT_EQ(page.Call("ResizeAndCenter", {Text("wide"), Int(600)}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(page.Call("StartGame", {Text("only one")}), DISP_E_BADPARAMCOUNT);
    // The dialog still has its initial zero width, although one of the refused calls carried a
    // usable width of 800.
    EXPECT_EQ(WindowRect(dialog.GetSafeHwnd()).right - WindowRect(dialog.GetSafeHwnd()).left, 0)
        << "a refused call changes nothing";
    page.Call("ExitApp");
  }});
}

TEST_F(LoginDialog, OpenLinkRefusesWhatIsNotAWebAddress) {
  // Only refused addresses are tried here: an accepted one would open the
  // machine's browser. Each would be harmless if it did reach the shell.
  const char* refused[] = {"file:///C:/no-such-folder/page.html", "javascript:void(0)",
                           "C:\\no-such-folder\\setup.exe", "no-such-program.exe"};
  LoginDlg dialog;
  RunModal(dialog, {[&] {
    const PageSide page(dialog.GetBrowser());
    // The script gets S_OK even for a refused address, so this result proves only that the call
    // arrived. The refusals show in the log, counted below as one line for each address.
    for (const char* address : refused) EXPECT_EQ(page.Call("OpenLink", {Text(address)}), S_OK) << address;
    page.Call("ExitApp");
  }});
  const Strings lines = NewLogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "OpenLink: not a web address, ignored"),
            static_cast<std::ptrdiff_t>(std::size(refused)));
}

TEST_F(LoginDialog, DragMovePostsACaptionDragAtTheCursor) {
  LoginDlg dialog;
  RunModal(dialog, {[&] {
    ::SetCursorPos(123, 45);
    // Read back instead of assumed, because the system may place the cursor elsewhere than asked.
    POINT cursor;
    ::GetCursorPos(&cursor);
    EXPECT_EQ(PageSide(dialog.GetBrowser()).Call("DragMove"), S_OK);
    // Taken from the queue before the system's move loop would start.
    MSG msg;
    // Finding the message in the queue also shows that it was posted and not sent: a sent one
    // would have been handled inside the call.
    ASSERT_TRUE(::PeekMessageA(&msg, dialog.GetSafeHwnd(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(HTCAPTION));
    // x goes in the low word and y in the high one: a cursor at 123, 45 gives 45 * 65536 + 123 =
    // 2949243.
    EXPECT_EQ(msg.lParam, MAKELPARAM(cursor.x, cursor.y));
    PageSide(dialog.GetBrowser()).Call("ExitApp");
  }});
}

TEST_F(LoginDialog, TheWheelNeverReachesThePage) {
  LoginDlg dialog;
  // Outlives the first step so that the second can question it, and is released while the dialog's
  // window still exists.
  std::unique_ptr<testing_support::MessageRecorder> recorder;
  RunModal(dialog, {
      [&] {
        recorder.reset(new testing_support::MessageRecorder(dialog.GetSafeHwnd()));
        ::PostMessageA(dialog.GetSafeHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA), 0);
        ::PostMessageA(dialog.GetSafeHwnd(), WM_MOUSEHWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
      },
      [&] {
        // The wheel with Ctrl held is the browser's zoom gesture. The horizontal wheel, posted the
        // same way, serves as the control: it must arrive.
        EXPECT_FALSE(recorder->Saw(WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA)));
        EXPECT_TRUE(recorder->Saw(WM_MOUSEHWHEEL, MAKEWPARAM(0, WHEEL_DELTA))) << "other messages pass";
        recorder.reset();
        PageSide(dialog.GetBrowser()).Call("ExitApp");
      },
  });
}

// Goes through the system's input, not a window message, so the real keyboard state changes. Every
// press needs its release, or the key stays down for whatever runs next.
void SendKey(WORD key, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ::SendInput(1, &input, sizeof input);
}

TEST_F(LoginDialog, TheBrowserIsKeptFromReloadingPrintingZoomingAndItsMenus) {
  LoginDlg dialog;
  RunModal(dialog, {[&] {
    const PageSide page(dialog.GetBrowser());
    // The context menu: the browser's own over edit boxes and selections only.
    for (DWORD id = 0; id <= 10; ++id) {
      POINT point = {0, 0};
      EXPECT_EQ(page.DocHost()->ShowContextMenu(id, &point, nullptr, nullptr), (id == 2 || id == 4) ? S_FALSE : S_OK)
          << id;
    }
    // The keys, with the keyboard's real state (the whole table: core's tests).
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, VK_F5), S_OK);
    // S_OK means the key was taken from the browser, S_FALSE that the browser may have it. Only
    // the press of F5 is taken, not its release.
    EXPECT_EQ(page.TranslateKey(WM_KEYUP, VK_F5), S_FALSE);
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, VK_ESCAPE), S_OK);
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, 'N'), S_FALSE) << "typing";
    SendKey(VK_CONTROL, false);
    // Injected input takes effect some time after SendInput returns, so the test waits for it. The
    // top bit of the state means "down", which makes the signed value negative.
    EXPECT_TRUE(testing_support::PumpUntil([] { return ::GetAsyncKeyState(VK_CONTROL) < 0; }, 5000));
    // The same key passed as typing a moment ago; only the held Ctrl makes the difference.
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, 'N'), S_OK);
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, 'P'), S_OK);
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, VK_OEM_PLUS), S_OK);
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, 'C'), S_FALSE) << "copy";
    // Released before the dialog ends, and waited for, so that later tests do not start with Ctrl
    // held.
    SendKey(VK_CONTROL, true);
    EXPECT_TRUE(testing_support::PumpUntil([] { return ::GetAsyncKeyState(VK_CONTROL) >= 0; }, 5000));
    page.Call("ExitApp");
  }});
}

TEST_F(LoginDialog, APageThatOutlivesItReachesNothing) {
  // Both are declared outside the inner block, so that they still hold their references after the
  // dialog object is destroyed.
  winlib::UniqueCom<IDispatch> external;
  std::unique_ptr<PageSide> page;
  {
    LoginDlg dialog;
    RunModal(dialog, {[&] {
      page.reset(new PageSide(dialog.GetBrowser()));
      external = page->External();
      EXPECT_EQ(page->EventSinkCount(), 1u);
      page->Call("ExitApp");
    }});
    // Checked while the dialog object still exists: the end of its window must drop the sink,
    // without waiting for the destructor.
    EXPECT_EQ(page->EventSinkCount(), 0u) << "unadvised with the window";
  }
  ASSERT_TRUE(external);
  // Emptied first, so that a token stored by the late call would show.
  theApp.AccessToken.clear();
  // The script object lives on through the reference held here, but it must know that its dialog
  // is gone and answer with an error instead of reaching for it.
  EXPECT_EQ(PageSide::CallOn(external.get(), "StartGameV2", {Text(kToken)}), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(theApp.AccessToken, "");
  // The browser's late questions find no host.
  IDispatch* none = nullptr;
  EXPECT_EQ(page->DocHost()->GetExternal(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  POINT point = {0, 0};
  // While the dialog lived, this same menu id was answered with S_OK; without a host the answer
  // falls back to S_FALSE.
  EXPECT_EQ(page->DocHost()->ShowContextMenu(0, &point, nullptr, nullptr), S_FALSE);
}

}  // namespace
