#include "player/image_signature.h"

namespace player {

ImageFormat ImageFormatOf(std::string_view bytes) {
  // PNG: its 8-byte signature. JPEG: the start-of-image marker and the
  // marker prefix that must follow it.
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::kPng;
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return ImageFormat::kJpeg;
  return ImageFormat::kOther;
}

}  // namespace player
