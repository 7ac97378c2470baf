// The trust rule of the launcher's movies. A movie is a program that may
// send every command, so one that comes over the network runs only when the
// build's release keys signed its exact bytes: the launcher fetches the
// movie and its detached signature (the movie's URL with ".sig" added to the
// path) itself, judges them here, and hands the player only bytes that
// passed. A "file:" movie is as trusted as the launcher beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/release_signature.h"

namespace core {

// True for a URL that starts with "file:" (any letter case, nothing before
// it): the player reads such a movie from the disk. Anything else the
// launcher fetches itself, and only http and https are fetched.
bool IsFileMovieUrl(std::string_view url);

// The URL of a movie's signature: ".sig" added to the path, the query kept
// ("https://a.example/m.js?v=1" -> "https://a.example/m.js.sig?v=1"); a
// fragment is not sent and goes.
std::string MovieSignatureUrl(std::string_view movieUrl);

// What fetching one of the two brought.
struct FetchedBytes {
  enum class Outcome {
    kOk,        // bytes holds the whole body
    kMissing,   // the server answered 404 or 410
    kTooLarge,  // the body was longer than allowed (not read further)
    kFailed,    // another error status, or bytes of no use
    // No whole answer: no connection, cut off, stalled, too slow, past the deadline.
    kTransferFailed,
  };
  Outcome outcome = Outcome::kFailed;
  std::string bytes;
  std::string detail;  // why not, for the log
};

enum class MovieVerdict {
  kValid,
  kMovieUnavailable,      // the movie could not be downloaded
  kSignatureUnavailable,  // the signature could not be downloaded
  kNotSigned,             // no signature (missing, or not 64 bytes)
  kBadSignature,          // no release key signed these exact bytes
};

// The verdict on the movie's bytes and its signature's.
MovieVerdict JudgeMovie(const FetchedBytes& movie, const FetchedBytes& signature,
                        const std::vector<ReleaseKey>& keys);

// The log line's text after "Movie signature: ": the URL and the verdict,
// with the detail of a failed download.
std::string MovieVerdictLogText(MovieVerdict verdict, std::string_view url, std::string_view detail);

// The text of the window that tells the player why the movie was not run.
std::string MovieRefusalText(MovieVerdict verdict, std::string_view url);

}  // namespace core
