#include "core/resume_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using core::BodyPlan;
using core::ResponseHead;
using core::Validator;

ResponseHead Head(std::initializer_list<const char*> lines) {
  ResponseHead head;
  for (const char* line : lines) head.AddLine(line);
  return head;
}

TEST(ResumeRules, ResponseHeadsDescribeTheLastResponse) {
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
  EXPECT_EQ(head.WholeSize(), 1000);

  EXPECT_EQ(Head({"HTTP/1.1 200 OK", "Content-Length: 7"}).WholeSize(), 7);
  EXPECT_EQ(Head({"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/*"}).WholeSize(), -1);
  EXPECT_EQ(Head({"HTTP/1.1 206 Partial", "Content-Range: bytes 9-5/20"}).rangeFirst, -1);
  EXPECT_EQ(Head({"HTTP/1.1 404 Not Found", "Content-Length: 7"}).WholeSize(), -1);
}

TEST(ResumeRules, ValidatorsOfAnswers) {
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
  const Validator cases[] = {{"\"abc-12\"", "", 5000000000ll}, {"", "Sun, 06 Nov 1994 08:49:37 GMT", -1}, {}};
  for (const Validator& v : cases) {
    const Validator back = core::ParseValidator(core::FormatValidator(v));
    EXPECT_EQ(back.etag, v.etag);
    EXPECT_EQ(back.lastModified, v.lastModified);
    EXPECT_EQ(back.size, v.size);
  }
  EXPECT_TRUE(core::ParseValidator("garbage").empty());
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
    int64_t expected;
    int64_t offset;
  } cases[] = {
      {"nothing yet", 0, known, -1, 0},
      {"half of it", 500, known, -1, 500},
      {"half, size expected", 500, known, 1000, 500},
      {"no validator", 500, Validator{}, -1, 0},
      {"longer than the file", 1001, known, -1, 0},
      {"all of it (checked by the server)", 1000, known, -1, 1000},
      {"the movie expects another size", 500, known, 2000, 0},
      {"longer than expected", 500, unsized, 400, 0},
      {"no size from the server", 500, unsized, -1, 500},
  };
  for (const auto& c : cases) EXPECT_EQ(core::ResumeOffset(c.partial, c.stored, c.expected), c.offset) << c.name;
}

TEST(ResumeRules, WhatBecomesOfABody) {
  const Validator stored{"\"v1\"", "", 1000};
  const Validator dated{"", "Mon", 1000};
  const struct {
    const char* name;
    ResponseHead head;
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
