// The addresses the player window loads its first movie from. The suffixes
// only defeat caches between the launcher and the movie's server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// swfUrl with "kvrnd=" and the launch tick as one more query value: joined by
// "&" when swfUrl already has a query, by "?" otherwise.
std::string FirstMovieUrl(std::string_view swfUrl, std::string_view launchTick);

// The URL as it is loaded: unchanged for a "file:" URL (in any letter case,
// after white space) and for launcher type 3; otherwise trimmed, with "?" and
// the seconds since 1970 appended.
std::string CacheDefeatingUrl(std::string_view url, int launcherType, int64_t nowSeconds);

}  // namespace core
