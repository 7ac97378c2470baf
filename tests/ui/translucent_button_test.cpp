// The image button on the launcher's template and artwork: which image each
// sequence of mouse, enable and style changes shows in the composition, how
// many compositions it asks for, and which clicks reach the dialog. The
// normal pictures of the round buttons are less opaque than their brighter
// hover pictures, so a pixel's alpha tells them apart.
#include "ui_fixture.h"

#include <string>

#include "res/resource.h"
#include "ui/translucent_button.h"

namespace {

using testing_support::ComposingDialog;
using Translucent = testing_support::TranslucentTest;

// The window's corner in the composition's coordinates. ShownAlpha reads (26, 43), 6 pixels right
// of and 23 below this corner.
constexpr POINT kPlace{20, 20};  // in the artwork's transparent margin
// 216 and 240 of 255. The two values have to differ, because the alpha at that one point is the
// only evidence of which picture was drawn.
constexpr DWORD kNormalAlpha = 0xD8;
constexpr DWORD kHoverAlpha = 0xF0;

// Puts the button under test on the template's IDC_MINIMISE control and counts the clicks it
// reports. The images and the button type are fixed at construction, so each sequence needs a
// dialog of its own and starts from a fresh button.
class ButtonDialog : public ComposingDialog {
 public:
  explicit ButtonDialog(ImageIds ids, LONG_PTR buttonType = BS_PUSHBUTTON)
      : ComposingDialog(IDD_LAUNCHER, IDB_LAUNCHER_BACKGROUND), ids_(ids), buttonType_(buttonType) {}
  CTranslucentButton button;
  bool assigned = false;
  int clicks = 0;

  // The alpha of the shown picture, inside its circle beside the sign.
  DWORD ShownAlpha() const { return Pixel(kPlace.x + 6, kPlace.y + 23) >> 24; }

 protected:
  std::unique_ptr<CStandardDialog> MakeCompanion() override { return nullptr; }
  // PrepareWidgets takes the button's window handle from this subclassing, so it has to come
  // first.
  void DoDataExchange() override { button.SubclassDlgItem(IDC_MINIMISE, m_hWnd); }
  void PrepareWidgets() override {
    // The low byte of the style includes the button type. It is replaced as a whole and the higher
    // bits, such as WS_CHILD and WS_VISIBLE, are kept.
    HWND window = button.GetSafeHwnd();
    ::SetWindowLongPtrA(window, GWL_STYLE, (::GetWindowLongPtrA(window, GWL_STYLE) & ~0xFF) | buttonType_);
    // Kept in a field so that the test body can check it later. The move further down passes
    // SWP_NOSIZE, so the 47 by 47 pixels the test expects are not set by this class.
    assigned = button.AssignImages(ids_);
    button.listener = this;
    widgets.push_back(&button);
    ::SetWindowPos(window, nullptr, kPlace.x, kPlace.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A click arrives as WM_COMMAND with the control's ID in the low word and the notification code
  // in the high word. It is only counted here and still goes on to the base class.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_MINIMISE && HIWORD(wParam) == BN_CLICKED) ++clicks;
    return ComposingDialog::WindowProc(message, wParam, lParam);
  }

 private:
  const ImageIds ids_;
  const LONG_PTR buttonType_;
};

enum class Act { Hover, Leave, Press, ReleaseInside, ReleaseOutside, Disable, Enable };

// Sends the messages straight to the button, so no real pointer is needed. SendMessage and
// EnableWindow return after the window has handled the change, which lets the caller read the
// counter and the pixels at once.
void Do(HWND button, Act act) {
  switch (act) {
    case Act::Hover: ::SendMessageA(button, WM_MOUSEHOVER, 0, MAKELPARAM(10, 10)); break;
    case Act::Leave: ::SendMessageA(button, WM_MOUSELEAVE, 0, 0); break;
    case Act::Press: ::SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10)); break;
    case Act::ReleaseInside: ::SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(10, 10)); break;
    // Client coordinates (200, 200) lie outside a button of 47 by 47 pixels, while (10, 10) in the
    // other cases lies inside.
    case Act::ReleaseOutside: ::SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(200, 200)); break;
    case Act::Disable: ::EnableWindow(button, FALSE); break;
    case Act::Enable: ::EnableWindow(button, TRUE); break;
  }
}

struct Step {
  Act act;
  int compositions;  // asked for by this step
  DWORD alpha;       // of the picture shown afterwards
};

// The steps run in order on one button, so each starts from the state the earlier ones left. The
// clicks are the total after the last step.
struct Sequence {
  const char* name;
  ImageIds ids;
  LONG_PTR buttonType;
  std::vector<Step> steps;
  int clicks;
};

TEST_F(Translucent, ButtonsShowTheirStatesImageAndComposeOnlyOnARealChange) {
  // A zero leaves a slot empty, and the button then shows its normal image in that state. With the
  // other four empty, no change of state changes the image, hence the zeros in its sequence.
  constexpr ImageIds kOnlyNormal{IDB_MINIMISE, 0, 0, 0, 0};
  // Normal, disabled, pressed and checked name the same picture, hover another.
  constexpr ImageIds kLauncherStyle{IDB_MINIMISE, IDB_MINIMISE, IDB_MINIMISE_HOVER, IDB_MINIMISE, IDB_MINIMISE};
  // Hover and pressed are empty here, so the bright alpha can only mean checked. In the check box
  // sequence the first click checks the button, but hover still shows the normal image until Leave
  // reveals the bright one. The second click unchecks it, so the last Leave changes nothing.
  constexpr ImageIds kBrightChecked{IDB_MINIMISE, 0, 0, 0, IDB_MINIMISE_HOVER};
  // Compositions follow the image slot, not the pixels. Under kLauncherStyle a release outside
  // goes from the pressed slot to the normal one and costs one composition although both name the
  // same picture; the Leave after it finds the normal image already shown and costs none.
  const std::vector<Sequence> sequences = {
      {"only a normal image never asks",
       kOnlyNormal,
       BS_PUSHBUTTON,
       {{Act::Hover, 0, kNormalAlpha},
        {Act::Press, 0, kNormalAlpha},
        {Act::ReleaseInside, 0, kNormalAlpha},
        {Act::Leave, 0, kNormalAlpha},
        {Act::Disable, 0, kNormalAlpha},
        {Act::Enable, 0, kNormalAlpha}},
       1},
      {"enter, press, release, leave",
       kLauncherStyle,
       BS_PUSHBUTTON,
       {{Act::Hover, 1, kHoverAlpha},
        {Act::Press, 1, kNormalAlpha},  // the pressed slot: the same picture, another image
        {Act::ReleaseInside, 1, kHoverAlpha},
        {Act::Leave, 1, kNormalAlpha}},
       1},
      {"pressed inside, released outside",
       kLauncherStyle,
       BS_PUSHBUTTON,
       {{Act::Hover, 1, kHoverAlpha},
        {Act::Press, 1, kNormalAlpha},
        {Act::ReleaseOutside, 1, kNormalAlpha},
        {Act::Leave, 0, kNormalAlpha}},
       0},
      {"disabled without a disabled image",
       kBrightChecked,
       BS_PUSHBUTTON,
       {{Act::Disable, 0, kNormalAlpha}, {Act::Enable, 0, kNormalAlpha}},
       0},
      {"a push button is never checked",
       kBrightChecked,
       BS_PUSHBUTTON,
       {{Act::Hover, 0, kNormalAlpha},
        {Act::Press, 0, kNormalAlpha},
        {Act::ReleaseInside, 0, kNormalAlpha},
        {Act::Leave, 0, kNormalAlpha}},
       1},
      {"a check box toggles on each click inside",
       kBrightChecked,
       BS_AUTOCHECKBOX,
       {{Act::Hover, 0, kNormalAlpha},
        {Act::Press, 0, kNormalAlpha},
        {Act::ReleaseInside, 0, kNormalAlpha},
        {Act::Leave, 1, kHoverAlpha},  // checked
        {Act::Hover, 1, kNormalAlpha},  // hover (its slot empty) wins over checked
        {Act::Press, 0, kNormalAlpha},
        {Act::ReleaseInside, 0, kNormalAlpha},
        {Act::Leave, 0, kNormalAlpha}},
       2},
  };
  for (const Sequence& sequence : sequences) {
    ButtonDialog dialog(sequence.ids, sequence.buttonType);
    RunModal(dialog, {[&] {
               EXPECT_TRUE(dialog.assigned) << sequence.name;
               RECT size{};
               ::GetWindowRect(dialog.button.GetSafeHwnd(), &size);
               EXPECT_EQ(size.right - size.left, 47) << "sized to its normal image";
               EXPECT_EQ(size.bottom - size.top, 47);
               EXPECT_EQ(dialog.ShownAlpha(), kNormalAlpha) << sequence.name;
               for (size_t i = 0; i < sequence.steps.size(); ++i) {
                 const Step& step = sequence.steps[i];
                 const std::string where = std::string(sequence.name) + ", step " + std::to_string(i);
                 // The counter runs on through the whole dialog, so a step is measured against the
                 // count just before it.
                 const int before = dialog.compositions;
                 Do(dialog.button.GetSafeHwnd(), step.act);
                 EXPECT_EQ(dialog.compositions - before, step.compositions) << where;
                 EXPECT_EQ(dialog.ShownAlpha(), step.alpha) << where;
               }
               dialog.EndDialog(IDOK);
             }});
    // Read after the modal run: the dialog object outlives its window.
    EXPECT_EQ(dialog.clicks, sequence.clicks) << sequence.name;
  }
}

// The hover slot, third in the list, is filled here, yet without a normal image the assignment as
// a whole has to fail and hovering must not bring up the picture.
TEST_F(Translucent, AButtonWithoutANormalImageHasNoneAndDrawsNothing) {
  ButtonDialog dialog(ImageIds{0, IDB_MINIMISE, IDB_MINIMISE_HOVER, 0, 0});
  RunModal(dialog, {[&] {
             EXPECT_FALSE(dialog.assigned);
             // The button stands where the artwork is transparent, so an alpha of 0 means that
             // nothing was drawn over it.
             EXPECT_EQ(dialog.ShownAlpha(), 0u);
             Do(dialog.button.GetSafeHwnd(), Act::Hover);
             EXPECT_EQ(dialog.ShownAlpha(), 0u);
             dialog.EndDialog(IDOK);
           }});
}

}  // namespace
