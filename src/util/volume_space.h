// The free space of the volume that holds a path, for the caller (the
// system's quota for the user included), as a 64-bit count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The path may name a file or folder that does not exist yet: its nearest
// existing parent folder decides the volume. Nothing when no part of the
// path exists or the system cannot say.
std::optional<uint64_t> FreeSpaceOfVolume(const std::string& path);
