// The Windows builds of libcurl and zstd that scripts/bootstrap.sh makes, as
// the update engine uses them: many chunks fetched at once share a few
// connections only if libcurl speaks HTTP/2, and each chunk is a zstd frame
// unpacked into a buffer of the size the manifest gives.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

TEST(BootstrapLibraries, CurlSpeaksHttp2) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0) << "libcurl " << info->version;
  EXPECT_NE(info->nghttp2_version, nullptr);
}

TEST(BootstrapLibraries, ZstdRoundTripIntoBoundedBuffer) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += "chunk " + std::to_string(i * 7919 % 1009) + '\n';
  std::vector<char> packed(ZSTD_compressBound(input.size()));
  const size_t packedSize = ZSTD_compress(packed.data(), packed.size(), input.data(), input.size(), 3);
  ASSERT_FALSE(ZSTD_isError(packedSize)) << ZSTD_getErrorName(packedSize);
  EXPECT_LT(packedSize, input.size());

  std::vector<char> out(input.size());
  const size_t size = ZSTD_decompress(out.data(), out.size(), packed.data(), packedSize);
  ASSERT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  EXPECT_EQ(std::string(out.data(), size), input);

  // A frame that does not fit is refused, not written past the buffer's end.
  std::vector<char> tooSmall(input.size() - 1);
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(tooSmall.data(), tooSmall.size(), packed.data(), packedSize)));
}

}  // namespace
