// 8-bit paths in the system's code page, walked by characters: in a code page
// of double-byte characters (936, 932, 949, 950) the second byte of a
// character may be 0x5C, the byte of '\', which is then no separator (GBK's
// "乗" is 0x81 0x5C). Which bytes start such a character is the caller's
// to say: IsDBCSLeadByte at the Windows edge.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace core {

// Whether a byte starts a character of two bytes.
using LeadByteTest = bool (*)(unsigned char);

// The offsets of the path's separators ('\' and '/'), from the left. A lead
// byte takes the byte after it, whatever that is; a lead byte at the end
// stands alone.
std::vector<size_t> SeparatorOffsets(std::string_view path, LeadByteTest isLeadByte);

// The path's length without its trailing separators, but at least `keep`
// bytes (a drive's root "C:\" keeps 3).
size_t LengthWithoutTrailingSeparators(std::string_view path, size_t keep, LeadByteTest isLeadByte);

}  // namespace core
