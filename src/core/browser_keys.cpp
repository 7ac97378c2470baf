/*
 * Answers two yes-or-no questions about browser input from the arguments alone, keeping no state.
 */
#include "core/browser_keys.h"

namespace core {

bool IsBlockedBrowserKey(bool keyDown, unsigned key, bool ctrlDown, bool altDown) {
  if (keyDown && (key == kKeyF5 || key == kKeyEscape)) return true;
  if (ctrlDown) {
    switch (key) {
      case 'L':
      case 'N':
      case 'O':
      case 'P':
      case kKeyAdd:
      case kKeySubtract:
      case kKeyOemPlus:
      case kKeyOemMinus:
        return true;
      default:
        break;
    }
  }
  // Also reached with Ctrl down when the switch finds no match, so Ctrl+Alt+Left is still blocked.
  return altDown && (key == kKeyLeft || key == kKeyRight);
}

bool ShowsBrowserContextMenu(unsigned menuId) {
  return menuId == kContextMenuControl || menuId == kContextMenuTextSelect;
}

}  // namespace core
