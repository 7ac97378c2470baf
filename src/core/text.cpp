/*
 * Small readers for numbers, flags and pieces of text. SplitTokens and Trim return views into the
 * caller's text, which must outlive them. DecimalValue is lenient and clamps, while CountValue
 * refuses whatever is not purely digits.
 */
#include "core/text.h"

#include <climits>

namespace core {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Reading stops at the first character that is not a digit, so "12ab" gives 12 and a text without
// digits gives 0.
int DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at each digit keeps a long number from overflowing. The limit is one above INT_MAX
    // so that its negative can still be INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

int64_t CountValue(std::string_view text) {
  // Eighteen digits always fit into int64_t, so the loop needs no overflow check. Leading zeros
  // count towards the limit.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A run of separators counts as one, so "\r\n" yields no empty token between its two characters.
std::vector<std::string_view> SplitTokens(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(separators, pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool FlagValue(std::string_view text) {
  static constexpr std::string_view kTrue = "true";
  const std::string_view trimmed = Trim(text);
  // Only "true" in any case counts; "1" and "yes" are false.
  if (trimmed.size() != kTrue.size()) return false;
  for (size_t i = 0; i < kTrue.size(); ++i) {
    const char c = trimmed[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kTrue[i]) return false;
  }
  return true;
}

}  // namespace core
