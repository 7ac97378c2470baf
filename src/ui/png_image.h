// PNG pictures from the program's resources (type "PNG"), as GDI+ images.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <memory>

// The image of PNG resource `id` of `module` (the program's own when null).
// Never null: a missing or broken resource gives an image whose status is
// an error, whose size reads 0 x 0 and which draws nothing. GDI+ must be
// started.
std::unique_ptr<Gdiplus::Image> ImageFromPngResource(HMODULE module, UINT id);
