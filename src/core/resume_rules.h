// When a resumable download may continue a partial file, and what it does
// with the body of each answer. Free of any platform: libcurl hands the
// response's header lines to ResponseHead, the worker asks PlanBody before
// the first body byte touches the file.
//
// The partial file keeps, beside it, the validator that the server gave for
// the whole file (its ETag or Last-Modified, and its size). A range request
// carries it in If-Range, so a server whose file has changed since answers
// with the whole new file (200) instead of a piece of it; the download then
// starts over. Without a validator nothing is continued.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The parts of a response head that the download looks at. libcurl hands
// the header lines of every response, redirects included: a status line
// starts the record afresh, so it describes the last response.
struct ResponseHead {
  long status = 0;
  std::string etag;
  std::string lastModified;
  std::string retryAfter;
  int64_t contentLength = -1;
  // Content-Range "bytes first-last/total"; -1 where absent or "*".
  int64_t rangeFirst = -1;
  int64_t rangeLast = -1;
  int64_t rangeTotal = -1;

  // One header line as received, with or without its line end.
  void AddLine(std::string_view line);
  // The size of the whole file the response is about; -1 when unknown.
  int64_t WholeSize() const;
};

// What identifies one version of the file on its server.
struct Validator {
  std::string etag;          // strong ETags only: a weak one cannot guard a range
  std::string lastModified;  // when there is no strong ETag
  int64_t size = -1;         // the whole file's size, -1 when the server did not say

  bool empty() const { return etag.empty() && lastModified.empty(); }
};

// What the movie said of the file's size: exactly this many bytes, or at
// most this many (a file whose exact size it cannot know, as a manifest).
struct SizeRule {
  int64_t exact = -1;   // -1: not said
  int64_t atMost = -1;  // -1: no limit beyond `exact`

  // The most bytes the file may have; -1 when nothing limits it.
  int64_t Cap() const { return exact >= 0 ? exact : atMost; }
};

// True when the answer names a file larger than `cap` (-1: no cap): its
// Content-Length for a 200, the range's end or the whole size for a 206. A
// hostile server is refused before its first body byte.
bool AnnouncesMoreThan(const ResponseHead& head, int64_t cap);

// The validator of a 200 or 206 answer; empty when it gave none usable.
Validator ValidatorOf(const ResponseHead& head);

// The validator file's text and back: "etag <value>", "last-modified
// <value>" and "size <n>" lines. A text that is not such a file reads as an
// empty validator.
std::string FormatValidator(const Validator& validator);
Validator ParseValidator(std::string_view text);

// The If-Range value: the ETag when there is one, else Last-Modified.
std::string IfRangeValue(const Validator& validator);

// Where the next request starts: the partial file's size when it can be
// continued (it has a validator and is not longer than the file, nor than
// the size the movie allows), else 0 (the partial file is thrown away).
int64_t ResumeOffset(int64_t partialSize, const Validator& stored, const SizeRule& size);

enum class BodyPlan {
  kAppend,     // 206 continuing exactly where the partial file ends
  kStartOver,  // 200: the whole file, written from the first byte
  kMismatch,   // 206 for another range or another version: dropped, start over
  kDiscard,    // an error page: dropped, the partial file stays
};

// What to do with the body of `head`, the request having asked for the
// bytes from `offset` on (0: the whole file) guarded by `stored`.
BodyPlan PlanBody(const ResponseHead& head, int64_t offset, const Validator& stored);

// True when an attempt that asked for the bytes from `offset` on threw the
// partial file away: the server ignored the range (200), sent another piece
// or version (a mismatch), or found the range beyond the file (416).
bool StartedOver(int64_t offset, long status, BodyPlan plan);

}  // namespace core
