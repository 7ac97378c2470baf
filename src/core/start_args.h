// The hosting platforms' start arguments, cut from the launcher's command line
// and split into pairs. Text is 8-bit in the system code page: every scan
// steps over double-byte characters whole, so a trail byte is never taken for
// a quote, a separator or a letter.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// True for the first byte of a double-byte character (IsDBCSLeadByte).
using LeadBytePredicate = std::function<bool(unsigned char)>;

// Key to value, byte-wise ascending keys; a key seen again keeps its first value.
using StartArgs = std::map<std::string, std::string>;

// The text with every double quote removed.
std::string RemoveQuotes(std::string_view text, const LeadBytePredicate& isLeadByte);

// The platform's argument text: the quote-free command line with its first
// exePathLength bytes dropped (the platform starts the launcher by its full
// path), trimmed. Nothing when the quote-free line is not longer than the path.
std::optional<std::string> PlatformArgumentText(std::string_view commandLine, size_t exePathLength,
                                                const LeadBytePredicate& isLeadByte);

// ASCII letters changed in place; double-byte characters are left whole.
void ToUpperInPlace(std::string& text, const LeadBytePredicate& isLeadByte);
void ToLowerInPlace(std::string& text, const LeadBytePredicate& isLeadByte);

// The QQ Game Hall's form "KEY=VALUE,KEY=VALUE": a key runs to the next '='
// ('=' where a key would begin is skipped), its value to the next ',' or the
// end (',' where a value would begin is skipped), so a value may hold '='.
// A key without a value ends the split.
StartArgs SplitQQArgs(std::string_view text, const LeadBytePredicate& isLeadByte);

// The XunLei box's form "key=value&key=value": empty pairs are skipped; a key
// runs to the pair's first '=' ('=' at the pair's start is skipped), the value
// is the rest and may hold '='; a pair without '=' has an empty value.
StartArgs SplitXunLeiArgs(std::string_view text, const LeadBytePredicate& isLeadByte);

}  // namespace core
