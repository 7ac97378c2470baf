// The release keys built into the launcher (MORVANE_RELEASE_KEYS): what a
// release manifest, a file of VERIFY_SIGNATURE and a movie fetched over the
// network must be signed with.
#pragma once

#include <vector>

#include "core/release_signature.h"

// Read once; first called on the UI thread, before a job thread can race
// for it. CMake has checked the keys' form.
const std::vector<core::ReleaseKey>& TrustedReleaseKeys();

// True when the build lets a movie from the network run unsigned
// (MORVANE_UNSIGNED_MOVIE): a publisher's choice against the default.
bool UnsignedMoviesAllowed();
