/*
 * Turns response header lines into a ResponseHead and decides from it whether a partial file is
 * continued. AddLine fills the head line by line; ValidatorOf reduces it to a validator, which
 * FormatValidator and ParseValidator carry to text and back. Before a request ResumeOffset picks
 * the first byte to ask for; once the head is complete, PlanBody weighs the answer against that
 * same offset and stored validator. A number that is not known is -1, and a check that finds one
 * does not count it against the file.
 */
#include "core/resume_rules.h"

#include <cctype>
#include <cstdlib>

#include "core/text.h"

namespace core {
namespace {

// Header names compare without regard to case. The casts to unsigned char are needed because
// tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "bytes 100-199/1000" (or "bytes 100-199/*").
void ReadContentRange(std::string_view value, ResponseHead& head) {
  if (value.substr(0, 6) != "bytes ") return;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
  const int64_t first = CountValue(Trim(value.substr(0, dash)));
  const int64_t last = CountValue(Trim(value.substr(dash + 1, slash - dash - 1)));
  // An unreadable number is -1, so the second comparison also catches an unreadable end: -1 is
  // below any valid start.
  if (first < 0 || last < first) return;
  head.rangeFirst = first;
  head.rangeLast = last;
  // A total of "*" is not a count and becomes -1, while the range itself is still kept.
  head.rangeTotal = CountValue(Trim(value.substr(slash + 1)));
}

}  // namespace

void ResponseHead::AddLine(std::string_view line) {
  line = Trim(line);
  if (line.substr(0, 5) == "HTTP/") {
    *this = ResponseHead();
    // The three characters after the first space are the status: "HTTP/1.1 206 Partial Content"
    // gives 206.
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) status = DecimalValue(line.substr(space + 1, 3));
    return;
  }
  // Only the first colon splits the line, so the colons of a time of day stay in the value.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  if (SameName(name, "ETag"))
    etag = value;
  else if (SameName(name, "Last-Modified"))
    lastModified = value;
  else if (SameName(name, "Retry-After"))
    retryAfter = value;
  else if (SameName(name, "Content-Length"))
    contentLength = CountValue(value);
  else if (SameName(name, "Content-Range"))
    ReadContentRange(value, *this);
}

// The Content-Length of a 206 covers just the piece sent, so there the whole size comes from the
// range's total.
int64_t ResponseHead::WholeSize() const {
  if (status == 206) return rangeTotal;
  if (status == 200) return contentLength;
  return -1;
}

Validator ValidatorOf(const ResponseHead& head) {
  Validator validator;
  if (head.status != 200 && head.status != 206) return validator;
  // A weak ETag ("W/...") may not guard a range request.
  if (!head.etag.empty() && head.etag.substr(0, 2) != "W/") validator.etag = head.etag;
  // The date is taken only for want of a strong ETag, so the result never holds both.
  if (validator.etag.empty()) validator.lastModified = head.lastModified;
  validator.size = head.WholeSize();
  return validator;
}

std::string FormatValidator(const Validator& validator) {
  std::string text;
  if (!validator.etag.empty()) text += "etag " + validator.etag + "\n";
  if (!validator.lastModified.empty()) text += "last-modified " + validator.lastModified + "\n";
  if (validator.size >= 0) text += "size " + std::to_string(validator.size) + "\n";
  return text;
}

Validator ParseValidator(std::string_view text) {
  Validator validator;
  for (std::string_view line : SplitTokens(text, "\r\n")) {
    const size_t space = line.find(' ');
    // One malformed or unknown line empties the whole validator, and ResumeOffset then answers 0.
    if (space == std::string_view::npos) return Validator();
    const std::string_view key = line.substr(0, space);
    // The value keeps its own spaces, as a Last-Modified date has several.
    const std::string_view value = line.substr(space + 1);
    if (key == "etag")
      validator.etag = value;
    else if (key == "last-modified")
      validator.lastModified = value;
    else if (key == "size" && CountValue(value) >= 0)
      validator.size = CountValue(value);
    else
      return Validator();
  }
  return validator;
}

std::string IfRangeValue(const Validator& validator) {
  return validator.etag.empty() ? validator.lastModified : validator.etag;
}

bool AnnouncesMoreThan(const ResponseHead& head, int64_t cap) {
  if (cap < 0) return false;
  if (head.status == 200) return head.contentLength > cap;
  if (head.status != 206) return false;
  // Range positions count from 0: with a cap of 1000, a last byte of 1000 means at least 1001
  // bytes. In the last test a range starting at 900 leaves room for 100 bytes, so a Content-Length
  // of 200 is too much.
  return head.rangeTotal > cap || (head.rangeLast >= 0 && head.rangeLast >= cap) ||
         (head.rangeFirst >= 0 && head.contentLength > cap - head.rangeFirst);
}

int64_t ResumeOffset(int64_t partialSize, const Validator& stored, const SizeRule& size) {
  if (partialSize <= 0 || stored.empty()) return 0;
  // A partial file exactly as long as the stored size still passes.
  if (stored.size >= 0 && partialSize > stored.size) return 0;
  if (size.Cap() >= 0 && (partialSize > size.Cap() || stored.size > size.Cap())) return 0;
  if (size.exact >= 0 && stored.size >= 0 && stored.size != size.exact) return 0;
  return partialSize;
}

BodyPlan PlanBody(const ResponseHead& head, int64_t offset, const Validator& stored) {
  if (head.status == 200) return BodyPlan::kStartOver;
  if (head.status != 206) return BodyPlan::kDiscard;
  // A request for the whole file cannot be answered by a piece, and appending is right only if the
  // piece begins at the partial file's end.
  if (offset == 0 || head.rangeFirst != offset) return BodyPlan::kMismatch;
  // A server that honours Range but not If-Range still names its version.
  const Validator now = ValidatorOf(head);
  if (!now.etag.empty() && !stored.etag.empty() && now.etag != stored.etag) return BodyPlan::kMismatch;
  // Dates decide only when this answer has no strong ETag of its own.
  if (now.etag.empty() && !now.lastModified.empty() && !stored.lastModified.empty() &&
      now.lastModified != stored.lastModified)
    return BodyPlan::kMismatch;
  if (stored.size >= 0 && head.rangeTotal >= 0 && stored.size != head.rangeTotal) return BodyPlan::kMismatch;
  return BodyPlan::kAppend;
}

bool StartedOver(int64_t offset, long status, BodyPlan plan) {
  // With an offset of 0 there was no partial file to lose.
  if (offset <= 0) return false;
  return status == 416 || plan == BodyPlan::kStartOver || plan == BodyPlan::kMismatch;
}

}  // namespace core
