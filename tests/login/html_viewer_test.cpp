// The embedded login viewer in process, inside a stand-in for the launcher
// dialog, its page played through the browser control's real COM paths:
// hidden until a page other than the built-in ones completes, the address
// as configured, the filters, and StartGameV2 entering the game.
#include "login_fixture.h"  // first: winsock2.h before windows.h

#include "app/launcher_app.h"
#include "app/module_info.h"
#include "login/html_viewer.h"
#include "res/resource.h"

namespace {

using testing_support::LoginDialogTest;
using testing_support::PageSide;
using testing_support::Text;
using Strings = std::vector<std::string>;

// Plays both parts the viewer needs: the parent window, and the game entrance whose calls it
// counts instead of starting anything.
class Container : public winlib::CDialog, public IGameEntrance {
 public:
  // The viewer gets a reference to this object while it is still being built; the entrance base
  // already exists then, since bases are constructed before members.
  Container() : CDialog(IDD_LOGIN), viewer(*this) {}
  void EnterGame() override { ++entered; }

  CHTMLViewer viewer;
  int entered = 0;

 protected:
  BOOL OnInitDialog() override {
    ::MoveWindow(m_hWnd, 0, 0, 1000, 600, FALSE);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return
    // one. Creating the viewer here means it exists before the test's first step uses it.
    EXPECT_TRUE(viewer.Create(m_hWnd));
    ::MoveWindow(viewer.GetSafeHwnd(), 20, 20, 960, 545, FALSE);
    return TRUE;
  }
};

// Reads the window's own style bit. IsWindowVisible would also answer false while a parent is
// hidden, and so would not tell what the viewer did to itself.
bool Visible(const CHTMLViewer& viewer) { return (::GetWindowLongA(viewer.GetSafeHwnd(), GWL_STYLE) & WS_VISIBLE) != 0; }

using HtmlViewer = LoginDialogTest;

TEST_F(HtmlViewer, ShowsOnlyCompletedPagesThatAreNotBuiltIn) {
  const std::string playGame = LoadResourceString(IDS_PLAYGAME_URL);
  const std::string gateway = LoadResourceString(IDS_GATEWAY_LOGIN_URL);
  ASSERT_FALSE(playGame.empty());
  ASSERT_FALSE(gateway.empty());
  const std::string other = "https://www.example.com/news";
  Container container;
  RunModal(container, {[&] {
    CHTMLViewer& viewer = container.viewer;
    const PageSide page(viewer.GetBrowser());
    EXPECT_FALSE(Visible(viewer)) << "hidden from its creation";
    // The steps are one sequence, not separate cases: a row may expect what an earlier row left
    // behind. The third row is visible only because the second showed the viewer. The fourth
    // carries the gateway's address inside another one's query and still hides it, so the match is
    // not on the start of the address.
    const struct {
      const char* name;
      void (PageSide::*event)(const std::string&, IDispatch*) const;
      std::string url;
      bool visible;
    } steps[] = {
        {"the play-game page completes", &PageSide::DocumentComplete, playGame + "?server=3", false},
        {"another page completes", &PageSide::DocumentComplete, other, true},
        {"another page begins", &PageSide::BeforeNavigate, other + "?page=2", true},
        {"the gateway's page begins", &PageSide::BeforeNavigate, "https://r.example/?to=" + gateway, false},
        {"the gateway's page completes", &PageSide::DocumentComplete, gateway, false},
        {"the page navigates on", &PageSide::NavigateComplete, other, false},
        {"a frame's page completes", &PageSide::DocumentComplete, other + "#frame", true},
        {"the play-game page begins", &PageSide::BeforeNavigate, playGame, false},
    };
    const winlib::UniqueCom<IDispatch> frame = page.External();  // any dispatch stands for a frame
    for (const auto& step : steps) {
      // The step's name decides this: a row with "frame" in its name passes the frame's dispatch,
      // the others null. Renaming a row can change what it tests.
      IDispatch* of = std::string(step.name).find("frame") != std::string::npos ? frame.get() : nullptr;
      (page.*step.event)(step.url, of);
      EXPECT_EQ(Visible(viewer), step.visible) << step.name;
    }
    container.EndDialog(IDOK);
  }});
  // The real navigation to the configured address, then the raised ones,
  // without their queries.
  const Strings lines = NewLogLines();
  // Four lines: one real navigation and the three rows that raise BeforeNavigate. The completing
  // rows add none. A query becomes "?***", while the last address has no query and is logged
  // whole.
  const Strings expected = {"OnBeforeNavigate: " + server_.Url("/login"), "OnBeforeNavigate: " + other + "?***",
                            "OnBeforeNavigate: https://r.example/?***", "OnBeforeNavigate: " + playGame};
  Strings navigations;
  for (const std::string& line : lines) {
    if (line.rfind("OnBeforeNavigate: ", 0) == 0) navigations.push_back(line);
  }
  EXPECT_EQ(navigations, expected);
}

TEST_F(HtmlViewer, NavigatesToTheConfiguredAddressAsItIs) {
  // The address already has a query, so anything appended to it or rewritten in it would show in
  // the request the server records.
  theApp.Config.LoginUrl = server_.Url("/embed/3606/?lang=cn");
  // Requests from before this point are skipped: the first one this viewer causes sits at index
  // `before`. The count must be taken before the dialog runs.
  const size_t before = server_.Requests().size();
  Container container;
  RunModal(container, {[&] {
    EXPECT_TRUE(testing_support::PumpUntil([&] { return server_.Requests().size() > before; }, 20000));
    container.EndDialog(IDOK);
  }});
  const Strings requests = server_.Requests();
  // Guards the index below when no request came in time.
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before], "/embed/3606/?lang=cn");
}

TEST_F(HtmlViewer, MakesAHiddenWhiteKeyedChildAndExposesOnlyStartGameV2) {
  Container container;
  RunModal(container, {[&] {
    HWND window = container.viewer.GetSafeHwnd();
    char caption[64] = {};
    ::GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, testing_support::kLoginCaption);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    // Layered child windows depend on the system, so the key and flags are compared only where the
    // call succeeds.
    if (::GetLayeredWindowAttributes(window, &key, &alpha, &flags)) {
      EXPECT_EQ(key, RGB(255, 255, 255));
      EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY));
    }
    const PageSide page(container.viewer.GetBrowser());
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_EQ(page.DocHost()->GetHostInfo(&info), S_OK);
    EXPECT_NE(info.dwFlags & DOCHOSTUIFLAG_DIALOG, 0u);
    // Sent with all five arguments, so that the refusal can only be about the name and not the
    // argument count.
    EXPECT_EQ(page.Call("StartGame", {Text("1"), Text("2"), Text("3"), Text("4"), Text("5")}), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(page.Call("OpenLink", {Text("https://www.example.com/")}), DISP_E_UNKNOWNNAME);
    for (DWORD id = 0; id <= 10; ++id) {
      POINT point = {0, 0};
      // S_OK tells the browser that the host dealt with the menu, so none appears; S_FALSE lets
      // the browser show its own.
      EXPECT_EQ(page.DocHost()->ShowContextMenu(id, &point, nullptr, nullptr), (id == 2 || id == 4) ? S_FALSE : S_OK);
    }
    EXPECT_EQ(page.TranslateKey(WM_KEYDOWN, VK_F5), S_OK);
    container.EndDialog(IDOK);
  }});
}

TEST_F(HtmlViewer, EnterAndTheWheelReachNeitherThePageNorTheDialog) {
  Container container;
  // Held by pointer because the window it watches exists only inside the modal loop: made in the
  // first step, dropped in the second before the dialog ends.
  std::unique_ptr<testing_support::MessageRecorder> recorder;
  RunModal(container, {
      [&] {
        HWND viewer = container.viewer.GetSafeHwnd();
        recorder.reset(new testing_support::MessageRecorder(viewer));
        ::PostMessageA(viewer, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        ::PostMessageA(viewer, WM_KEYUP, VK_RETURN, 0xC01C0001);
        ::PostMessageA(viewer, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
        ::PostMessageA(viewer, WM_KEYDOWN, 'A', 0x001E0001);
      },
      [&] {
        // This runs as a later step, once the posted messages have been through the loop. The 'A'
        // seen below shows that the recorder was working, so the missing messages were really held
        // back.
        EXPECT_FALSE(recorder->Saw(WM_KEYDOWN, VK_RETURN));
        EXPECT_FALSE(recorder->Saw(WM_KEYUP, VK_RETURN));
        EXPECT_FALSE(recorder->Saw(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA)));
        EXPECT_FALSE(recorder->Saw(WM_COMMAND, IDOK)) << "the dialog's keyboard interface never saw Enter";
        EXPECT_TRUE(recorder->Saw(WM_KEYDOWN, 'A')) << "other keys pass";
        EXPECT_TRUE(::IsWindow(container.GetSafeHwnd())) << "Enter did not end the container";
        recorder.reset();
        container.EndDialog(IDOK);
      },
  });
}

TEST_F(HtmlViewer, StartGameV2StoresTheTokenAndEntersTheGameEachTime) {
  // Launcher type 2 sends no report: the reports by type run in the
  // process tests, against a loopback analytics host.
  Container container;
  RunModal(container, {[&] {
    const PageSide page(container.viewer.GetBrowser());
    EXPECT_EQ(page.Call("StartGameV2", {Text("pt=web,,openid=SECRET-OPENID,sig=c2ln==")}), S_OK);
    EXPECT_EQ(theApp.AccessToken, "pt=web,,openid=SECRET-OPENID,sig=c2ln==");
    EXPECT_EQ(container.entered, 1);
    // The first token is still stored here, so the empty one must overwrite it and not be skipped.
    EXPECT_EQ(page.Call("StartGameV2", {Text("")}), S_OK);
    EXPECT_EQ(theApp.AccessToken, "");
    EXPECT_EQ(container.entered, 2) << "an empty result enters the game too";
    container.EndDialog(IDOK);
  }});
  const Strings lines = NewLogLines();
  // The first call logs five lines, the second two. The fields come out sorted by name (openid,
  // pt, sig), not in the order given (pt, openid, sig), and the gap between the two commas yields
  // no line. The empty token has a heading but no fields.
  const Strings expected = {"StartGameV2 AccessToken: ***", "Token Args: ***", "    openid = ***",
                            "    pt = ***",                  "    sig = ***",    "StartGameV2 AccessToken: ***",
                            "Token Args: ***"};
  Strings logged;
  for (const std::string& line : lines) {
    // The browser's own navigation is logged as well; it is dropped here so that the rest can be
    // compared line by line.
    if (line.rfind("OnBeforeNavigate", 0) != 0) logged.push_back(line);
  }
  EXPECT_EQ(logged, expected);
}

}  // namespace
