/*
 * Checks two pure decisions about the embedded browser: which key messages are withheld from it
 * and over which kinds of element its context menu appears. Both tests walk a table and name the
 * row or id that fails.
 */
#include "core/browser_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(IsBlockedBrowserKey, TableInOrder) {
  enum Mod { kNone, kCtrl, kAlt, kCtrlAlt };
  // Releasing a key matters only for F5 and Escape, which are blocked on the press alone. The Ctrl
  // and Alt combinations are blocked on release as well, as the rows for Ctrl+N and Alt+Left show.
  const struct {
    const char* name;
    bool keyDown;
    unsigned key;
    Mod mod;
    bool blocked;
  } cases[] = {
      {"F5 pressed", true, 0x74, kNone, true},
      {"F5 released", false, 0x74, kNone, false},
      {"Escape pressed", true, 0x1B, kNone, true},
      {"Escape released", false, 0x1B, kNone, false},
      {"Ctrl+L", true, 'L', kCtrl, true},
      {"Ctrl+N", true, 'N', kCtrl, true},
      {"Ctrl+O", true, 'O', kCtrl, true},
      {"Ctrl+P", true, 'P', kCtrl, true},
      {"Ctrl+N released too", false, 'N', kCtrl, true},
      {"Ctrl+numpad plus", true, 0x6B, kCtrl, true},
      {"Ctrl+numpad minus", true, 0x6D, kCtrl, true},
      {"Ctrl+plus", true, 0xBB, kCtrl, true},
      {"Ctrl+minus", true, 0xBD, kCtrl, true},
      {"Ctrl+C copies", true, 'C', kCtrl, false},
      {"Ctrl+V pastes", true, 'V', kCtrl, false},
      {"Ctrl+A selects", true, 'A', kCtrl, false},
      {"N without Ctrl types", true, 'N', kNone, false},
      {"plus without Ctrl types", true, 0xBB, kNone, false},
      {"Alt+Left", true, 0x25, kAlt, true},
      {"Alt+Right", true, 0x27, kAlt, true},
      {"Alt+Left released", false, 0x25, kAlt, true},
      {"Left without Alt", true, 0x25, kNone, false},
      {"Ctrl+Left moves by words", true, 0x25, kCtrl, false},
      {"Alt+Up", true, 0x26, kAlt, false},
      {"Ctrl+Alt+P", true, 'P', kCtrlAlt, true},
      {"Tab", true, 0x09, kNone, false},
      {"Enter", true, 0x0D, kNone, false},
  };
  for (const auto& c : cases) {
    // kCtrlAlt sets both flags, so Ctrl+Alt+P is still caught as a Ctrl combination.
    const bool ctrl = c.mod == kCtrl || c.mod == kCtrlAlt;
    const bool alt = c.mod == kAlt || c.mod == kCtrlAlt;
    EXPECT_EQ(core::IsBlockedBrowserKey(c.keyDown, c.key, ctrl, alt), c.blocked) << c.name;
  }
}

TEST(ShowsBrowserContextMenu, OnlyOverEditBoxesAndSelections) {
  // The browser's ids: 0 default, 1 image, 2 control, 3 table, 4 text
  // selection, 5 anchor, 6 unknown, 9 vertical scroll bar, 10 horizontal.
  const bool expected[] = {false, false, true, false, true, false, false, false, false, false, false};
  // The index is the id itself, so the order of the entries matters. sizeof counts bytes, which
  // equals the number of entries while bool takes one byte. Ids 7 and 8 have no name above and are
  // expected to show no menu.
  for (unsigned id = 0; id < sizeof expected; ++id)
    EXPECT_EQ(core::ShowsBrowserContextMenu(id), expected[id]) << id;
}

}  // namespace
