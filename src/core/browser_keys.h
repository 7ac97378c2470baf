// The login pages' filters on the browser's own behaviour: which keys the
// browser must not act on and where it may show its context menu. Decisions
// only; the key state is a parameter, so the table is tested without a keyboard.
#pragma once

namespace core {

// Virtual-key codes and the browser's context-menu ids, as the system numbers them.
enum BrowserKey : unsigned {
  kKeyLeft = 0x25,
  kKeyRight = 0x27,
  kKeyEscape = 0x1B,
  kKeyF5 = 0x74,
  kKeyAdd = 0x6B,
  kKeySubtract = 0x6D,
  kKeyOemPlus = 0xBB,
  kKeyOemMinus = 0xBD,
};
enum BrowserContextMenu : unsigned {
  kContextMenuControl = 2,     // an edit box
  kContextMenuTextSelect = 4,  // selected text
};

// True when the browser must not act on the key: on a key press F5 (reload)
// and Escape (stop); with Ctrl down L, N, O, P (open, new window, print) and
// the zoom keys; with Alt down Left and Right (history). keyDown: the message
// is a key press (WM_KEYDOWN).
bool IsBlockedBrowserKey(bool keyDown, unsigned key, bool ctrlDown, bool altDown);

// True when the browser shows its own context menu: over an edit box or a
// selection, so that copy and paste keep working; nowhere else.
bool ShowsBrowserContextMenu(unsigned menuId);

}  // namespace core
