// The launcher dialog in process: its artwork with the buttons and plates in
// their places, Enter and Escape swallowed, the exit question (found and
// answered from the dialog's loop while the box runs modally), and the
// page's StartGameV2 swapping the plates and ending the dialog with OK.
#include "ui_fixture.h"

#include <string>

#include "app/launcher_app.h"
#include "res/resource.h"
#include "ui/launcher_dialog.h"

namespace {

using testing_support::PageSide;
using testing_support::Text;
using Translucent = testing_support::TranslucentTest;

class LauncherDialog : public testing_support::Composing<CDialogTransparentV2> {
 public:
  CTransparentContainerV2& Container() { return *static_cast<CTransparentContainerV2*>(Companion()); }
  // The plates' pictures over the dark content area: a strong red (entering)
  // or blue (loading) at their left edge.
  bool ShowsEnteringPlate() const { return ((Pixel(668 + 5, 479 + 25) >> 16) & 0xFF) > 0x60; }
  bool ShowsLoadingPlate() const { return (Pixel(1003 + 5, 694 + 22) & 0xFF) > 0x60; }
};

// The ANSI text of a wide one, as the system's ANSI calls see it.
std::string Ansi(const wchar_t* text) {
  char bytes[512] = {};
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  return bytes;
}

struct QuestionSearch {
  HWND skip[2];
  HWND found;
};

BOOL CALLBACK FindOtherDialog(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<QuestionSearch*>(param);
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  if (std::string(className) != "#32770" || window == search->skip[0] || window == search->skip[1]) return TRUE;
  search->found = window;
  return FALSE;
}

// The message box of this thread: its dialog other than the launcher dialog's windows.
HWND FindQuestion(LauncherDialog& dialog) {
  QuestionSearch search{{dialog.GetSafeHwnd(), dialog.Container().GetSafeHwnd()}, nullptr};
  ::EnumThreadWindows(::GetCurrentThreadId(), FindOtherDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string TextOf(HWND window) {
  char text[512] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

TEST_F(Translucent, TheLauncherDialogShowsItsButtonsAndTheLoadingPlate) {
  LauncherDialog dialog;
  RunModal(dialog, {[&] {
             EXPECT_EQ(TextOf(dialog.GetSafeHwnd()), testing_support::kLoginCaption);
             const struct {
               const char* name;
               CTranslucentButton& button;
               RECT place;  // left, top, right, bottom
               bool visible;
             } buttons[] = {
                 {"clear cache", dialog.clearCacheButton, {1003, 165, 1089, 190}, true},
                 {"minimise", dialog.minimiseButton, {1118, 163, 1164, 210}, true},
                 {"close", dialog.closeButton, {1182, 175, 1227, 221}, true},
                 {"loading", dialog.loadingPlate, {1003, 694, 1140, 739}, true},
                 {"entering", dialog.enteringPlate, {668, 479, 925, 530}, false},
             };
             for (const auto& b : buttons) {
               RECT placed{};
               ::GetWindowRect(b.button.GetSafeHwnd(), &placed);
               ::MapWindowPoints(nullptr, dialog.GetSafeHwnd(), reinterpret_cast<POINT*>(&placed), 2);
               EXPECT_TRUE(::EqualRect(&placed, &b.place)) << b.name;
               EXPECT_EQ(b.button.IsWidgetVisible(), b.visible) << b.name;
             }
             EXPECT_TRUE(dialog.ShowsLoadingPlate());
             EXPECT_FALSE(dialog.ShowsEnteringPlate());
             // Kept for people to look at: build/x86_64/artefacts.
             const std::string artefacts = testing_support::TestBinDir() + "\\..\\artefacts";
             ::CreateDirectoryA(artefacts.c_str(), nullptr);
             EXPECT_TRUE(testing_support::SaveOverDesktop(dialog.ComposedPixels(), dialog.composedSize,
                                                          artefacts + "\\launcher-dialog.png"));
             HWND viewer = dialog.Container().htmlViewer.GetSafeHwnd();
             RECT area{};
             ::GetWindowRect(viewer, &area);
             ::MapWindowPoints(nullptr, dialog.Container().GetSafeHwnd(), reinterpret_cast<POINT*>(&area), 2);
             const RECT content{208, 228, 1168, 773};
             EXPECT_TRUE(::EqualRect(&area, &content)) << "the viewer in the content area";

             const DWORD plate = dialog.Pixel(1003 + 5, 694 + 22);
             ::SendMessageA(dialog.loadingPlate.GetSafeHwnd(), WM_MOUSEHOVER, 0, 0);
             EXPECT_EQ(dialog.Pixel(1003 + 5, 694 + 22), plate) << "a plate never changes its picture";
             const DWORD close = dialog.Pixel(1182 + 4, 175 + 23);
             const int before = dialog.compositions;
             ::SendMessageA(dialog.closeButton.GetSafeHwnd(), WM_MOUSEHOVER, 0, 0);
             EXPECT_EQ(dialog.compositions, before + 1);
             EXPECT_GT(dialog.Pixel(1182 + 4, 175 + 23) & 0xFF, close & 0xFF) << "the close button brightens";
             dialog.EndDialog(IDOK);
           }});
}

TEST_F(Translucent, EnterAndEscapeDoNothingAndClosingAsksTheQuestion) {
  const std::string caption = Ansi(L"\u3000真的要退出《Morvane》吗？");
  const std::string text = Ansi(L"\r\n\u3000亲，你真的忍心离我而去啊！\r\n\r\n\u3000~~~么么哒，不走嘛~~~~\r\n");
  LauncherDialog dialog;
  HWND question = nullptr;
  const INT_PTR result = RunModal(
      dialog, {[&] {
                 // On the artwork and on its companion (where Enter would end
                 // the dialog with OK without a login).
                 for (HWND window : {dialog.GetSafeHwnd(), dialog.Container().GetSafeHwnd()}) {
                   for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
                     ::PostMessageA(window, WM_KEYDOWN, key, 1);
                     ::PostMessageA(window, WM_KEYUP, key, 0xC0000001);
                   }
                 }
               },
               [&] {
                 EXPECT_EQ(FindQuestion(dialog), nullptr) << "neither Enter nor Escape asks or ends";
                 EXPECT_TRUE(::IsWindowVisible(dialog.Container().GetSafeHwnd())) << "the page stays";
                 ::PostMessageA(dialog.GetSafeHwnd(), WM_CLOSE, 0, 0);
               },
               [&] {
                 // Runs on the question's own loop.
                 question = FindQuestion(dialog);
                 ASSERT_NE(question, nullptr);
                 EXPECT_EQ(TextOf(question), caption);
                 EXPECT_EQ(TextOf(::GetDlgItem(question, 0xFFFF)), text);
                 EXPECT_EQ(::GetWindow(question, GW_OWNER), dialog.GetSafeHwnd());
                 // Cancel is the default button. (Wine does not show MB_TOPMOST in the style.)
                 EXPECT_EQ(::GetWindowLongPtrA(::GetDlgItem(question, IDCANCEL), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
                 ::PostMessageA(question, WM_COMMAND, IDCANCEL, 0);
               },
               [&] {
                 EXPECT_FALSE(::IsWindow(question)) << "Cancel leaves the dialog running";
                 ::SendMessageA(dialog.closeButton.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                 ::PostMessageA(dialog.closeButton.GetSafeHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
               },
               [&] {
                 question = FindQuestion(dialog);
                 ASSERT_NE(question, nullptr) << "the close button asks";
                 ::PostMessageA(question, WM_COMMAND, IDOK, 0);
               }});
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Translucent, StartGameV2SwapsThePlatesAndEndsTheDialogWithOk) {
  LauncherDialog dialog;
  const INT_PTR result = RunModal(dialog, {[&] {
    const PageSide page(dialog.Container().htmlViewer.GetBrowser());
    EXPECT_EQ(page.Call("StartGameV2", {Text("openid=SECRET")}), S_OK);
  }});
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(theApp.AccessToken, "openid=SECRET");
  EXPECT_TRUE(dialog.ShowsEnteringPlate()) << "in the last composition";
  EXPECT_FALSE(dialog.ShowsLoadingPlate());
}

}  // namespace
