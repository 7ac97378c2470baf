// The release keys this build trusts (MORVANE_RELEASE_KEYS), parsed once.
#pragma once

#include <vector>

#include "core/release_signature.h"

const std::vector<core::ReleaseKey>& TrustedReleaseKeys();
