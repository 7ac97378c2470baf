// The translucent dialog and its widgets: the composition read back, the
// compositions counted across show, hide and enable changes, the companion
// over the client area, and the companion's OK and Cancel reaching the dialog.
#include "ui_fixture.h"

#include "res/resource.h"

namespace {

using testing_support::ClientOnScreen;
using testing_support::ComposingDialog;
using Translucent = testing_support::TranslucentTest;

// Fully opaque, so the premultiplied pixel equals the plain colour and can be compared exactly.
constexpr DWORD kRed = 0xFFFF0000;
// 40 pixels wide and 30 high. Right and bottom are exclusive: (59, 49) is the last pixel inside
// and (60, 50) is already outside.
constexpr RECT kWidgetPlace{20, 20, 60, 50};  // in the artwork's transparent margin

// A widget that draws an opaque red rectangle over its window and counts its
// RefreshLook calls.
class RedWidget : public CTranslucentWnd {
 public:
  RedWidget() : CTranslucentWnd(0) {}
  int refreshes = 0;

  // The graphics object spans the whole composition, not just this widget, so the window's screen
  // rectangle is first mapped to the parent's client area. At kWidgetPlace that gives left 20, top
  // 20, width 40 and height 30. The enabled state plays no part in what is drawn.
  void DrawWidget(Gdiplus::Graphics& graphics) override {
    RECT place{};
    ::GetWindowRect(m_hWnd, &place);
    ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&place), 2);
    Gdiplus::SolidBrush red(Gdiplus::Color(255, 255, 0, 0));
    // The casts pick the INT overload; plain LONG values would be ambiguous between INT and REAL.
    graphics.FillRectangle(&red, static_cast<INT>(place.left), static_cast<INT>(place.top),
                           static_cast<INT>(place.right - place.left), static_cast<INT>(place.bottom - place.top));
  }
  // Counts the call and then passes it on, so the toolkit's own reaction, including any
  // composition, stays part of what is tested.
  void RefreshLook() override {
    ++refreshes;
    CTranslucentWnd::RefreshLook();
  }
};

// Pure green is passed as the colour key. The companion test expects the resulting window to carry
// WS_EX_LAYERED.
class KeyedCompanion : public CStandardDialog {
 public:
  KeyedCompanion() : CStandardDialog(IDD_LAUNCHER_CONTAINER, RGB(0, 255, 0)) {}
};

// The launcher's template and artwork, one widget on control 1004, a
// companion, and the OK and Cancel it receives.
class WidgetDialog : public ComposingDialog {
 public:
  WidgetDialog() : ComposingDialog(IDD_LAUNCHER, IDB_LAUNCHER_BACKGROUND) {}
  RedWidget widget;
  std::vector<WORD> commands;

 protected:
  std::unique_ptr<CStandardDialog> MakeCompanion() override { return std::make_unique<KeyedCompanion>(); }
  void DoDataExchange() override { widget.SubclassDlgItem(IDC_CLEAR_CACHE, m_hWnd); }
  // Size and position are set here rather than taken from the template, so the pixel checks can
  // rely on kWidgetPlace.
  void PrepareWidgets() override {
    widget.listener = this;
    widgets.push_back(&widget);
    ::SetWindowPos(widget.GetSafeHwnd(), nullptr, kWidgetPlace.left, kWidgetPlace.top,
                   kWidgetPlace.right - kWidgetPlace.left, kWidgetPlace.bottom - kWidgetPlace.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Recorded before the base class handles it, which ends the dialog with the same ID. OnCancel
  // follows the same order.
  void OnOK() override {
    commands.push_back(IDOK);
    ComposingDialog::OnOK();
  }
  void OnCancel() override {
    commands.push_back(IDCANCEL);
    ComposingDialog::OnCancel();
  }
};

TEST_F(Translucent, ComposesTheArtworkWithItsWidgetsCentredInTheWorkArea) {
  WidgetDialog dialog;
  RunModal(dialog, {[&] {
             HWND window = dialog.GetSafeHwnd();
             EXPECT_EQ(dialog.compositions, 1);
             // The size is asserted because the pixel positions below only mean something in a
             // composition of exactly this size.
             ASSERT_EQ(dialog.composedSize.cx, 1280);
             ASSERT_EQ(dialog.composedSize.cy, 829);
             EXPECT_EQ(dialog.Pixel(5, 5) >> 24, 0u) << "the artwork's corner is see-through";
             EXPECT_EQ(dialog.Pixel(1270, 40) >> 24, 0u);
             EXPECT_EQ(dialog.Pixel(700, 500), 0xFF0D1424u) << "the content area is opaque";
             EXPECT_EQ(dialog.Pixel(kWidgetPlace.left, kWidgetPlace.top), kRed) << "the widget drawn over it";
             EXPECT_EQ(dialog.Pixel(kWidgetPlace.right - 1, kWidgetPlace.bottom - 1), kRed);
             // The first pixel past the exclusive corner: the widget has not spilled into the
             // transparent margin.
             EXPECT_EQ(dialog.Pixel(kWidgetPlace.right, kWidgetPlace.bottom) >> 24, 0u);

             EXPECT_TRUE(::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYERED);
             const LONG_PTR style = ::GetWindowLongPtrA(window, GWL_STYLE);
             // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is
             // compared; a border alone would not count as a caption.
             EXPECT_FALSE((style & WS_CAPTION) == WS_CAPTION);
             EXPECT_TRUE(style & WS_POPUP);
             // Centred as the captioned window it was created as, then sized to the artwork.
             RECT frame{0, 0, 1280, 829};
             ::AdjustWindowRect(&frame, WS_CAPTION, FALSE);
             RECT work{};
             ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
             RECT placed{};
             ::GetWindowRect(window, &placed);
             // Half the space left beside the captioned frame. For instance, a work area of 1920
             // by 1080 at the origin and a frame of 1286 by 855 would give (317, 112). Centring
             // the bare 1280 by 829 artwork would give a different corner.
             EXPECT_EQ(placed.left, work.left + (work.right - work.left - (frame.right - frame.left)) / 2);
             EXPECT_EQ(placed.top, work.top + (work.bottom - work.top - (frame.bottom - frame.top)) / 2);
             EXPECT_EQ(placed.right - placed.left, 1280);
             EXPECT_EQ(placed.bottom - placed.top, 829);
             dialog.EndDialog(IDOK);
           }});
}

TEST_F(Translucent, ComposesOnlyWhenAWidgetsVisibilityOrEnableStateChanges) {
  WidgetDialog dialog;
  // Both numbers are running totals, unlike the per-step counts in the button's test, so inserting
  // a step shifts the totals of those after it.
  struct Step {
    const char* what;
    std::function<void(RedWidget&)> act;
    int compositions;  // after the step, in all
    int refreshes;
    bool red;          // the widget in the composition
  };
  // The first showing counts as 1. Hide makes it 2, show 3, disable 4 and enable 5, while the
  // repeated hide and disable add nothing. Only the two changes of the enabled state call
  // RefreshLook.
  const std::vector<Step> steps = {
      {"hide", [](RedWidget& w) { w.ShowWidget(SW_HIDE); }, 2, 0, false},
      {"hide again", [](RedWidget& w) { w.ShowWidget(SW_HIDE); }, 2, 0, false},
      {"show", [](RedWidget& w) { w.ShowWidget(SW_SHOWNA); }, 3, 0, true},
      {"disable", [](RedWidget& w) { ::EnableWindow(w.GetSafeHwnd(), FALSE); }, 4, 1, true},
      {"disable again", [](RedWidget& w) { ::EnableWindow(w.GetSafeHwnd(), FALSE); }, 4, 1, true},
      {"enable", [](RedWidget& w) { ::EnableWindow(w.GetSafeHwnd(), TRUE); }, 5, 2, true},
  };
  RunModal(dialog, {[&] {
             EXPECT_EQ(dialog.compositions, 1);
             for (const Step& step : steps) {
               step.act(dialog.widget);
               EXPECT_EQ(dialog.compositions, step.compositions) << step.what;
               EXPECT_EQ(dialog.widget.refreshes, step.refreshes) << step.what;
               // The widget draws the same red when disabled, so for the enable steps the counters
               // alone tell whether anything happened.
               EXPECT_EQ(dialog.Pixel(kWidgetPlace.left, kWidgetPlace.top) == kRed, step.red) << step.what;
             }
             dialog.EndDialog(IDOK);
           }});
}

TEST_F(Translucent, TheCompanionCoversTheClientAreaWhereverTheDialogGoes) {
  WidgetDialog dialog;
  RunModal(dialog, {[&] {
             ASSERT_NE(dialog.Companion(), nullptr);
             HWND companion = dialog.Companion()->GetSafeHwnd();
             EXPECT_TRUE(::IsWindowVisible(companion));
             // The companion is an owned top-level window, not a child, so it has screen
             // coordinates of its own and has to be moved along with the dialog.
             EXPECT_EQ(::GetWindow(companion, GW_OWNER), dialog.GetSafeHwnd());
             EXPECT_TRUE(::GetWindowLongPtrA(companion, GWL_EXSTYLE) & WS_EX_LAYERED) << "colour-keyed";
             RECT client = ClientOnScreen(dialog.GetSafeHwnd());
             RECT covered{};
             ::GetWindowRect(companion, &covered);
             EXPECT_TRUE(::EqualRect(&client, &covered));

             ::SetWindowPos(dialog.GetSafeHwnd(), nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
             // SetWindowPos has sent its messages by the time it returns, so the companion must
             // already have followed. The dialog has no frame, which is why its client area starts
             // at exactly the 37 given for the window.
             client = ClientOnScreen(dialog.GetSafeHwnd());
             ::GetWindowRect(companion, &covered);
             EXPECT_EQ(client.left, 37);
             EXPECT_TRUE(::EqualRect(&client, &covered));

             ::SetWindowPos(dialog.GetSafeHwnd(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
             // Only the size changed this time, so this catches a companion that follows moves but
             // not resizing.
             client = ClientOnScreen(dialog.GetSafeHwnd());
             ::GetWindowRect(companion, &covered);
             EXPECT_TRUE(::EqualRect(&client, &covered));
             dialog.EndDialog(IDOK);
           }});
}

// The step does not end the dialog itself: RunModal returns because the key does, and its result
// has to be the matching ID.
TEST_F(Translucent, EnterAndEscapeInTheCompanionReachTheDialogFirst) {
  for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    const INT_PTR expected = key == VK_RETURN ? IDOK : IDCANCEL;
    WidgetDialog dialog;
    const INT_PTR result = RunModal(dialog, {[&] {
      // The key is posted, not sent, so that it passes through the message loop, where dialog
      // handling turns Enter into IDOK and Escape into IDCANCEL. A sent message would bypass that
      // loop.
      HWND companion = dialog.Companion()->GetSafeHwnd();
      ::PostMessageA(companion, WM_KEYDOWN, key, 1);
    }});
    EXPECT_EQ(result, expected) << key;
    // Comparing with a one-element list also proves that the command arrived exactly once.
    EXPECT_EQ(dialog.commands, std::vector<WORD>{static_cast<WORD>(expected)}) << key;
  }
}

}  // namespace
