// Owners for the GDI and menu handles of the player, on the project's one
// move-only handle template.
#pragma once

#include <windows.h>

#include "winlib/handle.h"

namespace player {

struct GdiObjectTraits {
  using Type = HGDIOBJ;
  static Type Invalid() { return nullptr; }
  static void Close(Type object) { ::DeleteObject(object); }
};
using UniqueGdiObject = winlib::UniqueAny<GdiObjectTraits>;

// A DC made with CreateCompatibleDC.
struct MemoryDcTraits {
  using Type = HDC;
  static Type Invalid() { return nullptr; }
  static void Close(Type dc) { ::DeleteDC(dc); }
};
using UniqueMemoryDc = winlib::UniqueAny<MemoryDcTraits>;

struct MenuTraits {
  using Type = HMENU;
  static Type Invalid() { return nullptr; }
  static void Close(Type menu) { ::DestroyMenu(menu); }
};
using UniqueMenu = winlib::UniqueAny<MenuTraits>;

// An object selected into a DC; the previous one goes back when this ends.
class DcSelection {
 public:
  DcSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~DcSelection() { ::SelectObject(dc_, previous_); }
  DcSelection(const DcSelection&) = delete;
  DcSelection& operator=(const DcSelection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace player
