// Whether the paths an update writes in a game folder fit the system's limit
// (MAX_PATH) for the launcher's 8-bit file calls. The longest is a staged
// file's temporary name while it downloads:
//   <folder>\morvane-staging\files\<path>.download.validator
// (the movie downloads to "<staged file>.download"; FETCH_FILE keeps its
// partial bytes and their validator beside that name). The update's own
// records (morvane-staging\manifest.json.sig and the journal, under their
// temporary names) are shorter than any of these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/release_manifest.h"

namespace core {

// MAX_PATH less the terminating NUL.
constexpr size_t kMaxPathLength = 259;

// The suffixes of a download's temporary files: the movie's (its
// DOWNLOAD_SUFFIX), and FETCH_FILE's partial file and validator.
inline constexpr char kMovieDownloadSuffix[] = ".download";
inline constexpr char kPartSuffix[] = ".part";
inline constexpr char kValidatorSuffix[] = ".validator";

struct UpdatePathLength {
  size_t length = 0;        // of the longest path, in bytes of the folder's code page
  std::string releasePath;  // the release's file it is made for; empty for a release without files
  bool Fits() const { return length <= kMaxPathLength; }
};

// The longest path an update of `folder` (a full path without a trailing
// separator) to the release writes.
UpdatePathLength LongestUpdatePath(std::string_view folder, const ReleaseManifest& manifest);

}  // namespace core
