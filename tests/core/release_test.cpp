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
  for (const char* path : {"game.exe", "data/levels.txt", "a/b/c/d.bin", "console/x", "COM10", "LPT10.txt", "nulls.txt",
                           "my file (1).txt", ".hidden", "name.with.dots", "x~y#z%+,;=@[]{}'!&$", "data/morvane-x.txt",
                           "morvane", "part"}) {
    EXPECT_EQ(core::ReleasePathProblem(path), "") << path;
  }
}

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
  core::ReleaseManifest manifest;
  manifest.version = 7;
  manifest.run = "game.exe";
  core::ReleaseFile file;
  file.path = "game.exe";
  file.size = 4096;
  file.sha256 = std::string(64, 'a');
  file.md5 = std::string(32, 'b');
  file.packedSha256 = std::string(64, 'c');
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
  EXPECT_EQ(core::FormatReleaseManifest(read), text);
}

// Each rule, by one change to a good manifest's text.
TEST(ReleaseManifest, RefusesEveryBrokenRule) {
  const std::string good = core::FormatReleaseManifest(SampleManifest());
  const auto changed = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string hexA(64, 'a');
  const struct {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"not JSON", "{", "not a JSON object"},
      {"an array", "[]", "not a JSON object"},
      {"another format", changed("\"format\": 1", "\"format\": 2"), "not a manifest of format 1"},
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
       "file 'GAME.exe' named twice"},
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
}

TEST(ReleaseKeys, ReadsOneOrTwoHexKeys) {
  const std::string a(64, 'a'), b = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  std::vector<core::ReleaseKey> keys;
  ASSERT_TRUE(core::ParseReleaseKeys(a, &keys));
  EXPECT_EQ(keys.size(), 1u);
  ASSERT_TRUE(core::ParseReleaseKeys(a + "; " + b, &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1][0], 0x00);
  EXPECT_EQ(keys[1][10], 0xaa);
  for (const std::string& bad : {std::string(), a + ";", a.substr(1), a + "a", std::string(63, 'a') + "g"})
    EXPECT_FALSE(core::ParseReleaseKeys(bad, &keys)) << bad;
}

TEST(Sha256, KnownAnswers) {
  const std::string abc = "abc";
  EXPECT_EQ(core::Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(core::Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Real files: a signed file and its signature beside it, checked with the
// signer's key, another key, or both.
TEST(FileSignature, ChecksTheExactBytesAgainstEveryKey) {
  ASSERT_TRUE(core::StartSodium());
  core::ReleaseKey signer, other;
  uint8_t signerSecret[crypto_sign_SECRETKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(signer.data(), signerSecret);
  crypto_sign_keypair(other.data(), otherSecret);
  const Bytes content = {'{', '"', 'v', '"', ':', '1', '}'};
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), signerSecret);
  Bytes changed = content;
  changed[5] = '2';
  Bytes badSignature = signature;
  badSignature[10] ^= 1;

  ScratchDir dir;
  const std::string file = dir.File("manifest.json"), sig = dir.File("manifest.json.sig");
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
    std::remove(sig.c_str());
    ASSERT_TRUE(WriteBytes(file, c.content));
    if (!c.signature.empty()) {
      ASSERT_TRUE(WriteBytes(sig, c.signature));
    }
    EXPECT_EQ(core::CheckFileSignature(file, sig, c.keys), c.expected) << c.name;
  }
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
  content.push_back('m');
  ASSERT_TRUE(WriteBytes(largest, content));
  EXPECT_EQ(core::CheckFileSignature(largest, largest + ".sig", {signer}), core::SignatureCheck::kTooLarge);

  constexpr uint64_t kHuge = 5ull << 30;
  ASSERT_TRUE(WriteBytes(huge, {}));
  std::filesystem::resize_file(huge, kHuge);
  ASSERT_TRUE(WriteBytes(hugeSig, {}));
  std::filesystem::resize_file(hugeSig, kHuge);
  EXPECT_EQ(core::CheckFileSignature(huge, largest + ".sig", {signer}), core::SignatureCheck::kTooLarge);
  EXPECT_EQ(core::CheckFileSignature(largest + ".sig", hugeSig, {signer}), core::SignatureCheck::kNoSignature);
  Bytes read;
  EXPECT_EQ(core::ReadFileUpTo(huge, kHuge - 1, &read), core::BoundedRead::kTooLarge);
  EXPECT_EQ(core::ReadFileUpTo(largest + ".sig", 64, &read), core::BoundedRead::kRead);
  EXPECT_EQ(read, signature);
  EXPECT_EQ(core::ReadFileUpTo(largest + ".sig", 63, &read), core::BoundedRead::kTooLarge);
  EXPECT_EQ(core::ReadFileUpTo(dir.File("missing"), 64, &read), core::BoundedRead::kCannotRead);
}

}  // namespace
