// The user's proxy settings as WinHTTP reports them: the per-user settings
// (those of the system's internet options) and the machine's default.
#pragma once

#include "core/proxy_choice.h"

// Empty texts where the system has none or cannot say.
core::SystemProxyTexts ReadSystemProxy();
