#pragma once

#include <cstdint>
#include <string>

// The launch identifier: decimal milliseconds since 1970-01-01 00:00 UTC,
// from a Windows file time (100 ns units since 1601-01-01 UTC).
std::string LaunchTickFromFileTime(uint64_t fileTime);
