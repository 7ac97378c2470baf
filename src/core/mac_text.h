// The text form of a network adapter's address that the movie and the launch
// reports expect: six pairs of upper-case hexadecimal digits joined by ':'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// From the adapter's raw address; empty unless it is six bytes long.
std::string MacTextFromBytes(const unsigned char* bytes, size_t count);

// From an address as a management interface writes it: six pairs of hex
// digits in either case, separated by ':' or '-'. Empty when the text is not
// such an address.
std::string NormaliseMacText(std::string_view text);

}  // namespace core
