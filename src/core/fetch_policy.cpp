#include "core/fetch_policy.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace core {
namespace {

// Empty text is refused explicitly, since all_of is true for an empty range.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The status is looked at only when a whole response arrived; for a broken transfer the way it
// ended decides alone.
bool IsTransient(const AttemptResult& result) {
  switch (result.end) {
    case TransferEnd::kRefused:
    case TransferEnd::kCut:
    case TransferEnd::kStalled:
      return true;
    case TransferEnd::kOk:
      return result.status == 429 || (result.status >= 500 && result.status <= 599);
    default:
      return false;
  }
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end and does not shift the months.
  // 1970-01-01 becomes year 1969, day 306 of it: era 4, year 369 of the era, 584388 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 is year -1 here and belongs to era -1,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<int64_t> ParseImfFixdate(std::string_view text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fixed length comes first because the cuts and indexes below rely on all 29 characters
  // being there.
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  const std::string_view day = text.substr(5, 2), month = text.substr(8, 3), year = text.substr(12, 4);
  const std::string_view hour = text.substr(17, 2), minute = text.substr(20, 2), second = text.substr(23, 2);
  if (!AllDigits(day) || !AllDigits(year) || !AllDigits(hour) || !AllDigits(minute) || !AllDigits(second) ||
      text[19] != ':' || text[22] != ':')
    return std::nullopt;
  unsigned monthNumber = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (month == kMonths[i]) monthNumber = i + 1;
  const int d = DecimalValue(day), h = DecimalValue(hour), mi = DecimalValue(minute), s = DecimalValue(second);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (monthNumber == 0 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The header's example date is day 9075, so 9075 * 86400 + 31777 = 784111777. The 64-bit day
  // count comes first and keeps the sum from overflowing an int.
  return DaysFromCivil(DecimalValue(year), monthNumber, static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace

// No default case, so a compiler can warn when a new reason lacks a word; the last return covers
// values outside the enumeration.
const char* FailureWord(FetchFailure failure) {
  switch (failure) {
    case FetchFailure::kNotFound: return "NOT_FOUND";
    case FetchFailure::kDigest: return "DIGEST";
    case FetchFailure::kDiskFull: return "DISK_FULL";
    case FetchFailure::kCancelled: return "CANCELLED";
    case FetchFailure::kNetwork: return "NETWORK";
    case FetchFailure::kFile: return "FILE";
    case FetchFailure::kArgument: return "ARGUMENT";
    case FetchFailure::kTooLarge: return "TOO_LARGE";
    case FetchFailure::kTimeout: return "TIMEOUT";
    case FetchFailure::kTooSlow: return "TOO_SLOW";
  }
  return "NETWORK";
}

std::vector<std::string> SplitMirrors(std::string_view text) {
  std::vector<std::string> mirrors;
  for (std::string_view entry : SplitTokens(text, "|")) {
    std::string url;
    // Only spaces are rewritten; an address that already holds %20 passes unchanged.
    for (char c : entry) {
      if (c == ' ')
        url += "%20";
      else
        url += c;
    }
    mirrors.push_back(std::move(url));
  }
  return mirrors;
}

std::vector<std::string> JoinMirrors(std::string_view first, std::string_view more) {
  std::vector<std::string> mirrors = SplitMirrors(first);
  for (std::string& mirror : SplitMirrors(more)) {
    if (std::find(mirrors.begin(), mirrors.end(), mirror) == mirrors.end()) mirrors.push_back(std::move(mirror));
  }
  return mirrors;
}

std::optional<int64_t> ParseExpectedSize(std::string_view text) {
  // -1 is a valid answer meaning unknown, so callers must test the optional before the number.
  if (text.empty()) return -1;
  const int64_t size = CountValue(text);
  if (size < 0) return std::nullopt;
  return size;
}

std::optional<SizeRule> ParseSizeField(std::string_view text) {
  constexpr std::string_view kAtMost = "max:";
  const bool atMost = text.substr(0, kAtMost.size()) == kAtMost;
  if (atMost) {
    text.remove_prefix(kAtMost.size());
    // "max:" alone is refused here, because ParseExpectedSize would take the empty rest as an
    // unknown size.
    if (text.empty()) return std::nullopt;
  }
  const std::optional<int64_t> size = ParseExpectedSize(text);
  if (!size) return std::nullopt;
  SizeRule rule;
  (atMost ? rule.atMost : rule.exact) = *size;
  return rule;
}

std::optional<std::string> ParseExpectedSha256(std::string_view text) {
  if (text.empty()) return std::string();
  // The length is settled first, so the loop only has to check the characters.
  if (text.size() != 64) return std::nullopt;
  std::string digest;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digest;
}

uint32_t BackOffMs(const RetryPolicy& policy, int failures, double jitter) {
  uint64_t delay = policy.firstDelayMs;
  // Doubling stops once the limit is reached, so a large failure count cannot overflow the delay.
  // With the default policy three failures give 2000 ms, and seven give 32000, cut to 30000 below.
  for (int i = 1; i < failures && delay < policy.longestDelayMs; ++i) delay *= 2;
  delay = std::min<uint64_t>(delay, policy.longestDelayMs);
  // Keeps the part taken off between nothing and half: 2000 ms with jitter 0.5 becomes 2000 - 1000
  // * 0.5 = 1500.
  jitter = std::clamp(jitter, 0.0, 1.0);
  return static_cast<uint32_t>(delay - static_cast<uint64_t>(static_cast<double>(delay / 2) * jitter));
}

Decision DecideAfterAttempt(const RetryPolicy& policy, const AttemptResult& result, const MirrorTally& tally,
                            double jitter) {
  // The first four ends would be the same on any mirror, so they end the download. The next three
  // blame this mirror and skip the tally, as they are not retried there.
  switch (result.end) {
    case TransferEnd::kCancelled: return {NextStep::kGiveUp, FetchFailure::kCancelled, 0};
    case TransferEnd::kDiskFull: return {NextStep::kGiveUp, FetchFailure::kDiskFull, 0};
    case TransferEnd::kWriteFailed: return {NextStep::kGiveUp, FetchFailure::kFile, 0};
    case TransferEnd::kDeadline: return {NextStep::kGiveUp, FetchFailure::kTimeout, 0};
    case TransferEnd::kTooLarge: return {NextStep::kNextMirror, FetchFailure::kTooLarge, 0};
    case TransferEnd::kTooSlow: return {NextStep::kNextMirror, FetchFailure::kTooSlow, 0};
    case TransferEnd::kOther: return {NextStep::kNextMirror, FetchFailure::kNetwork, 0};
    default: break;
  }
  const int failures = tally.failuresInARow;
  // Both counts include the attempt just made: with attemptsPerMirror 5, the fifth failure in a
  // row moves on.
  const bool spent = failures >= policy.attemptsPerMirror || tally.startOvers >= policy.startOversPerMirror;
  if (result.end == TransferEnd::kOk) {
    if (result.status == 200 || result.status == 206) return {NextStep::kVerify, FetchFailure::kNetwork, 0};
    if (result.status == 404 || result.status == 410) return {NextStep::kNextMirror, FetchFailure::kNotFound, 0};
    // Handled before the transient test, which does not know 416 and would drop the mirror at
    // once. The tally still bounds these retries.
    if (result.status == 416) {
      return spent ? Decision{NextStep::kNextMirror, FetchFailure::kNetwork, 0}
                   : Decision{NextStep::kRetry, FetchFailure::kNetwork, 0};
    }
  }
  if (!IsTransient(result) || spent)
    return {NextStep::kNextMirror, FetchFailure::kNetwork, 0};
  // Other 5xx answers use the back-off even when they carry a Retry-After.
  const bool mayAskToWait = result.end == TransferEnd::kOk && (result.status == 429 || result.status == 503);
  if (mayAskToWait && result.retryAfterSeconds >= 0) {
    // Compared in 64 bits before the narrowing below. With the default limit 120 seconds is waited
    // out, and 121 gives the turn to the next mirror.
    if (result.retryAfterSeconds * 1000 > static_cast<int64_t>(policy.longestRetryAfterMs))
      return {NextStep::kNextMirror, FetchFailure::kNetwork, 0};
    return {NextStep::kRetry, FetchFailure::kNetwork, static_cast<uint32_t>(result.retryAfterSeconds * 1000)};
  }
  return {NextStep::kRetry, FetchFailure::kNetwork, BackOffMs(policy, failures, jitter)};
}

std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t nowUnixSeconds) {
  value = Trim(value);
  if (AllDigits(value)) {
    // A longer number is still a valid wait, so it becomes a huge one instead of nothing, and
    // multiplying it by 1000 still fits 64 bits.
    if (value.size() > 9) return int64_t{999999999};  // far beyond any wait we take
    return ParseExpectedSize(value);
  }
  const std::optional<int64_t> when = ParseImfFixdate(value);
  if (!when) return std::nullopt;
  // The floor of 0 also keeps a past date from coming out as -1, which AttemptResult uses for no
  // Retry-After.
  return std::max<int64_t>(*when - nowUnixSeconds, 0);
}

}  // namespace core
