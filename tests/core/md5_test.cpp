/*
 * Checks the MD5 code in memory and on files. Data goes through Md5Init, one or more Md5Update
 * calls and Md5Final, and the result must not depend on how the data was cut into pieces. The
 * in-memory digest, first held against published answers, then serves as the reference for the
 * file functions. Failures of the file functions show up as text on stderr, which the tests
 * capture.
 */
#include "core/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteBytes;

// The test suite of RFC 1321, appendix A.5.
const struct {
  const char* message;
  const char* digest;
} kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The high half of each byte comes first, so 0xd4 is written as d4, the order used in the
// published digests.
std::string Hex(const uint8_t digest[kMd5DigestSize]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kMd5DigestSize; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// The digest of data fed to one context in pieces of `piece` bytes.
std::string DigestInPieces(const void* data, size_t size, size_t piece) {
  Md5Context context;
  Md5Init(&context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The last piece is shortened to what is left. Empty data makes no Md5Update call at all, and a
  // piece of 0 would never end the loop.
  for (size_t done = 0; done < size; done += piece) Md5Update(&context, p + done, std::min(piece, size - done));
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &context);
  return Hex(digest);
}

// The unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on every platform. The
// top byte is taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> PseudoRandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(Md5, GivesTheRfc1321SuiteWhateverThePieces) {
  for (const auto& c : kRfc1321Suite) {
    // MD5 works on blocks of 64 bytes, so 63, 64 and 65 fall around a block's edge, and 1000
    // passes each message in one call. The message of 62 characters leaves no room for the padding
    // and the 8 length bytes in its block, which forces a second one.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}}) {
      EXPECT_EQ(DigestInPieces(c.message, std::strlen(c.message), piece), c.digest)
          << '"' << c.message << "\" in pieces of " << piece;
    }
  }
}

TEST(Md5, CountsTheLengthOverManyBlocks) {
  // A million bytes are exactly 15625 blocks, so the padding fills a block of its own. Pieces of
  // 4093 bytes are 63 blocks and 61 bytes, so partly filled blocks carry over between calls.
  const std::vector<uint8_t> million(1000000, 'a');
  EXPECT_EQ(DigestInPieces(million.data(), million.size(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(DigestInPieces(million.data(), million.size(), 4093), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, FinalLeavesTheContextZero) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, "abc", 3);
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &context);
  // Set with memset, not an initialiser, so that padding bytes are zero as well and memcmp can
  // compare the whole struct.
  Md5Context zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST(Md5HexOfFile, GivesTheRfc1321SuiteForFiles) {
  ScratchDir dir;
  for (const auto& c : kRfc1321Suite) {
    const std::string path = dir.File("message.bin");
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(c.message, c.message + std::strlen(c.message))));
    EXPECT_EQ(Md5HexOfFile(path), c.digest) << '"' << c.message << '"';
  }
}

// Sizes at the 1024-byte read blocks (the last read of an exact multiple
// finds nothing) and files many times larger than the stream's buffer.
TEST(Md5HexOfFile, EqualsTheDigestOfTheFilesBytes) {
  ScratchDir dir;
  const size_t sizes[] = {1023, 1024, 1025, 4096, 65536, 262144, 262145, 3 * 1048576 + 17};
  for (size_t size : sizes) {
    const std::vector<uint8_t> bytes = PseudoRandomBytes(size, static_cast<uint32_t>(size));
    const std::string path = dir.File("data.bin");
    ASSERT_TRUE(WriteBytes(path, bytes));
    EXPECT_EQ(Md5HexOfFile(path), DigestInPieces(bytes.data(), bytes.size(), bytes.size())) << size << " bytes";
  }
}

TEST(Md5HexOfFile, FileThatCannotBeOpenedGivesZerosAndAMessage) {
  ScratchDir dir;
  const std::string missing = dir.File("missing.bin");
  testing::internal::CaptureStderr();
  const std::string text = Md5HexOfFile(missing);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, kMd5HexOfUnopenableFile);
  EXPECT_EQ(text, std::string(32, '0'));
  EXPECT_EQ(message.rfind("Can not find the file!: ", 0), 0u) << message;

  uint8_t digest[kMd5DigestSize];
  // A pattern that is neither zero nor a likely digest shows that Md5OfFile leaves the buffer
  // alone when the file does not open; the zeros come from Md5HexOfFile.
  std::memset(digest, 0xab, sizeof digest);
  testing::internal::CaptureStderr();
  Md5OfFile(missing, digest);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Hex(digest), "abababababababababababababababab") << "the digest buffer was written";
}

#if !defined(_WIN32)
// Linux opens a folder for reading and fails the first read, which shows
// the read-error path; Windows refuses to open a folder.
TEST(Md5HexOfFile, ReadErrorGivesTheDigestOfWhatWasReadAndAMessage) {
  ScratchDir dir;
  // An empty name yields the path of the scratch folder itself.
  const std::string folder = dir.File("");
  testing::internal::CaptureStderr();
  const std::string text = Md5HexOfFile(folder);
  const std::string message = testing::internal::GetCapturedStderr();
  // The digest of no bytes at all, the first row of the suite, since the first read already
  // failed.
  EXPECT_EQ(text, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(message.rfind("Read error: ", 0), 0u) << message;
}
#endif

}  // namespace
