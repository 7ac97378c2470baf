/*
 * Pins down how a broken-off HTTP download is taken up again or started over. Header lines collect
 * in a ResponseHead, from which a Validator (ETag or date, and size) is taken and kept as text.
 * For the next attempt ResumeOffset compares the bytes already held with that validator and the
 * size rules to choose the first byte to ask for, and AnnouncesMoreThan and PlanBody then judge
 * the answer. The functions work on plain values, so the tables need no network or files, and a
 * size of -1 means unknown.
 */
#include "core/resume_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using core::BodyPlan;
using core::ResponseHead;
using core::SizeRule;
using core::Validator;

// Feeds the lines in order, as they would arrive. Rows leave out the line ends that the first test
// includes, and both forms are accepted.
ResponseHead Head(std::initializer_list<const char*> lines) {
  ResponseHead head;
  for (const char* line : lines) head.AddLine(line);
  return head;
}

TEST(ResumeRules, ResponseHeadsDescribeTheLastResponse) {
  // The second status line starts a new head, so nothing of the redirect, such as its "old" ETag,
  // may remain. Header names match in either case, and the spaces around a value are dropped while
  // the quotes of an ETag stay.
  const ResponseHead head = Head({"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Location: /b\r\n", "\r\n",
                                  "HTTP/1.1 206 Partial Content\r\n", "etag:  \"v2\" \r\n",
                                  "Content-Range: bytes 100-199/1000\r\n", "Content-Length: 100\r\n",
                                  "Retry-After: 5\r\n", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.etag, "\"v2\"");
  EXPECT_EQ(head.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(head.retryAfter, "5");
  EXPECT_EQ(head.contentLength, 100);
  EXPECT_EQ(head.rangeFirst, 100);
  EXPECT_EQ(head.rangeLast, 199);
  EXPECT_EQ(head.rangeTotal, 1000);
  // The total comes from Content-Range; the Content-Length of 100 counts only the part sent.
  EXPECT_EQ(head.WholeSize(), 1000);

  EXPECT_EQ(Head({"HTTP/1.1 200 OK", "Content-Length: 7"}).WholeSize(), 7);
  EXPECT_EQ(Head({"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/*"}).WholeSize(), -1);
  // A range that ends before it starts is treated as absent.
  EXPECT_EQ(Head({"HTTP/1.1 206 Partial", "Content-Range: bytes 9-5/20"}).rangeFirst, -1);
  // The length of an error page says nothing about the file's size.
  EXPECT_EQ(Head({"HTTP/1.1 404 Not Found", "Content-Length: 7"}).WholeSize(), -1);
}

TEST(ResumeRules, ValidatorsOfAnswers) {
  // One mark is kept, with a strong ETag preferred to the date. A weak ETag doesn't promise
  // identical bytes, so the date takes its place. In the 206 row the size is 2, the total of the
  // range, and an error page yields nothing.
  const struct {
    const char* name;
    ResponseHead head;
    Validator validator;
  } cases[] = {
      {"strong ETag", Head({"HTTP/1.1 200 OK", "ETag: \"a\"", "Last-Modified: x", "Content-Length: 9"}),
       {"\"a\"", "", 9}},
      {"weak ETag: the date", Head({"HTTP/1.1 200 OK", "ETag: W/\"a\"", "Last-Modified: x"}), {"", "x", -1}},
      {"date only", Head({"HTTP/1.1 206 P", "Last-Modified: x", "Content-Range: bytes 1-1/2"}), {"", "x", 2}},
      {"nothing", Head({"HTTP/1.1 200 OK", "Content-Length: 9"}), {"", "", 9}},
      {"an error page", Head({"HTTP/1.1 404 N", "ETag: \"a\""}), {"", "", -1}},
  };
  for (const auto& c : cases) {
    const Validator v = core::ValidatorOf(c.head);
    EXPECT_EQ(v.etag, c.validator.etag) << c.name;
    EXPECT_EQ(v.lastModified, c.validator.lastModified) << c.name;
    EXPECT_EQ(v.size, c.validator.size) << c.name;
  }
}

TEST(ResumeRules, TheValidatorFileReadsBack) {
  // Covers a size above 32 bits, a date with spaces and commas, and a validator with nothing in
  // it.
  const Validator cases[] = {{"\"abc-12\"", "", 5000000000ll}, {"", "Sun, 06 Nov 1994 08:49:37 GMT", -1}, {}};
  for (const Validator& v : cases) {
    const Validator back = core::ParseValidator(core::FormatValidator(v));
    EXPECT_EQ(back.etag, v.etag);
    EXPECT_EQ(back.lastModified, v.lastModified);
    EXPECT_EQ(back.size, v.size);
  }
  EXPECT_TRUE(core::ParseValidator("garbage").empty());
  // One unknown line voids the whole text, even after a good ETag line. An empty validator leads
  // to a start from byte 0, so doubtful text costs a new download and doesn't risk joining two
  // different files.
  EXPECT_TRUE(core::ParseValidator("etag \"a\"\nsomething else\n").empty());
  EXPECT_EQ(core::IfRangeValue({"\"e\"", "d", 1}), "\"e\"");
  EXPECT_EQ(core::IfRangeValue({"", "d", 1}), "d");
}

TEST(ResumeRules, WhereTheNextRequestStarts) {
  const Validator known{"\"e\"", "", 1000};
  const Validator unsized{"\"e\"", "", -1};
  const struct {
    const char* name;
    int64_t partial;
    Validator stored;
    // The exact size expected comes first, then the largest size allowed; -1 sets no such rule.
    SizeRule size;
    int64_t offset;
  } cases[] = {
      {"nothing yet", 0, known, {}, 0},
      {"half of it", 500, known, {}, 500},
      {"half, size expected", 500, known, {1000, -1}, 500},
      {"no validator", 500, Validator{}, {}, 0},
      {"longer than the file", 1001, known, {}, 0},
      {"all of it (checked by the server)", 1000, known, {}, 1000},
      {"the movie expects another size", 500, known, {2000, -1}, 0},
      {"longer than expected", 500, unsized, {400, -1}, 0},
      {"no size from the server", 500, unsized, {}, 500},
      {"half, within the limit", 500, known, {-1, 1000}, 500},
      {"a file larger than the limit", 500, known, {-1, 999}, 0},
      {"longer than the limit", 500, unsized, {-1, 400}, 0},
  };
  // A stored size is held against the rules as well as the partial length: 500 bytes of a
  // 1000-byte file are dropped under a limit of 999, although 500 would fit. A full 1000 of 1000
  // still gives 1000, which leaves it to the server to confirm the file.
  for (const auto& c : cases) EXPECT_EQ(core::ResumeOffset(c.partial, c.stored, c.size), c.offset) << c.name;
}

// A server's announcement that cannot fit the file is refused before the body.
TEST(ResumeRules, AnnouncedSizesBeyondTheCap) {
  // For a partial answer the bytes before it count too. A start at 400 with a length of 601 makes
  // 1001, and a range ending at 1999 means at least 2000 bytes, both above the cap of 1000.
  // Lengths of errors and redirects are ignored, since their bodies are not the file.
  const struct {
    const char* name;
    ResponseHead head;
    int64_t cap;
    bool tooLarge;
  } cases[] = {
      {"the size itself", Head({"HTTP/1.1 200 OK", "Content-Length: 1000"}), 1000, false},
      {"one byte more", Head({"HTTP/1.1 200 OK", "Content-Length: 1001"}), 1000, true},
      {"no length", Head({"HTTP/1.1 200 OK"}), 1000, false},
      {"no cap", Head({"HTTP/1.1 200 OK", "Content-Length: 99999999999"}), -1, false},
      {"the rest, fitting", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-999/1000", "Content-Length: 600"}),
       1000, false},
      {"a larger whole", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-999/5000"}), 1000, true},
      {"a range beyond", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-1999/*"}), 1000, true},
      {"a length beyond the range's start", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-999/*",
                                                  "Content-Length: 601"}),
       1000, true},
      {"an error page's length", Head({"HTTP/1.1 404 N", "Content-Length: 5000"}), 1000, false},
      {"a redirect's length", Head({"HTTP/1.1 302 F", "Content-Length: 5000"}), 1000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::AnnouncesMoreThan(c.head, c.cap), c.tooLarge) << c.name;
}

TEST(ResumeRules, WhichAttemptsStartedOver) {
  EXPECT_TRUE(core::StartedOver(400, 200, BodyPlan::kStartOver));
  EXPECT_TRUE(core::StartedOver(400, 206, BodyPlan::kMismatch));
  // With 416 the server rejects the range, so the 400 bytes held are given up although the body
  // itself is discarded.
  EXPECT_TRUE(core::StartedOver(400, 416, BodyPlan::kDiscard));
  EXPECT_FALSE(core::StartedOver(0, 200, BodyPlan::kStartOver));  // a first start
  EXPECT_FALSE(core::StartedOver(400, 206, BodyPlan::kAppend));
  // A 503 says nothing about the file, so the bytes held stay valid for the next attempt.
  EXPECT_FALSE(core::StartedOver(400, 503, BodyPlan::kDiscard));
  EXPECT_FALSE(core::StartedOver(400, 200, BodyPlan::kDiscard));  // cut before its body: nothing thrown away
}

TEST(ResumeRules, WhatBecomesOfABody) {
  const Validator stored{"\"v1\"", "", 1000};
  const Validator dated{"", "Mon", 1000};
  // Appending needs a 206 whose range starts at the offset asked for, whose total equals the
  // stored size, and whose ETag or date, if repeated, is the stored one. Anything else in a 206
  // would join bytes of two versions or leave a wrong position. A 200 carries the file from byte
  // 0, so it replaces what is held.
  const struct {
    const char* name;
    ResponseHead head;
    // At 0 no range is asked for, so even a 206 that begins at byte 0 is a mismatch.
    int64_t offset;
    Validator stored;
    BodyPlan plan;
  } cases[] = {
      {"the rest, as asked", Head({"HTTP/1.1 206 P", "ETag: \"v1\"", "Content-Range: bytes 400-999/1000"}), 400,
       stored, BodyPlan::kAppend},
      {"the rest, no ETag repeated", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-999/1000"}), 400, stored,
       BodyPlan::kAppend},
      {"range ignored", Head({"HTTP/1.1 200 OK", "ETag: \"v1\""}), 400, stored, BodyPlan::kStartOver},
      {"changed (If-Range)", Head({"HTTP/1.1 200 OK", "ETag: \"v2\""}), 400, stored, BodyPlan::kStartOver},
      {"a fresh start", Head({"HTTP/1.1 200 OK"}), 0, Validator{}, BodyPlan::kStartOver},
      {"changed, If-Range ignored", Head({"HTTP/1.1 206 P", "ETag: \"v2\"", "Content-Range: bytes 400-999/1000"}),
       400, stored, BodyPlan::kMismatch},
      {"changed date, If-Range ignored",
       Head({"HTTP/1.1 206 P", "Last-Modified: Tue", "Content-Range: bytes 400-999/1000"}), 400, dated,
       BodyPlan::kMismatch},
      {"another size", Head({"HTTP/1.1 206 P", "Content-Range: bytes 400-1999/2000"}), 400, stored,
       BodyPlan::kMismatch},
      {"another range", Head({"HTTP/1.1 206 P", "Content-Range: bytes 0-999/1000"}), 400, stored,
       BodyPlan::kMismatch},
      {"a range never asked for", Head({"HTTP/1.1 206 P", "Content-Range: bytes 0-9/1000"}), 0, Validator{},
       BodyPlan::kMismatch},
      {"an error page", Head({"HTTP/1.1 503 S"}), 400, stored, BodyPlan::kDiscard},
      {"no answer at all", ResponseHead{}, 0, Validator{}, BodyPlan::kDiscard},
  };
  for (const auto& c : cases) EXPECT_EQ(core::PlanBody(c.head, c.offset, c.stored), c.plan) << c.name;
}

}  // namespace
