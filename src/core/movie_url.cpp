/*
 * Builds cache-defeating movie addresses by pure string work: the changing part, a launch tick or
 * a time in seconds, comes from the caller, so equal arguments give equal URLs.
 */
#include "core/movie_url.h"

#include <cctype>

#include "core/text.h"

namespace core {

std::string FirstMovieUrl(std::string_view swfUrl, std::string_view launchTick) {
  std::string url(swfUrl);
  url += swfUrl.find('?') == std::string_view::npos ? "?" : "&";
  url += "kvrnd=";
  url += launchTick;
  return url;
}

std::string CacheDefeatingUrl(std::string_view url, int launcherType, int64_t nowSeconds) {
  const std::string_view trimmed = Trim(url);
  constexpr std::string_view kFileScheme = "file:";
  // A text shorter than the scheme clears the flag here, which keeps the loop from indexing past
  // its end.
  bool isFile = trimmed.size() >= kFileScheme.size();
  for (size_t i = 0; isFile && i < kFileScheme.size(); ++i)
    isFile = std::tolower(static_cast<unsigned char>(trimmed[i])) == kFileScheme[i];
  if (isFile || launcherType == 3) return std::string(url);
  return std::string(trimmed) + "?" + std::to_string(nowSeconds);
}

}  // namespace core
