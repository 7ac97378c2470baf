/*
 * Cuts the platform's arguments out of a command line and splits them into key and value pairs.
 * PlatformArgumentText removes the quotes and the leading path; SplitQQArgs and SplitXunLeiArgs
 * each read one platform's form of text. The scans for quotes, separators and letters step by
 * CharSize, which keeps them on character boundaries. Positions handed to FindChar must be such
 * boundaries, or a trail byte could be read as a character.
 */
#include "core/start_args.h"

#include "core/text.h"

namespace core {
namespace {

// Bytes of the character at text[i]: 2 for a lead byte with its trail byte
// present, else 1. A lead byte at the very end stands alone.
size_t CharSize(std::string_view text, size_t i, const LeadBytePredicate& isLeadByte) {
  return (i + 1 < text.size() && isLeadByte(static_cast<unsigned char>(text[i]))) ? 2 : 1;
}

// Position of the first single-byte character equal to `c` at or after `from`;
// npos when none. `from` must be a character boundary.
size_t FindChar(std::string_view text, char c, size_t from, const LeadBytePredicate& isLeadByte) {
  for (size_t i = from; i < text.size(); i += CharSize(text, i, isLeadByte)) {
    // The size test comes first so that a lead byte is not compared with `c`; its trail byte is
    // stepped over.
    if (CharSize(text, i, isLeadByte) == 1 && text[i] == c) return i;
  }
  return std::string_view::npos;
}

// Calls `change` for single-byte characters only. It replaces one byte by one byte, so the length
// and later positions hold.
template <typename Change>
void ChangeLetters(std::string& text, const LeadBytePredicate& isLeadByte, Change change) {
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text, i, isLeadByte);
    if (size == 1) text[i] = change(text[i]);
    i += size;
  }
}

}  // namespace

std::string RemoveQuotes(std::string_view text, const LeadBytePredicate& isLeadByte) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text, i, isLeadByte);
    // A double-byte character is copied whole, even if its trail byte has the value of a quote.
    if (size == 2 || text[i] != '"') result.append(text.substr(i, size));
    i += size;
  }
  return result;
}

std::optional<std::string> PlatformArgumentText(std::string_view commandLine, size_t exePathLength,
                                                const LeadBytePredicate& isLeadByte) {
  const std::string unquoted = RemoveQuotes(commandLine, isLeadByte);
  if (unquoted.size() <= exePathLength) return std::nullopt;
  // The path length is counted without quotes, which is why they go first. For "C:\a\b.exe" k=v
  // with the path quoted, the quote-free line has 14 bytes and the path 10; the last 4 are " k=v",
  // trimmed to "k=v". If only blanks follow the path, the result is an empty text, not nullopt.
  const size_t length = unquoted.size() - exePathLength;
  return std::string(Trim(std::string_view(unquoted).substr(unquoted.size() - length)));
}

void ToUpperInPlace(std::string& text, const LeadBytePredicate& isLeadByte) {
  ChangeLetters(text, isLeadByte,
                [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
}

void ToLowerInPlace(std::string& text, const LeadBytePredicate& isLeadByte) {
  ChangeLetters(text, isLeadByte,
                [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

// "A=1,B=x=y" gives A the value "1" and B the value "x=y". Commas before a value are skipped, so
// "A=,B=2" gives A the value "B=2".
StartArgs SplitQQArgs(std::string_view text, const LeadBytePredicate& isLeadByte) {
  StartArgs args;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && text[pos] == '=') ++pos;
    if (pos >= text.size()) break;
    const size_t keyEnd = FindChar(text, '=', pos, isLeadByte);
    if (keyEnd == std::string_view::npos) break;  // a key with no value
    const std::string_view key = text.substr(pos, keyEnd - pos);
    pos = keyEnd + 1;
    while (pos < text.size() && text[pos] == ',') ++pos;
    if (pos >= text.size()) break;  // a key with no value
    size_t valueEnd = FindChar(text, ',', pos, isLeadByte);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    args.emplace(key, text.substr(pos, valueEnd - pos));
    // Steps past the comma, or stays at the end of the text, where the next round stops.
    pos = valueEnd < text.size() ? valueEnd + 1 : valueEnd;
  }
  return args;
}

// "=a=b=c&d" gives a the value "b=c" and d an empty value.
StartArgs SplitXunLeiArgs(std::string_view text, const LeadBytePredicate& isLeadByte) {
  StartArgs args;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t pairEnd = FindChar(text, '&', pos, isLeadByte);
    if (pairEnd == std::string_view::npos) pairEnd = text.size();
    std::string_view pair = text.substr(pos, pairEnd - pos);
    // For the last pair this lies one past the end of the text, which ends the loop.
    pos = pairEnd + 1;
    while (!pair.empty() && pair.front() == '=') pair.remove_prefix(1);
    // An empty pair, or one of '=' alone, names no key.
    if (pair.empty()) continue;
    // The leading '=' are gone by now, so a key found here has at least one character.
    const size_t keyEnd = FindChar(pair, '=', 0, isLeadByte);
    if (keyEnd == std::string_view::npos)
      args.emplace(pair, std::string());
    else
      args.emplace(pair.substr(0, keyEnd), pair.substr(keyEnd + 1));
  }
  return args;
}

}  // namespace core
