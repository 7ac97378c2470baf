// The image formats the player decodes, told by their first bytes. Images come
// from the network: only the two formats a movie needs reach the system's
// decoders, never the others it would also parse (BMP, GIF, TIFF, icons,
// metafiles). No Windows headers, so it builds and is tested natively too.
#pragma once

#include <string_view>

namespace player {

enum class ImageFormat { kOther, kPng, kJpeg };

ImageFormat ImageFormatOf(std::string_view bytes);

}  // namespace player
