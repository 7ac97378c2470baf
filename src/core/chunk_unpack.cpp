#include "core/chunk_unpack.h"

#include <zstd.h>

#include "core/release_manifest.h"
#include "core/release_signature.h"

namespace core {

struct ChunkUnpacker::Context {
  ZSTD_DCtx* zstd = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(zstd); }
};

ChunkUnpacker::ChunkUnpacker() : context_(new Context) {}

ChunkUnpacker::~ChunkUnpacker() = default;

bool ChunkUnpacker::Unpack(const uint8_t* packed, size_t packedSize, uint32_t size, const std::string& sha256,
                           std::vector<uint8_t>* out) {
  if (context_->zstd == nullptr || size > kMaxChunkSize) return false;
  // Exactly one frame, all of the input: no bytes after it are accepted.
  if (ZSTD_findFrameCompressedSize(packed, packedSize) != packedSize) return false;
  out->resize(size);
  // One pass into the output buffer: no window is allocated, and a frame
  // that unpacks to more than the size fails for want of room.
  const size_t unpacked = ZSTD_decompressDCtx(context_->zstd, out->data(), out->size(), packed, packedSize);
  if (ZSTD_isError(unpacked) || unpacked != size) return false;
  return Sha256Hex(out->data(), out->size()) == sha256;
}

bool UnpackSizedFrame(const uint8_t* packed, size_t packedSize, size_t maxSize, std::string* out,
                      const std::string& prefix) {
  if (ZSTD_findFrameCompressedSize(packed, packedSize) != packedSize) return false;
  const unsigned long long size = ZSTD_getFrameContentSize(packed, packedSize);
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > maxSize) return false;
  const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context || (!prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size()))))
    return false;
  out->resize(static_cast<size_t>(size));
  // One pass into the output buffer, which holds the whole window: no more
  // memory than the size named, whatever window the frame asks for.
  const size_t unpacked = ZSTD_decompressDCtx(context.get(), &(*out)[0], out->size(), packed, packedSize);
  return !ZSTD_isError(unpacked) && unpacked == size;
}

}  // namespace core
