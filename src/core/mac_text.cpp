/*
 * Gives adapter addresses one spelling. NormaliseMacText parses text strictly into six bytes and
 * lets MacTextFromBytes write them, so "0a-1b-2c-3d-4e-5f" and its raw bytes both end as
 * "0A:1B:2C:3D:4E:5F". An empty result means the input was rejected.
 */
#include "core/mac_text.h"

namespace core {
namespace {

constexpr size_t kMacBytes = 6;
constexpr char kDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MacTextFromBytes(const unsigned char* bytes, size_t count) {
  if (count != kMacBytes) return {};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ':';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string NormaliseMacText(std::string_view text) {
  // "xx:xx:xx:xx:xx:xx": pairs at 0, 3, 6, ...; separators between them.
  if (text.size() != kMacBytes * 3 - 1) return {};
  unsigned char bytes[kMacBytes];
  for (size_t i = 0; i < kMacBytes; ++i) {
    const size_t at = i * 3;
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return {};
    // The last pair has no separator after it: at is 15 there, and index 17 is past the text's 17
    // characters.
    if (i + 1 < kMacBytes && text[at + 2] != ':' && text[at + 2] != '-') return {};
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return MacTextFromBytes(bytes, kMacBytes);
}

}  // namespace core
