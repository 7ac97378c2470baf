/*
 * Adds up lengths without building any path, taking each release file under its longest temporary
 * name.
 */
#include "core/update_path_length.h"

#include <algorithm>
#include <cstring>

#include "core/update_journal.h"

namespace core {

UpdatePathLength LongestUpdatePath(std::string_view folder, const ReleaseManifest& manifest) {
  // ".download" and ".validator" give 9 + 10 = 19; with the 23 of the staging part, folder and
  // release path may share 217 bytes.
  const size_t longestSuffix =
      std::strlen(kMovieDownloadSuffix) + std::max(std::strlen(kPartSuffix), std::strlen(kValidatorSuffix));
  // "<folder>\morvane-staging\files\": the separators take a byte each, as '/' does.
  const size_t stagedFolder = folder.size() + 1 + std::strlen(kStagedFilesFolder) + 1;
  UpdatePathLength longest{folder.size(), {}};
  for (const ReleaseFile& file : manifest.files) {
    const size_t length = stagedFolder + file.path.size() + longestSuffix;
    // On a tie the file listed first stays.
    if (length > longest.length) longest = {length, file.path};
  }
  return longest;
}

}  // namespace core
