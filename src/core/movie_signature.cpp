#include "core/movie_signature.h"

#include <cctype>

#include "core/release_manifest.h"

namespace core {

bool IsFileMovieUrl(std::string_view url) {
  constexpr std::string_view kFileScheme = "file:";
  if (url.size() < kFileScheme.size()) return false;
  for (size_t i = 0; i < kFileScheme.size(); ++i) {
    // tolower is undefined for negative values, hence the cast to unsigned char.
    if (std::tolower(static_cast<unsigned char>(url[i])) != kFileScheme[i]) return false;
  }
  return true;
}

std::string MovieSignatureUrl(std::string_view movieUrl) {
  return UrlWithPathSuffix(movieUrl, kSignatureSuffix);
}

MovieVerdict JudgeMovie(const FetchedBytes& movie, const FetchedBytes& signature,
                        const std::vector<ReleaseKey>& keys) {
  using Outcome = FetchedBytes::Outcome;
  if (movie.outcome != Outcome::kOk) return MovieVerdict::kMovieUnavailable;
  if (signature.outcome == Outcome::kFailed || signature.outcome == Outcome::kTransferFailed)
    return MovieVerdict::kSignatureUnavailable;
  if (signature.outcome != Outcome::kOk || signature.bytes.size() != kReleaseSignatureSize)
    return MovieVerdict::kNotSigned;
  return IsSignedByAny(reinterpret_cast<const uint8_t*>(movie.bytes.data()), movie.bytes.size(),
                       reinterpret_cast<const uint8_t*>(signature.bytes.data()), keys)
             ? MovieVerdict::kValid
             : MovieVerdict::kBadSignature;
}

std::string MovieVerdictLogText(MovieVerdict verdict, std::string_view url, std::string_view detail) {
  std::string text(url);
  switch (verdict) {
    case MovieVerdict::kValid: return text + ", valid";
    case MovieVerdict::kMovieUnavailable: text += ", the movie could not be downloaded"; break;
    case MovieVerdict::kSignatureUnavailable: text += ", its signature could not be downloaded"; break;
    case MovieVerdict::kNotSigned: text += ", not signed"; break;
    case MovieVerdict::kBadSignature: return text + ", the signature does not match";
  }
  // Reached only by the verdicts that left the switch through break; the other two returned
  // without the detail.
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text;
}

std::string MovieRefusalText(MovieVerdict verdict, std::string_view url) {
  std::string reason;
  switch (verdict) {
    case MovieVerdict::kValid: return {};
    case MovieVerdict::kMovieUnavailable:
      reason = "The launcher's movie could not be downloaded.";
      break;
    case MovieVerdict::kSignatureUnavailable:
      reason = "The signature of the launcher's movie could not be downloaded, so the movie was not run.";
      break;
    case MovieVerdict::kNotSigned:
      reason = "The launcher's movie is not signed, so it was not run.";
      break;
    case MovieVerdict::kBadSignature:
      reason = "The signature of the launcher's movie does not match it: the movie was changed or "
               "signed by someone else, so it was not run.";
      break;
  }
  return reason + "\n\n" + std::string(url) + "\n\nThe launcher ends. Please try again later.";
}

}  // namespace core
