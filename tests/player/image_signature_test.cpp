/*
 * Checks how ImageFormatOf tells image data apart by its first bytes alone: whole PNG and JPEG
 * heads get their own format, and other, shortened or damaged heads get kOther. PNG needs its full
 * eight-byte signature, while FF D8 counts as JPEG only when another FF follows it.
 */
#include "player/image_signature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using player::ImageFormat;

TEST(ImageFormatOfTest, OnlyPngAndJpegAreKnown) {
  const struct {
    const char* name;
    // A std::string made from a plain literal ends at the first zero byte, so a row whose zeros
    // matter passes the length as well, as the four bytes of the icon head do.
    std::string head;
    ImageFormat format;
  } cases[] = {
      {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), ImageFormat::kPng},
      {"PNG signature alone", "\x89PNG\r\n\x1A\n", ImageFormat::kPng},
      {"JPEG (JFIF)", "\xFF\xD8\xFF\xE0\x00\x10JFIF", ImageFormat::kJpeg},
      {"JPEG (Exif)", "\xFF\xD8\xFF\xE1", ImageFormat::kJpeg},
      {"BMP", "BM\x36\x00\x0C\x00", ImageFormat::kOther},
      {"GIF87a", "GIF87a", ImageFormat::kOther},
      {"GIF89a", "GIF89a", ImageFormat::kOther},
      {"TIFF little-endian", std::string("II*\0", 4), ImageFormat::kOther},
      {"TIFF big-endian", std::string("MM\0*", 4), ImageFormat::kOther},
      {"placeable WMF", "\xD7\xCD\xC6\x9A", ImageFormat::kOther},
      {"standard WMF", std::string("\x01\x00\x09\x00\x00\x03", 6), ImageFormat::kOther},
      {"EMF", std::string("\x01\x00\x00\x00\x6C\x00\x00\x00", 8), ImageFormat::kOther},
      {"icon", std::string("\x00\x00\x01\x00", 4), ImageFormat::kOther},
      {"PNG signature cut short", "\x89PNG\r\n\x1A", ImageFormat::kOther},
      {"PNG signature damaged", "\x89PNG\n\n\x1A\n", ImageFormat::kOther},
      {"JPEG start without a marker after it", "\xFF\xD8\x00\xE0", ImageFormat::kOther},
      {"two bytes of JPEG", "\xFF\xD8", ImageFormat::kOther},
      {"HTML error page", "<html><body>404</body></html>", ImageFormat::kOther},
      {"nothing", "", ImageFormat::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(player::ImageFormatOf(c.head), c.format) << c.name;
}

}  // namespace
