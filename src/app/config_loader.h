#pragma once

#include "core/config.h"

// Fills a fresh record: the string-table defaults, then config.txt beside the
// executable, then the clamps; logs the result. Never fails.
void LoadConfig(CConfig& config);
