// File contents as they travel between the movie and the launcher: each byte
// as two hexadecimal digits, high digit first, no separators.
#pragma once

#include <string>
#include <string_view>

// Upper-case digits ("%02X" per byte), appended to out.
void AppendHex(std::string& out, const unsigned char* bytes, size_t count);

// The value of one digit: 0-9, a-f and A-F; any other character counts as 0.
unsigned HexDigitValue(char c);
