// The decisions of a resumable download, free of any platform: how the
// movie's argument texts read, what one attempt's end means (retry on the
// same mirror after a wait, go to the next mirror, give up), how long to wait
// (exponential back-off with jitter, or what the server asked for with
// Retry-After), and the reason words the movie receives.
//
// Time and chance are parameters: the jitter is a fraction the caller draws,
// "now" is a count of seconds, so every rule is checked against a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resume_rules.h"

namespace core {

// Why a download failed, as the movie reads it.
enum class FetchFailure {
  kNotFound,   // every mirror answered 404 or 410 (the last one's reason counts)
  kDigest,     // the finished file had the wrong size or SHA-256
  kDiskFull,   // the volume ran out of room, or has too little for the rest
  kCancelled,  // the movie cancelled it
  kNetwork,    // the mirrors could not be reached or kept failing
  kFile,       // the local file could not be created or written
  kArgument,   // the command's size or digest text is not valid
  kTooLarge,   // the last mirror sent or announced more bytes than the size allows
  kTimeout,    // the download's deadline passed
  kTooSlow,    // the last mirror stayed below the minimum speed
};

// "NOT_FOUND", "DIGEST", "DISK_FULL", "CANCELLED", "NETWORK", "FILE",
// "ARGUMENT", "TOO_LARGE", "TIMEOUT", "TOO_SLOW".
const char* FailureWord(FetchFailure failure);

// The mirror addresses of a "|"-separated list, empty entries left out; a
// space in an address becomes %20 (an address holds none).
std::vector<std::string> SplitMirrors(std::string_view text);

// The mirrors of `first`, then those of `more` not among them: the movie's
// mirrors of a release, then the launcher's own (config.txt's UpdateMirrors).
std::vector<std::string> JoinMirrors(std::string_view first, std::string_view more);

// An expected size: decimal digits only; empty means unknown (-1). Nothing
// when the text is not a size.
std::optional<int64_t> ParseExpectedSize(std::string_view text);

// The size field of FETCH_FILE: empty (not said), decimal digits (exactly
// that many bytes), or "max:" and decimal digits (at most that many).
// Nothing when the text is none of these.
std::optional<SizeRule> ParseSizeField(std::string_view text);

// An expected SHA-256: 64 hexadecimal digits, returned in lower case; empty
// means none (""). Nothing when the text is not a digest.
std::optional<std::string> ParseExpectedSha256(std::string_view text);

// How one attempt's transfer ended, from the transport's side.
enum class TransferEnd {
  kOk,           // a whole response arrived
  kRefused,      // no connection could be made (refused, unreachable)
  kCut,          // the connection broke (reset, closed early, nothing came)
  kStalled,      // no progress for the stall limit
  kOther,        // name resolution, TLS, protocol, redirects
  kDiskFull,     // the local file could not take more
  kWriteFailed,  // the local file could not be written otherwise
  kCancelled,    // the movie cancelled, or the launcher is ending
  kTooLarge,     // the body would have made the file larger than allowed
  kTooSlow,      // below the minimum speed over a whole window
  kDeadline,     // the download's deadline passed during the transfer
};

struct AttemptResult {
  TransferEnd end = TransferEnd::kOk;
  long status = 0;                 // the response's code; 0 when none came
  int64_t retryAfterSeconds = -1;  // the server's Retry-After; -1 when it gave none
};

struct RetryPolicy {
  int attemptsPerMirror = 5;         // failed attempts in a row before the next mirror
  // Attempts on one mirror that threw the partial file away (see
  // StartedOver): a server that ignores ranges and cuts every transfer
  // would otherwise bring bytes, and so be retried, for ever.
  int startOversPerMirror = 3;
  uint32_t firstDelayMs = 500;       // the back-off before the second attempt
  uint32_t longestDelayMs = 30000;   // the back-off never grows beyond this
  uint32_t longestRetryAfterMs = 120000;  // a server asking for more loses its turn
};

// One mirror's record of the attempts so far, counting the one just made.
struct MirrorTally {
  int failuresInARow = 0;  // the caller restarts it when an attempt brought body bytes
  int startOvers = 0;
};

enum class NextStep {
  kVerify,      // the body is complete: check size and digest
  kRetry,       // the same mirror again after delayMs
  kNextMirror,  // this mirror failed for `reason`
  kGiveUp,      // the whole download failed for `reason`
};

struct Decision {
  NextStep step = NextStep::kGiveUp;
  FetchFailure reason = FetchFailure::kNetwork;
  uint32_t delayMs = 0;
};

// The wait before retry number `failures` (1 after the first failure):
// firstDelayMs doubled for each further failure, at most longestDelayMs, of
// which a random half is taken off ("equal jitter": the wait lies between
// half and all of it). `jitter` is a fraction in [0, 1).
uint32_t BackOffMs(const RetryPolicy& policy, int failures, double jitter);

// What follows an attempt, given the mirror's tally including it. Transient
// ends (refused, cut, stalled, 5xx, 429) are retried until attemptsPerMirror
// failures in a row or startOversPerMirror start-overs; 429 and 503 wait as
// long as the server's Retry-After says, when it says. 416 (the partial file
// is no prefix of the file) is retried at once, from the start. A body too
// large or too slow fails the mirror; the deadline ends the download.
Decision DecideAfterAttempt(const RetryPolicy& policy, const AttemptResult& result, const MirrorTally& tally,
                            double jitter);

// Seconds to wait from a Retry-After value: delta-seconds, or an HTTP date
// (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") measured from `nowUnixSeconds`;
// a date in the past gives 0. Nothing when the value is neither.
std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t nowUnixSeconds);

}  // namespace core
