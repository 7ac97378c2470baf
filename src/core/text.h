// Small text conversions shared by the configuration and start-argument readers.
// Text is 8-bit in the system code page; only ASCII bytes are ever changed or
// treated as separators, so double-byte characters pass through untouched.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace core {

// The C library's decimal reading: leading white space, an optional sign,
// digits up to the first other character; 0 without digits. Saturates
// instead of overflowing.
int DecimalValue(std::string_view text);

// A count written with decimal digits only, at most 18 of them (so it stays
// below 2^63); -1 for any other text, the empty one included.
int64_t CountValue(std::string_view text);

// Tokens between any of the separator bytes; empty tokens are skipped.
std::vector<std::string_view> SplitTokens(std::string_view text, std::string_view separators);

// White space trimmed at both ends.
std::string_view Trim(std::string_view text);

// A resource flag: true when the trimmed text reads "true" in any case.
bool FlagValue(std::string_view text);

}  // namespace core
