// The installed player's version as its registration states it, and the
// kit's ordering of versions.
#pragma once

#include <string_view>

#include "core/flash_version.h"

namespace core {

// "a.b.c.d": exactly four decimal numbers of 0 to 65535 joined by dots, with
// no signs, spaces or other characters. False (version untouched) otherwise.
bool ParseFlashVersionText(std::string_view text, FlashVersion* version);

// 0 when equal; otherwise -1 or 1 by a, then b, c and d.
int CompareFlashVersions(const FlashVersion& first, const FlashVersion& second);

}  // namespace core
