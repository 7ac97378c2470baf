#include "core/fetch_policy.h"

#include <gtest/gtest.h>

namespace {

using core::AttemptResult;
using core::FetchFailure;
using core::NextStep;
using core::TransferEnd;

TEST(FetchPolicy, ArgumentTexts) {
  EXPECT_EQ(core::SplitMirrors("http://a/x|http://b/x y||"),
            (std::vector<std::string>{"http://a/x", "http://b/x%20y"}));
  EXPECT_TRUE(core::SplitMirrors("").empty());
  EXPECT_EQ(core::JoinMirrors("http://a/m.json|http://b/m.json", "http://c/m.json||http://a/m.json|http://d/m json"),
            (std::vector<std::string>{"http://a/m.json", "http://b/m.json", "http://c/m.json", "http://d/m%20json"}));
  EXPECT_EQ(core::JoinMirrors("http://a/m.json", ""), (std::vector<std::string>{"http://a/m.json"}));

  const struct {
    const char* text;
    std::optional<int64_t> size;
  } sizes[] = {{"", -1}, {"0", 0}, {"5000000000", 5000000000ll}, {"12a", std::nullopt},
               {"-1", std::nullopt}, {"1234567890123456789", std::nullopt}};
  for (const auto& c : sizes) EXPECT_EQ(core::ParseExpectedSize(c.text), c.size) << c.text;

  const struct {
    const char* text;
    std::optional<core::SizeRule> rule;
  } sizeFields[] = {{"", core::SizeRule{}},          {"1000", core::SizeRule{1000, -1}},
                    {"max:65536", core::SizeRule{-1, 65536}}, {"max:0", core::SizeRule{-1, 0}},
                    {"max:", std::nullopt},          {"max:-5", std::nullopt},
                    {"MAX:5", std::nullopt},         {"min:5", std::nullopt},
                    {"max:5x", std::nullopt}};
  for (const auto& c : sizeFields) {
    const std::optional<core::SizeRule> rule = core::ParseSizeField(c.text);
    ASSERT_EQ(rule.has_value(), c.rule.has_value()) << c.text;
    if (rule) {
      EXPECT_EQ(rule->exact, c.rule->exact) << c.text;
      EXPECT_EQ(rule->atMost, c.rule->atMost) << c.text;
    }
  }

  const std::string upper(64, 'A');
  EXPECT_EQ(core::ParseExpectedSha256(upper), std::string(64, 'a'));
  EXPECT_EQ(core::ParseExpectedSha256(""), std::string());
  EXPECT_EQ(core::ParseExpectedSha256(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(core::ParseExpectedSha256(std::string(63, 'a') + "g"), std::nullopt);
}

TEST(FetchPolicy, BackOffDoublesUpToTheLongestAndJitterTakesUpToHalf) {
  const core::RetryPolicy policy;  // 500 ms, at most 30 s
  // The wait is 500 ms doubled for each failure after the first, so the seventh would be 32000 and
  // is held at 30000. Jitter then removes up to half of the capped value: at 0.5, 500 loses 125
  // and gives 375. Forty failures would overflow 32 bits if doubled without a bound.
  const struct {
    int failures;
    double jitter;
    uint32_t ms;
  } cases[] = {
      {1, 0.0, 500},   {2, 0.0, 1000},  {3, 0.0, 2000},   {4, 0.0, 4000},    {7, 0.0, 30000},
      {40, 0.0, 30000}, {1, 0.5, 375},  {1, 0.999, 251},  {3, 0.5, 1500},    {40, 0.5, 22500},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::BackOffMs(policy, c.failures, c.jitter), c.ms) << c.failures << " " << c.jitter;
}

TEST(FetchPolicy, WhatFollowsAnAttempt) {
  const core::RetryPolicy policy;  // five failures in a row, three start-overs a mirror
  // The third value of a result is the wait in seconds that the server asked for, -1 for none. It
  // replaces the back-off for 503 and 429 (2 gives 2000 ms, not 500) but not for 500, and 121 s
  // moves on to the next mirror. A third start-over rules out another retry, yet a whole answer
  // still goes to verification.
  const struct {
    const char* name;
    AttemptResult result;
    core::MirrorTally tally;
    NextStep step;
    FetchFailure reason;
    uint32_t delayMs;
  } cases[] = {
      {"a whole answer", {TransferEnd::kOk, 200, -1}, {1}, NextStep::kVerify, FetchFailure::kNetwork, 0},
      {"a continued answer", {TransferEnd::kOk, 206, -1}, {1}, NextStep::kVerify, FetchFailure::kNetwork, 0},
      {"not found", {TransferEnd::kOk, 404, -1}, {1}, NextStep::kNextMirror, FetchFailure::kNotFound, 0},
      {"gone", {TransferEnd::kOk, 410, -1}, {1}, NextStep::kNextMirror, FetchFailure::kNotFound, 0},
      {"forbidden", {TransferEnd::kOk, 403, -1}, {1}, NextStep::kNextMirror, FetchFailure::kNetwork, 0},
      {"refused", {TransferEnd::kRefused, 0, -1}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 500},
      {"reset, third time", {TransferEnd::kCut, 0, -1}, {3}, NextStep::kRetry, FetchFailure::kNetwork, 2000},
      {"stalled", {TransferEnd::kStalled, 200, -1}, {2}, NextStep::kRetry, FetchFailure::kNetwork, 1000},
      {"503 without a wait", {TransferEnd::kOk, 503, -1}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 500},
      {"503 asking 2 s", {TransferEnd::kOk, 503, 2}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 2000},
      {"500 with Retry-After backs off", {TransferEnd::kOk, 500, 9}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 500},
      {"429 asking 3 s", {TransferEnd::kOk, 429, 3}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 3000},
      {"429 asking now", {TransferEnd::kOk, 429, 0}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 0},
      {"429 asking too long", {TransferEnd::kOk, 429, 121}, {1}, NextStep::kNextMirror, FetchFailure::kNetwork, 0},
      {"fifth failure in a row", {TransferEnd::kCut, 0, -1}, {5}, NextStep::kNextMirror, FetchFailure::kNetwork, 0},
      {"range not satisfiable", {TransferEnd::kOk, 416, -1}, {1}, NextStep::kRetry, FetchFailure::kNetwork, 0},
      {"no name, no TLS", {TransferEnd::kOther, 0, -1}, {1}, NextStep::kNextMirror, FetchFailure::kNetwork, 0},
      {"cancelled", {TransferEnd::kCancelled, 200, -1}, {1}, NextStep::kGiveUp, FetchFailure::kCancelled, 0},
      {"disk full", {TransferEnd::kDiskFull, 200, -1}, {1}, NextStep::kGiveUp, FetchFailure::kDiskFull, 0},
      {"file not writable", {TransferEnd::kWriteFailed, 200, -1}, {1}, NextStep::kGiveUp, FetchFailure::kFile, 0},
      {"more than the file may hold", {TransferEnd::kTooLarge, 200, -1}, {1}, NextStep::kNextMirror,
       FetchFailure::kTooLarge, 0},
      {"below the minimum speed", {TransferEnd::kTooSlow, 200, -1}, {1}, NextStep::kNextMirror, FetchFailure::kTooSlow,
       0},
      {"past the deadline", {TransferEnd::kDeadline, 206, -1}, {1}, NextStep::kGiveUp, FetchFailure::kTimeout, 0},
      {"cut after a second start-over", {TransferEnd::kCut, 200, -1}, {1, 2}, NextStep::kRetry,
       FetchFailure::kNetwork, 500},
      {"cut after a third start-over", {TransferEnd::kCut, 200, -1}, {1, 3}, NextStep::kNextMirror,
       FetchFailure::kNetwork, 0},
      {"416 after three start-overs", {TransferEnd::kOk, 416, -1}, {1, 3}, NextStep::kNextMirror,
       FetchFailure::kNetwork, 0},
      {"whole after three start-overs", {TransferEnd::kOk, 200, -1}, {1, 3}, NextStep::kVerify,
       FetchFailure::kNetwork, 0},
  };
  for (const auto& c : cases) {
    const core::Decision decision = core::DecideAfterAttempt(policy, c.result, c.tally, 0.0);
    EXPECT_EQ(decision.step, c.step) << c.name;
    // Verify and retry are not final failures, so the reason in those rows is only filler and is
    // not compared.
    if (c.step != NextStep::kVerify && c.step != NextStep::kRetry) {
      EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
    EXPECT_EQ(decision.delayMs, c.delayMs) << c.name;
  }
}

TEST(FetchPolicy, RetryAfterValues) {
  const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // A date becomes its distance from now: 08:50:07 is 30 s after 08:49:37, and a past date gives
  // 0, not a negative wait. The form with a full weekday name and a two-digit year is refused, as
  // is a zone other than GMT.
  const struct {
    const char* value;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"120", 120},
      {" 7 ", 7},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},  // in the past
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400 - now},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::ParseRetryAfter(c.value, now), c.seconds) << c.value;
}

TEST(FetchPolicy, ReasonWords) {
  EXPECT_STREQ(core::FailureWord(FetchFailure::kNotFound), "NOT_FOUND");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kDigest), "DIGEST");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kDiskFull), "DISK_FULL");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kCancelled), "CANCELLED");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kNetwork), "NETWORK");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kFile), "FILE");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kArgument), "ARGUMENT");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kTooLarge), "TOO_LARGE");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kTimeout), "TIMEOUT");
  EXPECT_STREQ(core::FailureWord(FetchFailure::kTooSlow), "TOO_SLOW");
}

}  // namespace
