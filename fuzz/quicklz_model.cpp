/*
 * Decodes one QuickLZ stream in two stages. ModelDecode reads the header, refuses sizes that do
 * not fit the input, and only then sizes the output and copies a stored body or hands a compressed
 * one to DecodeCompressed. That function walks control bits, lowest first: 1 means a match copied
 * from earlier output, 0 a literal byte. Its bounds rest on the header checks made before it.
 */
#include "quicklz_model.h"

namespace {

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

size_t DecodeCompressed(const uint8_t* stream, int64_t headerSize, int64_t compressedSize,
                        std::vector<uint8_t>& out) {
  static const int kLiteralRun[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
  const int64_t lastIn = compressedSize - 1;
  const int64_t lastOut = static_cast<int64_t>(out.size()) - 1;
  int64_t src = headerSize;
  int64_t dst = 0;
  // A lone 1 is the marker left when a control word is used up, so starting with it forces the
  // first load.
  uint32_t control = 1;
  for (;;) {
    if (control == 1) {
      if (lastIn - src + 1 < 4) return 0;
      control = Le(stream + src, 4);
      src += 4;
    }
    // Four bytes must remain even for a one-byte match; this also covers the up to four literals
    // read below.
    if (lastIn - src + 1 < 4) return 0;
    const uint32_t v = Le(stream + src, 4);
    if (control & 1) {
      control >>= 1;
      int64_t offset, length;
      // The low two bits pick the form: byte 0x14 gives offset 5, length 3. The last form is the
      // third with its length field zero.
      if ((v & 3) == 0) {
        offset = (v >> 2) & 0x3f, length = 3, src += 1;
      } else if ((v & 3) == 1) {
        offset = (v >> 2) & 0x3fff, length = 3, src += 2;
      } else if ((v & 3) == 2) {
        offset = (v >> 6) & 0x3ff, length = ((v >> 2) & 0xf) + 3, src += 2;
      } else if ((v & 0x7f) != 3) {
        offset = (v >> 7) & 0x1ffff, length = ((v >> 2) & 0x1f) + 2, src += 3;
      } else {
        offset = (v >> 15) & 0x1ffff, length = ((v >> 7) & 0xff) + 3, src += 4;
      }
      // At least four output bytes must remain after a match: with 20 bytes in all and dst 10,
      // length may be at most 6.
      if (dst - offset < 0 || offset < 3 || length > lastOut - dst - 3) return 0;
      // Copying forward bytewise lets a match overlap itself: offset 3, length 8 repeats the last
      // three bytes.
      for (int64_t i = 0; i < length; ++i)
        out.at(static_cast<size_t>(dst + i)) = out.at(static_cast<size_t>(dst - offset + i));
      dst += length;
      continue;
    }
    // With 11 or fewer bytes left the tail takes over: an 11-byte output starts there, a 12-byte
    // one does not.
    if (dst >= lastOut - 10) break;
    // Counts the zero bits before the next 1, at most four: low bits 1000 give three literals.
    const int k = kLiteralRun[control & 15];
    for (int i = 0; i < k; ++i) out.at(static_cast<size_t>(dst + i)) = stream[src + i];
    control >>= k;
    src += k;
    dst += k;
  }
  while (dst <= lastOut) {
    if (control == 1) {
      // The tail holds literals only, so a control word is skipped unread; the new marker lasts 31
      // bytes.
      src += 4;
      control = 1u << 31;
    }
    if (src > lastIn) return 0;
    out.at(static_cast<size_t>(dst++)) = stream[src++];
    control >>= 1;
  }
  return out.size();
}

}  // namespace

ModelResult ModelDecode(const uint8_t* data, size_t available, size_t maxOutput) {
  ModelResult model;
  if (available < 1) return model;
  const int n = (data[0] & 2) ? 4 : 1;
  const int64_t headerSize = 1 + 2 * n;
  const int64_t fileSize = static_cast<int64_t>(available);
  if (fileSize < headerSize) return model;
  const int64_t compressedSize = Le(data + 1, n);
  const int64_t decompressedSize = Le(data + 1 + n, n);
  const bool compressed = (data[0] & 1) != 0;
  if (compressedSize < headerSize || compressedSize > fileSize) return model;
  if (!compressed && headerSize + decompressedSize > fileSize) return model;
  model.headerFits = true;
  if (decompressedSize > static_cast<int64_t>(maxOutput)) {
    model.tooLarge = true;
    return model;
  }
  // Allocated only after the limit check. A corrupt body leaves partly filled output with result
  // 0, and an empty one also gives 0.
  model.output.assign(static_cast<size_t>(decompressedSize), 0);
  if (!compressed) {
    for (int64_t i = 0; i < decompressedSize; ++i) model.output[static_cast<size_t>(i)] = data[headerSize + i];
    model.result = model.output.size();
  } else {
    model.result = DecodeCompressed(data, headerSize, compressedSize, model.output);
  }
  return model;
}
