/*
 * Digests bytes handed over in pieces, or a whole file. A context needs Md5Init first, then the
 * Md5Update calls, then one Md5Final. Md5Update gathers partial blocks in the context's buffer and
 * passes whole ones to Transform, which carries the state from block to block; Md5Final sends its
 * padding and length through the same path. Md5OfFile runs this sequence over a file, and
 * Md5HexOfFile turns its digest into text.
 */
#include "core/md5.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Builds the word low byte first by shifting, so neither the host's byte order nor the alignment
// of p matters: bytes 01 02 03 04 give 0x04030201. The casts keep a high byte from being shifted
// into the sign bit of an int.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// n must be from 1 to 31, as a shift by 32 is undefined; the steps below pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds of RFC 1321, each step arranged so that as much as
// possible does not wait for b, the previous step's result: the message
// word and constant are added first, and G's two halves are disjoint bit
// sets, so they may be added instead of or-ed. The results are the RFC's.
inline void Ff(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  // The expression in d, b and c takes c's bit where b has a 1 and d's bit where b has a 0.
  a = Rotl(a + (x + t) + (d ^ (b & (c ^ d))), s) + b;
}
inline void Gg(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = Rotl(a + (x + t) + (c & ~d) + (b & d), s) + b;
}
inline void Hh(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = Rotl(a + (x + t) + (b ^ (c ^ d)), s) + b;
}
inline void Ii(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = Rotl(a + (x + t) + (c ^ (b | ~d)), s) + b;
}

// Digests whole 64-byte blocks straight from the caller's memory.
void Transform(uint32_t state[4], const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count != 0; --count, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(blocks + 4 * i);
    // The steps overwrite a to d, and each block's result is added to the values it started from.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // The variables change roles instead of being moved: each call updates its first argument,
    // which is b in the next call, and after four calls the order repeats. This first round takes
    // the words in sequence.
    Ff(a, b, c, d, x[0], 7, 0xd76aa478);
    Ff(d, a, b, c, x[1], 12, 0xe8c7b756);
    Ff(c, d, a, b, x[2], 17, 0x242070db);
    Ff(b, c, d, a, x[3], 22, 0xc1bdceee);
    Ff(a, b, c, d, x[4], 7, 0xf57c0faf);
    Ff(d, a, b, c, x[5], 12, 0x4787c62a);
    Ff(c, d, a, b, x[6], 17, 0xa8304613);
    Ff(b, c, d, a, x[7], 22, 0xfd469501);
    Ff(a, b, c, d, x[8], 7, 0x698098d8);
    Ff(d, a, b, c, x[9], 12, 0x8b44f7af);
    Ff(c, d, a, b, x[10], 17, 0xffff5bb1);
    Ff(b, c, d, a, x[11], 22, 0x895cd7be);
    Ff(a, b, c, d, x[12], 7, 0x6b901122);
    Ff(d, a, b, c, x[13], 12, 0xfd987193);
    Ff(c, d, a, b, x[14], 17, 0xa679438e);
    Ff(b, c, d, a, x[15], 22, 0x49b40821);

    // The word index now starts at 1 and grows by 5 modulo 16.
    Gg(a, b, c, d, x[1], 5, 0xf61e2562);
    Gg(d, a, b, c, x[6], 9, 0xc040b340);
    Gg(c, d, a, b, x[11], 14, 0x265e5a51);
    Gg(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Gg(a, b, c, d, x[5], 5, 0xd62f105d);
    Gg(d, a, b, c, x[10], 9, 0x02441453);
    Gg(c, d, a, b, x[15], 14, 0xd8a1e681);
    Gg(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Gg(a, b, c, d, x[9], 5, 0x21e1cde6);
    Gg(d, a, b, c, x[14], 9, 0xc33707d6);
    Gg(c, d, a, b, x[3], 14, 0xf4d50d87);
    Gg(b, c, d, a, x[8], 20, 0x455a14ed);
    Gg(a, b, c, d, x[13], 5, 0xa9e3e905);
    Gg(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Gg(c, d, a, b, x[7], 14, 0x676f02d9);
    Gg(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Here the index starts at 5 and grows by 3 modulo 16.
    Hh(a, b, c, d, x[5], 4, 0xfffa3942);
    Hh(d, a, b, c, x[8], 11, 0x8771f681);
    Hh(c, d, a, b, x[11], 16, 0x6d9d6122);
    Hh(b, c, d, a, x[14], 23, 0xfde5380c);
    Hh(a, b, c, d, x[1], 4, 0xa4beea44);
    Hh(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Hh(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Hh(b, c, d, a, x[10], 23, 0xbebfbc70);
    Hh(a, b, c, d, x[13], 4, 0x289b7ec6);
    Hh(d, a, b, c, x[0], 11, 0xeaa127fa);
    Hh(c, d, a, b, x[3], 16, 0xd4ef3085);
    Hh(b, c, d, a, x[6], 23, 0x04881d05);
    Hh(a, b, c, d, x[9], 4, 0xd9d4d039);
    Hh(d, a, b, c, x[12], 11, 0xe6db99e5);
    Hh(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Hh(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Here the index starts at 0 and grows by 7 modulo 16.
    Ii(a, b, c, d, x[0], 6, 0xf4292244);
    Ii(d, a, b, c, x[7], 10, 0x432aff97);
    Ii(c, d, a, b, x[14], 15, 0xab9423a7);
    Ii(b, c, d, a, x[5], 21, 0xfc93a039);
    Ii(a, b, c, d, x[12], 6, 0x655b59c3);
    Ii(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Ii(c, d, a, b, x[10], 15, 0xffeff47d);
    Ii(b, c, d, a, x[1], 21, 0x85845dd1);
    Ii(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Ii(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Ii(c, d, a, b, x[6], 15, 0xa3014314);
    Ii(b, c, d, a, x[13], 21, 0x4e0811a1);
    Ii(a, b, c, d, x[4], 6, 0xf7537e82);
    Ii(d, a, b, c, x[11], 10, 0xbd3af235);
    Ii(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Ii(b, c, d, a, x[9], 21, 0xeb86d391);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr size_t kReadBlockSize = 1024;
// The stream's own buffer: the 1024-byte reads are served from it, so the
// system is asked for data (a costly call, above all under Wine) only once
// per this many bytes.
constexpr size_t kStreamBufferSize = 256 * 1024;

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
}

void Md5Update(Md5Context* context, const void* data, size_t size) {
  if (size == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // count is in bits, so this is the number of bytes waiting in buffer: after 100 bytes it is 800
  // >> 3 = 100, and 100 & 63 = 36. It must be read before count is advanced.
  size_t used = (context->count[0] >> 3) & 63;
  // The two halves are joined so that a carry out of the low word reaches the high one.
  uint64_t bits = static_cast<uint64_t>(context->count[1]) << 32 | context->count[0];
  bits += static_cast<uint64_t>(size) << 3;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  if (used != 0) {
    const size_t take = 64 - used;
    // The input does not complete the waiting block, so there is nothing to transform yet.
    if (size < take) {
      std::memcpy(context->buffer + used, input, size);
      return;
    }
    std::memcpy(context->buffer + used, input, take);
    Transform(context->state, context->buffer, 1);
    input += take;
    size -= take;
  }
  // With fewer than 64 bytes left the count is 0 and the state stays as it is. Otherwise 150
  // bytes, for example, make two blocks, and the 22 bytes from offset 128 go to the start of the
  // buffer for the next call.
  Transform(context->state, input, size / 64);
  std::memcpy(context->buffer, input + (size & ~static_cast<size_t>(63)), size & 63);
}

void Md5Final(uint8_t digest[kMd5DigestSize], Md5Context* context) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t length[8];
  // The length is saved before padding, because the padding call below advances count too.
  Store32(length, context->count[0]);
  Store32(length + 4, context->count[1]);
  const size_t used = (context->count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, so that the 8 length bytes exactly complete a block. With 10 bytes
  // waiting it adds 46; with 60 the length no longer fits, so it adds 60 and ends in the next
  // block. The most it needs is 64, at 56 waiting, which is the size of kPadding.
  Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  Md5Update(context, length, sizeof length);
  for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}

void Md5OfFile(const std::string& path, uint8_t digest[kMd5DigestSize]) {
  Md5Context context;
  Md5Init(&context);
  // Declared before the file, so it outlives the stream that uses it.
  const std::unique_ptr<char[]> streamBuffer(new char[kStreamBufferSize]);
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::perror("Can not find the file!");
    return;
  }
  // setvbuf has to come after opening and before the first read.
  std::setvbuf(file.get(), streamBuffer.get(), _IOFBF, kStreamBufferSize);
  uint8_t block[kReadBlockSize];
  // The end shows only once a read runs into it: a 1024-byte file takes a second fread that
  // returns 0, which Md5Update ignores.
  while (!std::feof(file.get())) {
    const size_t got = std::fread(block, 1, sizeof block, file.get());
    if (std::ferror(file.get())) {
      std::perror("Read error");
      break;
    }
    Md5Update(&context, block, got);
  }
  file.reset();
  Md5Final(digest, &context);
}

std::string Md5HexOfFile(const std::string& path) {
  static const char kDigits[] = "0123456789abcdef";
  uint8_t digest[kMd5DigestSize] = {};  // stays zero when the file cannot be opened
  Md5OfFile(path, digest);
  std::string text;
  text.reserve(2 * kMd5DigestSize);
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}
