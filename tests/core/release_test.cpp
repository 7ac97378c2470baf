/*
 * Checks how release data is judged before it is used: the names of files, the two manifest
 * formats, the version hint, the keys and the signatures over files. The path and manifest
 * functions answer with the text of a problem, empty when there is none, and the tests compare its
 * exact wording. The manifest tests format a good sample and parse either that text or a copy with
 * one change. The signature tests use real key pairs and real files in a scratch folder, and need
 * StartSodium to succeed first.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/release_manifest.h"
#include "core/release_path.h"
#include "core/release_signature.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

TEST(ReleasePath, AcceptsRelativeNamesWindowsHolds) {
  // An empty answer means the name is allowed. Many of these are near misses: COM10 and nulls.txt
  // only begin like device names, con x.txt has more than spaces between con and the dot, and x~
  // and a~b lack the digits that make a short name such as PROGRA~1.
  for (const char* path : {"game.exe", "data/levels.txt", "a/b/c/d.bin", "console/x", "COM10", "LPT10.txt", "nulls.txt",
                           "my file (1).txt", ".hidden", "name.with.dots", "x~y#z%+,;=@[]{}'!&$", "data/morvane-x.txt",
                           "morvane", "part", "nul_x.txt", "a~b", "com10", "con x.txt", "x~", "~.txt"}) {
    EXPECT_EQ(core::ReleasePathProblem(path), "") << path;
  }
}

// A problem inside a longer path quotes only the part at fault, so con.d/x is refused for 'con.d'.
// Device names count in upper and lower case and with extensions after them, which is why
// prn.tar.gz is refused too. The names the launcher keeps are also matched in either case, some of
// them by an ending such as .part. The string with a zero byte is given its length of 3, as it
// would otherwise stop after the first letter.
TEST(ReleasePath, RefusesEveryNameWindowsCannotHoldOrThatLeavesTheFolder) {
  const struct {
    std::string path;
    const char* problem;
  } cases[] = {
      {"", "an empty path"},
      {"/etc/passwd", "an absolute path"},
      {"C:/Windows/x.dll", "the character ':'"},
      {"C:x", "the character ':'"},
      {"\\\\server\\share\\x", "the character '\\'"},
      {"..\\x", "the character '\\'"},
      {"../x", "a '..' name"},
      {"a/../../x", "a '..' name"},
      {"a/./x", "a '.' name"},
      {"a//x", "an empty name (a leading, doubled or trailing '/')"},
      {"a/", "an empty name (a leading, doubled or trailing '/')"},
      {"CON", "the device name 'CON'"},
      {"data/nul.txt", "the device name 'nul.txt'"},
      {"Aux", "the device name 'Aux'"},
      {"prn.tar.gz", "the device name 'prn.tar.gz'"},
      {"com1", "the device name 'com1'"},
      {"LPT9.log", "the device name 'LPT9.log'"},
      {"com0", "the device name 'com0'"},
      {"con.d/x", "the device name 'con.d'"},
      {"conout$", "the device name 'conout$'"},
      // Windows drops the spaces that end the part before the extension.
      {"nul .txt", "the device name 'nul .txt'"},
      {"data/COM1 .x", "the device name 'COM1 .x'"},
      {"con  .a.b", "the device name 'con  .a.b'"},
      {"MORVAN~1.JSO", "the short name form 'MORVAN~1.JSO'"},
      {"PROGRA~1/x", "the short name form 'PROGRA~1'"},
      {"data/a~b~12", "the short name form 'a~b~12'"},
      {"~0", "the short name form '~0'"},
      {"name.", "a name ending in a dot or a space"},
      {"name ", "a name ending in a dot or a space"},
      {"dir./x", "a name ending in a dot or a space"},
      {"a<b", "the character '<'"},
      {"a>b", "the character '>'"},
      {"a\"b", "the character '\"'"},
      {"a|b", "the character '|'"},
      {"a?b", "the character '?'"},
      {"a*b", "the character '*'"},
      {std::string("a\tb"), "a control character"},
      {std::string("a\x7f"), "a control character"},
      {std::string("a\0b", 3), "a control character"},
      {"caf\xc3\xa9.txt", "a character outside ASCII"},
      {std::string(161, 'x'), "longer than 160 characters"},
      {"morvane-state.json", "a name the launcher keeps for itself"},
      {"MORVANE-Staging/files/game.exe", "a name the launcher keeps for itself"},
      {"data/pack.bin.part", "a name the launcher keeps for itself"},
      {"data/pack.bin.Download", "a name the launcher keeps for itself"},
      {"x.unpacked", "a name the launcher keeps for itself"},
      {"x.validator", "a name the launcher keeps for itself"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::ReleasePathProblem(c.path), c.problem) << c.path;
  EXPECT_EQ(core::ReleasePathProblem(std::string(160, 'x')), "");
}

core::ReleaseManifest SampleManifest() {
  // The second entry reuses the variable, so it keeps the digests and the packed name of the first
  // and differs only in path, size and packed size. The digests are filler of the right length;
  // they are not hashes of any content, since the parser is given only the manifest's text.
  core::ReleaseManifest manifest;
  manifest.version = 7;
  manifest.run = "game.exe";
  core::ReleaseFile file;
  file.path = "game.exe";
  file.size = 4096;
  file.sha256 = std::string(64, 'a');
  file.md5 = std::string(32, 'b');
  file.packedSha256 = std::string(64, 'c');
  // This has to follow packedSha256, since the name is made from it: files/, the 64 digits, then
  // .qlz. The parser refuses a packed name that does not match the digest.
  file.packed = core::PackedName(file.packedSha256);
  file.packedSize = 1000;
  manifest.files.push_back(file);
  file.path = "data/levels.txt";
  file.size = 0;
  file.packedSize = 3;
  manifest.files.push_back(file);
  return manifest;
}

TEST(ReleaseManifest, ReadsWhatItFormats) {
  const core::ReleaseManifest manifest = SampleManifest();
  const std::string text = core::FormatReleaseManifest(manifest);
  core::ReleaseManifest read;
  ASSERT_EQ(core::ParseReleaseManifest(text, &read), "") << text;
  EXPECT_EQ(read.version, 7u);
  EXPECT_EQ(read.run, "game.exe");
  ASSERT_EQ(read.files.size(), 2u);
  const core::ReleaseFile& file = read.files[0];
  EXPECT_EQ(file.path, "game.exe");
  EXPECT_EQ(file.size, 4096u);
  EXPECT_EQ(file.sha256, std::string(64, 'a'));
  EXPECT_EQ(file.md5, std::string(32, 'b'));
  EXPECT_EQ(file.packed, "files/" + std::string(64, 'c') + ".qlz");
  EXPECT_EQ(file.packedSize, 1000u);
  EXPECT_EQ(file.packedSha256, std::string(64, 'c'));
  EXPECT_EQ(read.files[1].path, "data/levels.txt");
  // Formatting what was read must give the same text, which also covers the fields of the second
  // file that are not compared one by one.
  EXPECT_EQ(core::FormatReleaseManifest(read), text);
}

// Each rule, by one change to a good manifest's text.
TEST(ReleaseManifest, RefusesEveryBrokenRule) {
  const std::string good = core::FormatReleaseManifest(SampleManifest());
  // Replaces the first match only. Both entries hold keys such as size and md5, so such a change
  // lands in game.exe, and the expected problems name that file. A search text that is absent
  // fails the test, so a case cannot pass without its change having been made.
  const auto changed = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string hexA(64, 'a');
  // Where two entries clash, the later one is named and the earlier one quoted, as with GAME.exe
  // against game.exe. Names are compared without regard to case, and a file may not serve as a
  // folder as well, so game.exe/b is refused. 4294967296 is 2^32, one above the largest 32-bit
  // size. Changing the first digit of the packed name makes it differ from packedSha256, which
  // stays as it was.
  const struct {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"not JSON", "{", "not a JSON object"},
      {"an array", "[]", "not a JSON object"},
      {"another format", changed("\"format\": 1", "\"format\": 3"), "not a manifest of format 1 or 2"},
      {"format 1 files as format 2", changed("\"format\": 1", "\"format\": 2"),
       "file 'game.exe': a packed copy in a manifest of format 2"},
      {"version 0", changed("\"version\": 7", "\"version\": 0"), "no version of 1 or more"},
      {"negative version", changed("\"version\": 7", "\"version\": -7"), "no version of 1 or more"},
      {"fractional version", changed("\"version\": 7", "\"version\": 7.5"), "no version of 1 or more"},
      {"version as text", changed("\"version\": 7", "\"version\": \"7\""), "no version of 1 or more"},
      {"no program", changed("\"run\": \"game.exe\"", "\"runs\": \"game.exe\""), "no program to run"},
      {"a program not listed", changed("\"run\": \"game.exe\"", "\"run\": \"other.exe\""),
       "the program to run, 'other.exe', is none of the files"},
      {"no files", changed("\"files\"", "\"file\""), "no list of files"},
      {"a parent path", changed("\"path\": \"data/levels.txt\"", "\"path\": \"../levels.txt\""),
       "file '../levels.txt': a '..' name"},
      {"a backslash path", changed("\"path\": \"data/levels.txt\"", "\"path\": \"..\\\\x\""),
       "file '..\\x': the character '\\'"},
      {"an absolute path", changed("\"path\": \"data/levels.txt\"", "\"path\": \"/etc/x\""),
       "file '/etc/x': an absolute path"},
      {"a path twice, in other case", changed("\"path\": \"data/levels.txt\"", "\"path\": \"GAME.exe\""),
       "file 'GAME.exe': the same name as 'game.exe' on Windows"},
      {"a short name form", changed("\"path\": \"data/levels.txt\"", "\"path\": \"MORVAN~1.JSO\""),
       "file 'MORVAN~1.JSO': the short name form 'MORVAN~1.JSO'"},
      {"a device with a space", changed("\"path\": \"data/levels.txt\"", "\"path\": \"data/nul .txt\""),
       "file 'data/nul .txt': the device name 'nul .txt'"},
      {"a file and a folder of it", changed("\"path\": \"data/levels.txt\"", "\"path\": \"game.exe/b\""),
       "file 'game.exe/b': in a folder of the same name as the file 'game.exe' on Windows"},
      {"a file and a folder of it, in other case",
       changed("\"path\": \"data/levels.txt\"", "\"path\": \"GAME.EXE/b\""),
       "file 'GAME.EXE/b': in a folder of the same name as the file 'game.exe' on Windows"},
      {"a key twice at the top", changed("\"version\": 7", "\"version\": 7, \"version\": 7"),
       "the key 'version' twice in one object"},
      {"a key twice in a file entry",
       changed("\"md5\": \"" + std::string(32, 'b'), "\"md5\": \"" + std::string(32, 'b') + "\", \"md5\": \"" +
                                                         std::string(32, 'b')),
       "the key 'md5' twice in one object"},
      {"a key twice, the second empty", changed("\"version\": 7", "\"\": 1, \"\": 2, \"version\": 7"),
       "the key '' twice in one object"},
      {"a size beyond 32 bits", changed("\"size\": 4096", "\"size\": 4294967296"),
       "file 'game.exe': no size of 32 bits"},
      {"an upper-case digest", changed("\"sha256\": \"" + hexA, "\"sha256\": \"" + std::string(64, 'A')),
       "file 'game.exe': no SHA-256"},
      {"a short MD5", changed("\"md5\": \"" + std::string(32, 'b'), "\"md5\": \"" + std::string(31, 'b')),
       "file 'game.exe': no MD5"},
      {"a packed name of another digest", changed("\"packed\": \"files/c", "\"packed\": \"files/d"),
       "file 'game.exe': a packed name that is not its digest's"},
      {"a packed name elsewhere", changed("\"packed\": \"files/", "\"packed\": \"../"),
       "file 'game.exe': a packed name that is not its digest's"},
  };
  for (const auto& c : cases) {
    core::ReleaseManifest manifest;
    EXPECT_EQ(core::ParseReleaseManifest(c.text, &manifest), c.problem) << c.name;
  }
  // Keys differing in case are two keys, to JSON.parse as to the manifest.
  core::ReleaseManifest manifest;
  // The text now holds version 7 and Version 8. The second is a key the manifest does not use, and
  // it must neither be refused nor replace the 7.
  EXPECT_EQ(core::ParseReleaseManifest(changed("\"version\": 7", "\"version\": 7, \"Version\": 8"), &manifest), "");
  EXPECT_EQ(manifest.version, 7u);
}

// Makes a digest of one digit written 64 times, so a test can tell chunks apart by a letter.
// Offset and size count bytes of the file, packedSize those of the packed chunk.
core::FileChunk Chunk(uint64_t offset, uint32_t size, char digit, uint32_t packedSize) {
  return core::FileChunk{offset, size, std::string(64, digit), packedSize};
}

// Covers three shapes that format 2 allows: a file of two chunks, one of a single chunk, and an
// empty file with none. The chunks of game.exe meet without a gap, 65536 + 34464 = 100000. The
// second is packed in 34500 bytes, more than its own 34464, which is allowed up to
// MaxPackedChunkSize.
core::ReleaseManifest SampleChunkedManifest() {
  core::ReleaseManifest manifest;
  manifest.format = core::kChunkedManifestFormat;
  manifest.version = 7;
  manifest.run = "game.exe";
  core::ReleaseFile file;
  file.path = "game.exe";
  file.size = 100000;
  file.sha256 = std::string(64, 'a');
  file.md5 = std::string(32, 'b');
  file.chunks = {Chunk(0, 65536, 'a', 20311), Chunk(65536, 34464, 'b', 34500)};
  manifest.files.push_back(file);
  file.path = "data/levels.txt";
  file.size = 65536;
  file.chunks = {Chunk(0, 65536, 'c', 1000)};
  manifest.files.push_back(file);
  file.path = "empty.txt";
  file.size = 0;
  file.chunks.clear();
  manifest.files.push_back(file);
  return manifest;
}

TEST(ChunkedManifest, NamesAndBounds) {
  EXPECT_EQ(core::ChunkName(std::string(64, 'e')), "chunks/" + std::string(64, 'e') + ".zst");
  // zstd's bound for one frame: the size, 1/256 of it, and a margin below 128 KiB.
  EXPECT_EQ(core::MaxPackedChunkSize(1), 1u + 63);
  // For 65536 bytes, 1/256 is 256 and the margin is (131072 - 65536) / 2048 = 32. The margin
  // reaches 0 at 131072, so from there on only the 1/256 is added. For 1 byte it is 131071 / 2048,
  // rounded down to 63.
  EXPECT_EQ(core::MaxPackedChunkSize(65536), 65536u + 256 + 32);
  EXPECT_EQ(core::MaxPackedChunkSize(131072), 131072u + 512);
  EXPECT_EQ(core::MaxPackedChunkSize(core::kMaxChunkSize), core::kMaxChunkSize + core::kMaxChunkSize / 256);
}

// The packed copies of a manifest lie beside it: their suffix ends the path,
// and a query (a token a CDN asks for) stays for them too.
TEST(ChunkedManifest, PackedCopiesAreNamedAtTheEndOfThePath) {
  // The suffix goes before the first '?'; a later one is part of the query and stays. A '#' ends
  // the path as well and is dropped with all that follows it, so in the last case ?b belongs to
  // the fragment and goes too.
  const struct {
    const char* url;
    const char* packed;
  } cases[] = {
      {"https://cdn.example/rel/manifest.json", "https://cdn.example/rel/manifest.json.zst"},
      {"https://cdn.example/rel/manifest.json?token=ab&e=9", "https://cdn.example/rel/manifest.json.zst?token=ab&e=9"},
      {"http://127.0.0.1:8080/manifest.json?a=1?b=2", "http://127.0.0.1:8080/manifest.json.zst?a=1?b=2"},
      {"https://cdn.example/manifest.json?v=1#top", "https://cdn.example/manifest.json.zst?v=1"},
      {"https://cdn.example/manifest.json#a?b", "https://cdn.example/manifest.json.zst"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::UrlWithPathSuffix(c.url, core::kPackedManifestSuffix), c.packed) << c.url;
  // The suffix for version 7 carries that number and takes the same place, before the query.
  EXPECT_EQ(core::UrlWithPathSuffix("https://cdn.example/manifest.json?t=1", core::ManifestDeltaSuffix(7)),
            "https://cdn.example/manifest.json.from-7.zst?t=1");
}

TEST(ChunkedManifest, ReadsWhatItFormats) {
  core::ReleaseManifest manifest = SampleChunkedManifest();
  // A file above 4 GiB: 1192 chunks of the largest size, all one digest.
  core::ReleaseFile pack = manifest.files[0];
  pack.path = "data/pack.bin";
  pack.size = 5000000000;
  pack.chunks.clear();
  // Adds chunks while a whole one still fits: 1192 of 4194304 bytes reach 4999610368, which leaves
  // 389632 for the last. They may share one digest because they also share size and packed size.
  for (uint64_t offset = 0; offset + core::kMaxChunkSize <= pack.size; offset += core::kMaxChunkSize)
    pack.chunks.push_back(Chunk(offset, core::kMaxChunkSize, 'd', 123));
  // The factor is widened to 64 bits first, because this offset lies above 4 GiB and the product
  // would wrap where size_t has 32 bits.
  pack.chunks.push_back(Chunk(pack.chunks.size() * uint64_t{core::kMaxChunkSize}, 389632, 'e', 389632 + 1000));
  manifest.files.push_back(pack);
  const std::string text = core::FormatReleaseManifest(manifest);
  EXPECT_EQ(text.compare(0, 15, "{\n  \"format\": 2"), 0) << text.substr(0, 100);
  EXPECT_NE(text.find("\"chunks\": [\n      [0, 65536, \"" + std::string(64, 'a') + "\", 20311],\n      [65536, "),
            std::string::npos);
  EXPECT_NE(text.find("\"path\": \"empty.txt\", \"size\": 0, \"sha256\": \"" + std::string(64, 'a') + "\", \"md5\": \"" +
                      std::string(32, 'b') + "\", \"chunks\": []}"),
            std::string::npos);
  // The packed size stands in a chunk as a bare fourth number, so no key with packed in its name
  // may appear in format 2.
  EXPECT_EQ(text.find("packed"), std::string::npos);
  core::ReleaseManifest read;
  ASSERT_EQ(core::ParseReleaseManifest(text, &read), "");
  EXPECT_EQ(read.format, core::kChunkedManifestFormat);
  ASSERT_EQ(read.files.size(), 4u);
  EXPECT_EQ(read.files[3].size, 5000000000u);
  ASSERT_EQ(read.files[3].chunks.size(), 1193u);
  EXPECT_EQ(read.files[3].chunks.back().offset, 4999610368u);
  EXPECT_EQ(read.files[3].chunks.back().packedSize, 390632u);
  EXPECT_EQ(read.files[0].chunks[1].sha256, std::string(64, 'b'));
  EXPECT_TRUE(read.files[2].chunks.empty());
  EXPECT_EQ(core::FormatReleaseManifest(read), text);
}

// Each rule, by one change to a good manifest's text.
TEST(ChunkedManifest, RefusesEveryBrokenRule) {
  const std::string good = core::FormatReleaseManifest(SampleChunkedManifest());
  // Only the first match changes, as in the format 1 test. The chunk cases search for a whole
  // chunk, since the digits of its digest alone also occur as the sha256 of a file.
  const auto changed = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string a(64, 'a'), b(64, 'b'), hexC(64, 'c');
  // These must match the formatter's output down to the spaces, or changed fails the test for
  // finding nothing.
  const std::string first = "[0, 65536, \"" + a + "\", 20311]", second = "[65536, 34464, \"" + b + "\", 34500]";
  const std::string notChunk = "file 'game.exe': a chunk that is not [offset, size, sha256, packedSize]";
  // 65536 + 256 + 32 + 1 = 65825, the smallest packed size that has to be refused for this chunk.
  const std::string aboveBound = std::to_string(core::MaxPackedChunkSize(65536) + 1);
  // Chunks have to start at 0, follow one another and end at the size: stating 100001 leaves the
  // last byte uncovered, and with 99999 the second chunk runs over. A digest stands for one
  // content, so naming it again with another size or packed size is refused, across files too.
  // Numbers have to be whole and at most 2^53 - 1, up to which a double holds integers without
  // gaps. A file is also refused when an earlier path uses its name as a folder, as with Data
  // after data/levels.txt.
  const struct {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"a gap", changed(second, "[65537, 34463, \"" + b + "\", 34500]"),
       "file 'game.exe': chunks not one after the other at 65536"},
      {"an overlap", changed(second, "[65535, 34465, \"" + b + "\", 34500]"),
       "file 'game.exe': chunks not one after the other at 65536"},
      {"not from 0", changed(first, "[1, 65535, \"" + a + "\", 20311]"),
       "file 'game.exe': chunks not one after the other at 0"},
      {"short of the size", changed("\"size\": 100000", "\"size\": 100001"),
       "file 'game.exe': chunks that end at 100000, not at the size"},
      {"beyond the size", changed("\"size\": 100000", "\"size\": 99999"), "file 'game.exe': chunks beyond the size"},
      {"no chunks for a size", changed("\"size\": 0", "\"size\": 1"),
       "file 'empty.txt': chunks that end at 0, not at the size"},
      {"a chunk of 0 bytes", changed(second, "[65536, 0, \"" + b + "\", 34500]"),
       "file 'game.exe': a chunk of 0 bytes"},
      {"a chunk above the largest", changed(first, "[0, 4194305, \"" + a + "\", 20311]"),
       "file 'game.exe': a chunk of 4194305 bytes"},
      {"packed in 0 bytes", changed(first, "[0, 65536, \"" + a + "\", 0]"),
       "file 'game.exe': a chunk of 65536 bytes packed in 0"},
      {"packed above zstd's bound", changed(first, "[0, 65536, \"" + a + "\", " + aboveBound + "]"),
       "file 'game.exe': a chunk of 65536 bytes packed in " + aboveBound},
      {"one digest, two sizes", changed(second, "[65536, 34464, \"" + a + "\", 34500]"),
       "file 'game.exe': chunk " + a + " named with two sizes"},
      {"one digest, two packed sizes, in two files",
       changed("[0, 65536, \"" + hexC + "\", 1000]", "[0, 65536, \"" + a + "\", 1000]"),
       "file 'data/levels.txt': chunk " + a + " named with two sizes"},
      {"a fractional size", changed(first, "[0, 65536.5, \"" + a + "\", 20311]"), notChunk},
      {"a fractional packed size", changed(first, "[0, 65536, \"" + a + "\", 20311.5]"), notChunk},
      {"a negative offset", changed(first, "[-0.5, 65536, \"" + a + "\", 20311]"), notChunk},
      {"an offset above 2^53 - 1", changed(first, "[9007199254740992, 65536, \"" + a + "\", 20311]"), notChunk},
      {"a size as text", changed(first, "[0, \"65536\", \"" + a + "\", 20311]"), notChunk},
      {"three members", changed(first, "[0, 65536, \"" + a + "\"]"), notChunk},
      {"five members", changed(first, "[0, 65536, \"" + a + "\", 20311, 1]"), notChunk},
      {"an object", changed(first, "{\"offset\": 0}"), notChunk},
      {"a digest as a number", changed(first, "[0, 65536, 7, 20311]"), notChunk},
      {"an upper-case digest", changed(first, "[0, 65536, \"" + std::string(64, 'A') + "\", 20311]"),
       "file 'game.exe': a chunk without a SHA-256"},
      {"a short digest", changed(first, "[0, 65536, \"" + a.substr(1) + "\", 20311]"),
       "file 'game.exe': a chunk without a SHA-256"},
      {"a file size above 2^53 - 1", changed("\"size\": 100000", "\"size\": 9007199254740992"),
       "file 'game.exe': no size"},
      {"a fractional file size", changed("\"size\": 100000", "\"size\": 100000.5"), "file 'game.exe': no size"},
      {"no chunks", changed("\"chunks\": []", "\"chunk\": []"), "file 'empty.txt': no list of chunks"},
      {"chunks as an object", changed("\"chunks\": []", "\"chunks\": {}"), "file 'empty.txt': no list of chunks"},
      {"a packed copy as well", changed("\"chunks\": []", "\"packedSize\": 3, \"chunks\": []"),
       "file 'empty.txt': a packed copy in a manifest of format 2"},
      {"a parent path", changed("\"path\": \"data/levels.txt\"", "\"path\": \"../levels.txt\""),
       "file '../levels.txt': a '..' name"},
      {"a path twice, in other case", changed("\"path\": \"data/levels.txt\"", "\"path\": \"Game.EXE\""),
       "file 'Game.EXE': the same name as 'game.exe' on Windows"},
      {"a file named as the folder before it", changed("\"path\": \"empty.txt\"", "\"path\": \"Data\""),
       "file 'Data': the same name as the folder of 'data/levels.txt' on Windows"},
      {"a file named as the folder before it, in one case", changed("\"path\": \"empty.txt\"", "\"path\": \"data\""),
       "file 'data': the same name as the folder of 'data/levels.txt' on Windows"},
      {"a key twice in a chunk", changed(first, "{\"offset\": 0, \"offset\": 0}"),
       "the key 'offset' twice in one object"},
      {"a key twice in a file entry", changed("\"chunks\": []", "\"chunks\": [], \"chunks\": []"),
       "the key 'chunks' twice in one object"},
      {"a program not listed", changed("\"run\": \"game.exe\"", "\"run\": \"other.exe\""),
       "the program to run, 'other.exe', is none of the files"},
      {"version 0", changed("\"version\": 7", "\"version\": 0"), "no version of 1 or more"},
      {"a version above 2^53 - 1", changed("\"version\": 7", "\"version\": 9007199254740993"),
       "no version of 1 or more"},
  };
  for (const auto& c : cases) {
    core::ReleaseManifest manifest;
    EXPECT_EQ(core::ParseReleaseManifest(c.text, &manifest), c.problem) << c.name;
  }
  // A digest named twice with the same sizes is one chunk that two files hold.
  core::ReleaseManifest manifest;
  EXPECT_EQ(core::ParseReleaseManifest(changed("[0, 65536, \"" + hexC + "\", 1000]", first), &manifest), "");
}

// The version a manifest's first bytes give before its signature is
// checked: what the publisher writes, or nothing, whatever follows.
TEST(ManifestVersionHint, ReadsOnlyTheLeadingPlainMembers) {
  core::ReleaseManifest chunked = SampleChunkedManifest();
  chunked.version = 12;
  // The run member alone is longer than kVersionHintBytes, so the version lies beyond the part
  // that is looked at and must not be found.
  const std::string longRun = "{\"format\": 1, \"run\": \"" + std::string(core::kVersionHintBytes, 'r') +
                              "\", \"version\": 3}";
  // 0 means no hint, which is unambiguous because a manifest's version is 1 or more. Plain numbers
  // and strings before the version are passed over, but an array or a string with an escape ends
  // the search. Digits at the very end of the text do not count, since 123 could have been cut
  // from 1234. 9007199254740991 has 16 digits; 17 give no hint even when their value is 3.
  const struct {
    const char* name;
    std::string text;
    uint64_t hint;
  } cases[] = {
      {"the publisher's format 1", core::FormatReleaseManifest(SampleManifest()), 7},
      {"the publisher's format 2", core::FormatReleaseManifest(chunked), 12},
      {"compact", "{\"format\":2,\"version\":42,\"files\":[]}", 42},
      {"version first, other spaces", " {\r\n\t\"version\" :\t5 }", 5},
      {"after a string member", "{\"run\": \"game.exe\", \"version\": 9, \"files\": [", 9},
      {"the largest version", "{\"version\": 9007199254740991,", 9007199254740991},
      {"past kVersionHintBytes", longRun, 0},
      {"cut inside the number", std::string("{\"format\": 2, \"version\": 123", 28), 0},
      {"after an array", "{\"files\": [], \"version\": 3}", 0},
      {"after an escaped string", "{\"run\": \"a\\\"b\", \"version\": 3}", 0},
      {"a string version", "{\"version\": \"3\"}", 0},
      {"a fraction", "{\"version\": 3.5}", 0},
      {"an exponent", "{\"version\": 3e2}", 0},
      {"negative", "{\"version\": -3}", 0},
      {"above 2^53 - 1", "{\"version\": 9007199254740992}", 0},
      {"seventeen digits", "{\"version\": 00000000000000003}", 0},
      {"no object", "[{\"version\": 3}]", 0},
      {"a large flat array", "[" + std::string(core::kMaxManifestSize - 2, '0') + "]", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(core::ManifestVersionHint(c.text), c.hint) << c.name;
}

TEST(ReleaseKeys, ReadsOneOrTwoHexKeys) {
  const std::string a(64, 'a'), b = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  std::vector<core::ReleaseKey> keys;
  ASSERT_TRUE(core::ParseReleaseKeys(a, &keys));
  EXPECT_EQ(keys.size(), 1u);
  // The list already holds one key, so a size of 2 shows that parsing replaces it instead of
  // adding to it. A space after the semicolon is allowed, and so are upper-case digits, unlike in
  // the manifest's digests.
  ASSERT_TRUE(core::ParseReleaseKeys(a + "; " + b, &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1][0], 0x00);
  EXPECT_EQ(keys[1][10], 0xaa);
  // Refused are an empty text, a semicolon with no key after it, 63 and 65 digits, and a letter
  // outside hex. A good first key does not make up for a bad end.
  for (const std::string& bad : {std::string(), a + ";", a.substr(1), a + "a", std::string(63, 'a') + "g"})
    EXPECT_FALSE(core::ParseReleaseKeys(bad, &keys)) << bad;
}

TEST(Sha256, KnownAnswers) {
  const std::string abc = "abc";
  EXPECT_EQ(core::Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(core::Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Real files: a signed file and its signature beside it, checked with the
// signer's key, another key, or both.
TEST(FileSignature, ChecksTheExactBytesAgainstEveryKey) {
  // libsodium has to be initialised before its key and signing functions are used; ASSERT stops
  // the test if that fails.
  ASSERT_TRUE(core::StartSodium());
  core::ReleaseKey signer, other;
  uint8_t signerSecret[crypto_sign_SECRETKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(signer.data(), signerSecret);
  crypto_sign_keypair(other.data(), otherSecret);
  const Bytes content = {'{', '"', 'v', '"', ':', '1', '}'};
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), signerSecret);
  Bytes changed = content;
  // Index 5 is the digit, so the content keeps its length and differs in one byte. The signature
  // below gets a single bit flipped for the same reason: its length stays right, and only the
  // verification can refuse it.
  changed[5] = '2';
  Bytes badSignature = signature;
  badSignature[10] ^= 1;

  ScratchDir dir;
  const std::string file = dir.File("manifest.json"), sig = dir.File("manifest.json.sig");
  // The signature file has to be exactly 64 bytes: 63 or 65 count as no signature, while 64 bytes
  // that verify with none of the given keys are a bad one. With other before signer the first key
  // fails, so the second has to be tried.
  const struct {
    const char* name;
    Bytes content;
    Bytes signature;  // empty: no signature file
    std::vector<core::ReleaseKey> keys;
    core::SignatureCheck expected;
  } cases[] = {
      {"good", content, signature, {signer}, core::SignatureCheck::kValid},
      {"good, second key", content, signature, {other, signer}, core::SignatureCheck::kValid},
      {"a changed byte", changed, signature, {signer}, core::SignatureCheck::kBadSignature},
      {"a changed signature", content, badSignature, {signer}, core::SignatureCheck::kBadSignature},
      {"another key", content, signature, {other}, core::SignatureCheck::kBadSignature},
      {"a short signature", content, Bytes(signature.begin(), signature.end() - 1), {signer},
       core::SignatureCheck::kNoSignature},
      {"no signature file", content, {}, {signer}, core::SignatureCheck::kNoSignature},
      {"a long signature", content, Bytes(65, 1), {signer}, core::SignatureCheck::kNoSignature},
  };
  for (const auto& c : cases) {
    // The cases share one signature path, so the file from the case before has to go, or the case
    // without a signature would find it.
    std::remove(sig.c_str());
    ASSERT_TRUE(WriteBytes(file, c.content));
    if (!c.signature.empty()) {
      ASSERT_TRUE(WriteBytes(sig, c.signature));
    }
    EXPECT_EQ(core::CheckFileSignature(file, sig, c.keys), c.expected) << c.name;
  }
  // The signature file left by the last case has 65 bytes, which would give kNoSignature; kNoFile
  // shows that the absent content file is reported first.
  EXPECT_EQ(core::CheckFileSignature(dir.File("missing.json"), sig, {signer}), core::SignatureCheck::kNoFile);
}

// The largest file signed is checked; one byte more is refused. Files of
// 5 GiB (sparse: made at once, and reading one would take minutes) show that
// a file of the wrong size is refused without being read.
TEST(FileSignature, FilesOfTheWrongSizeAreRefusedUnread) {
  ASSERT_TRUE(core::StartSodium());
  core::ReleaseKey signer;
  uint8_t secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(signer.data(), secret);
  ScratchDir dir;
  const std::string largest = dir.File("largest.bin"), huge = dir.File("huge.bin"), hugeSig = dir.File("huge.sig");
  Bytes content(static_cast<size_t>(core::kLargestSignedFile), 'm');
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), secret);
  ASSERT_TRUE(WriteBytes(largest, content));
  ASSERT_TRUE(WriteBytes(largest + ".sig", signature));
  EXPECT_EQ(core::CheckFileSignature(largest, largest + ".sig", {signer}), core::SignatureCheck::kValid);
  // The signature no longer matches either, so kTooLarge instead of kBadSignature shows that the
  // size decides first.
  content.push_back('m');
  ASSERT_TRUE(WriteBytes(largest, content));
  EXPECT_EQ(core::CheckFileSignature(largest, largest + ".sig", {signer}), core::SignatureCheck::kTooLarge);

  // This does not fit 32 bits, where it would wrap to 1 GiB, so the sizes have to be handled in 64
  // bits.
  constexpr uint64_t kHuge = 5ull << 30;
  ASSERT_TRUE(WriteBytes(huge, {}));
  // resize_file needs a file that exists, hence the empty write before it.
  std::filesystem::resize_file(huge, kHuge);
  ASSERT_TRUE(WriteBytes(hugeSig, {}));
  std::filesystem::resize_file(hugeSig, kHuge);
  // Only one file is huge in each of these two checks. The first pairs it with a signature of the
  // right length and must blame the file; the second uses the 64-byte signature file as content
  // and must blame the signature.
  EXPECT_EQ(core::CheckFileSignature(huge, largest + ".sig", {signer}), core::SignatureCheck::kTooLarge);
  EXPECT_EQ(core::CheckFileSignature(largest + ".sig", hugeSig, {signer}), core::SignatureCheck::kNoSignature);
  Bytes read;
  // The limit is inclusive: a file of 64 bytes is read with a limit of 64 and refused with 63.
  // Here the limit is one byte below the file's size, the closest case that has to be refused.
  EXPECT_EQ(core::ReadFileUpTo(huge, kHuge - 1, &read), core::BoundedRead::kTooLarge);
  EXPECT_EQ(core::ReadFileUpTo(largest + ".sig", 64, &read), core::BoundedRead::kRead);
  EXPECT_EQ(read, signature);
  EXPECT_EQ(core::ReadFileUpTo(largest + ".sig", 63, &read), core::BoundedRead::kTooLarge);
  EXPECT_EQ(core::ReadFileUpTo(dir.File("missing"), 64, &read), core::BoundedRead::kCannotRead);
}

}  // namespace
