// Encoding of QuickLZ 1.5.0 streams of compression level 3 (no streaming
// buffer): the compressor of the release publisher, whose streams the
// launcher's decoder (core/quicklz.h) reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest data one stream holds: its sizes are 32-bit, header included.
constexpr size_t kQuickLzMaxDataSize = 0xffffffffu - 9;

// One stream of the data: a compressed body when it is smaller than the
// data, otherwise the data stored unchanged. The header is the short one
// below 216 bytes of data, as the format's own compressor writes it.
// Returns an empty vector for data larger than kQuickLzMaxDataSize.
std::vector<uint8_t> QuickLzEncode(const uint8_t* data, size_t size);
