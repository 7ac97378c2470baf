#include "core/code_page_path.h"

namespace core {

std::vector<size_t> SeparatorOffsets(std::string_view path, LeadByteTest isLeadByte) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte == '\\' || byte == '/')
      offsets.push_back(i);
    else if (isLeadByte(byte))
      ++i;  // the character's second byte
  }
  return offsets;
}

size_t LengthWithoutTrailingSeparators(std::string_view path, size_t keep, LeadByteTest isLeadByte) {
  std::vector<size_t> offsets = SeparatorOffsets(path, isLeadByte);
  size_t length = path.size();
  while (length > keep && !offsets.empty() && offsets.back() == length - 1) {
    --length;
    offsets.pop_back();
  }
  return length;
}

}  // namespace core
