/*
 * Packs sample data with zstd and checks when the unpackers accept it. ChunkUnpacker takes a frame
 * only if its content has the named size and SHA-256 digest; UnpackSizedFrame relies on the size
 * in the frame's header, a cap and, optionally, an earlier text as prefix. Damaged inputs are made
 * from good frames by adding or dropping bytes, so each row differs from an accepted one in a
 * single respect.
 */
#include "core/chunk_unpack.h"
#include "core/release_signature.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ZSTD_compressBound gives room for the worst case, and the second resize cuts the buffer to the
// bytes written. A one-shot ZSTD_compress also puts the content size into the header, which
// UnpackSizedFrame needs.
Bytes Pack(const Bytes& data) {
  Bytes packed(ZSTD_compressBound(data.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
  return packed;
}

// The pattern repeats every 251 bytes, and samples whose seeds differ by one differ in every byte.
Bytes Sample(size_t size, uint8_t seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31 + seed) % 251);
  return data;
}

TEST(ChunkUnpack, TakesOnlyOneFrameOfTheNamedSizeAndDigest) {
  const Bytes chunk = Sample(100000, 7);
  const Bytes other = Sample(100000, 8);
  // Every row is checked against this digest, so the other chunk, which has the right size, can
  // fail only by its content.
  const std::string digest = core::Sha256Hex(chunk.data(), chunk.size());
  Bytes twoFrames = Pack(chunk);
  const Bytes second = Pack(Bytes{1});
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  Bytes trailing = Pack(chunk);
  trailing.push_back(0);
  Bytes cut = Pack(chunk);
  cut.pop_back();
  // Its first 100000 bytes are exactly the chunk, so stopping at the named size without noticing
  // the extra byte would wrongly match the digest.
  const Bytes longer = Pack(Sample(100001, 7));

  const struct {
    const char* name;
    Bytes packed;
    uint32_t size;
    bool accepted;
  } cases[] = {
      {"the chunk", Pack(chunk), 100000, true},
      {"another chunk's bytes", Pack(other), 100000, false},
      {"a second frame after it", twoFrames, 100000, false},
      {"a byte after it", trailing, 100000, false},
      {"cut short", cut, 100000, false},
      {"one byte more than the size", longer, 100000, false},
      {"a smaller size named", Pack(chunk), 99999, false},
      {"not zstd", chunk, 100000, false},
      {"nothing", Bytes(), 100000, false},
  };
  core::ChunkUnpacker unpacker;
  for (const auto& test : cases) {
    Bytes out;
    EXPECT_EQ(unpacker.Unpack(test.packed.data(), test.packed.size(), test.size, digest, &out), test.accepted)
        << test.name;
    if (test.accepted) {
      EXPECT_EQ(out, chunk) << test.name;
    }
  }
}

// A packed manifest: its size must be in the frame's header and within the
// cap, so memory is bounded before a byte is unpacked.
TEST(ChunkUnpack, APackedManifestUnpacksOnlyWithinItsCap) {
  const Bytes text = Sample(50000, 3);
  // A streamed frame whose header does not name its size.
  Bytes unsized(ZSTD_compressBound(text.size()) + 64);
  {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_outBuffer out = {unsized.data(), unsized.size(), 0};
    ZSTD_inBuffer in = {text.data(), text.size(), 0};
    // Starting with ZSTD_e_continue leaves the total unknown when the header is written;
    // ZSTD_e_end in the first call would let zstd record the size. The empty input below only
    // closes the frame.
    ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    ZSTD_inBuffer none = {nullptr, 0, 0};
    ZSTD_compressStream2(context, &out, &none, ZSTD_e_end);
    unsized.resize(out.pos);
    ZSTD_freeCCtx(context);
  }
  Bytes trailing = Pack(text);
  trailing.push_back(0);
  Bytes cut = Pack(text);
  cut.pop_back();
  const struct {
    const char* name;
    Bytes packed;
    // The cap is inclusive: 50000 bytes pass under a cap of 50000 and fail under 49999.
    size_t cap;
    bool accepted;
  } cases[] = {
      {"the manifest", Pack(text), 50000, true},
      {"above the cap", Pack(text), 49999, false},
      {"no size in the header", unsized, 50000, false},
      {"a byte after it", trailing, 50000, false},
      {"cut short", cut, 50000, false},
      {"not zstd", text, 50000, false},
      {"an empty manifest", Pack(Bytes()), 50000, true},
  };
  for (const auto& test : cases) {
    // Old content must be replaced, which the empty manifest shows: its result is an empty text,
    // not this one.
    std::string out = "left over";
    EXPECT_EQ(core::UnpackSizedFrame(test.packed.data(), test.packed.size(), test.cap, &out), test.accepted)
        << test.name;
    if (test.accepted) {
      // The std::string makes this a comparison of text; two const char* would compare addresses.
      EXPECT_EQ(Bytes(out.begin(), out.end()), test.name == std::string("an empty manifest") ? Bytes() : text)
          << test.name;
    }
  }
}

// A manifest packed against the one before it: only that one unpacks it.
TEST(ChunkUnpack, AManifestPackedAgainstAnEarlierOneNeedsThatOne) {
  const Bytes earlier = Sample(200000, 3);
  Bytes later = earlier;
  later[100000] ^= 1;
  Bytes packed(ZSTD_compressBound(later.size()));
  {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // A window of 2^19 = 524288 bytes spans both texts, 400000 bytes together, so the end of the
    // later one can still refer to the earlier one.
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 19);
    // The prefix is referenced, not copied, and holds for the next frame only, so it is set right
    // before compressing and must stay alive until then.
    ZSTD_CCtx_refPrefix(context, earlier.data(), earlier.size());
    packed.resize(ZSTD_compress2(context, packed.data(), packed.size(), later.data(), later.size()));
    ZSTD_freeCCtx(context);
  }
  // Without the prefix the 251 different bytes of one period would have to be spelled out, so a
  // size under 200 shows that it was used.
  EXPECT_LT(packed.size(), 200u);
  std::string out;
  ASSERT_TRUE(core::UnpackSizedFrame(packed.data(), packed.size(), later.size(), &out,
                                     std::string(earlier.begin(), earlier.end())));
  EXPECT_EQ(Bytes(out.begin(), out.end()), later);
  EXPECT_FALSE(core::UnpackSizedFrame(packed.data(), packed.size(), later.size(), &out));
  const Bytes other = Sample(200000, 4);
  // Cleared so that the right text from the first call cannot linger. The result of the next call
  // is not checked, since a raw prefix carries no identity and a wrong one may unpack to wrong
  // bytes without an error.
  out.clear();
  core::UnpackSizedFrame(packed.data(), packed.size(), later.size(), &out, std::string(other.begin(), other.end()));
  EXPECT_NE(Bytes(out.begin(), out.end()), later);
}

}  // namespace
