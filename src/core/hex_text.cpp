/*
 * Converts bytes to hex digits and one digit back to its value: byte 0xAF becomes "AF".
 */
#include "core/hex_text.h"

void AppendHex(std::string& out, const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // What out already holds stays in front; the digit pairs are written by index behind it.
  const size_t start = out.size();
  out.resize(start + count * 2);
  for (size_t i = 0; i < count; ++i) {
    out[start + 2 * i] = kDigits[bytes[i] >> 4];
    out[start + 2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

unsigned HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}
