#include "core/movie_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace {

using core::FetchedBytes;
using core::MovieVerdict;
using Outcome = FetchedBytes::Outcome;

TEST(MovieUrls, OnlyAFileSchemeAtTheVeryStartIsLocal) {
  // The scheme is compared without regard to case and must include its colon. One leading blank is
  // enough to make the URL count as remote.
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"file:///C:/game/launcher.js", true},
      {"FiLe:///C:/game/launcher.js", true},
      {"file:", true},
      // What the player would not read as a file: URL is fetched, and only
      // http and https are.
      {" file:///C:/game/launcher.js", false},
      {"files.example/launcher.js", false},
      {"http://127.0.0.1/file:///x", false},
      {"https://res.example/launcher.js", false},
      {"C:\\game\\launcher.js", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::IsFileMovieUrl(c.url), c.local) << c.url;
}

TEST(MovieUrls, TheSignatureLiesBesideTheMovieWithTheSameQuery) {
  // The suffix goes at the end of the path, before the first question mark; a second one belongs
  // to the query and is kept. The fragment is removed first, so in launcher.js#a?b the question
  // mark starts no query and nothing follows .sig.
  const struct {
    const char* movie;
    const char* signature;
  } cases[] = {
      {"https://res.example/m/launcher.js", "https://res.example/m/launcher.js.sig"},
      {"http://127.0.0.1:8080/launcher.js?kvrnd=17?1700000000",
       "http://127.0.0.1:8080/launcher.js.sig?kvrnd=17?1700000000"},
      {"https://res.example/launcher.js?v=1#start", "https://res.example/launcher.js.sig?v=1"},
      {"https://res.example/launcher.js#a?b", "https://res.example/launcher.js.sig"},
      {"https://res.example/", "https://res.example/.sig"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::MovieSignatureUrl(c.movie), c.signature) << c.movie;
}

// Without the second argument the bytes stay empty, as suits an outcome that delivered nothing.
FetchedBytes Fetched(Outcome outcome, std::string bytes = {}) {
  FetchedBytes fetched;
  fetched.outcome = outcome;
  fetched.bytes = std::move(bytes);
  return fetched;
}

TEST(JudgeMovie, RunsOnlyTheExactBytesAReleaseKeySigned) {
  ASSERT_TRUE(core::StartSodium());
  core::ReleaseKey signer, other;
  unsigned char signerSecret[crypto_sign_SECRETKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(signer.data(), signerSecret);
  crypto_sign_keypair(other.data(), otherSecret);
  const std::string movie = "fscommand('LOG', 'signed movie');\n";
  const auto sign = [&](const std::string& bytes, const unsigned char* secret) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(&signature[0]), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret);
    return signature;
  };
  const std::string good = sign(movie, signerSecret);
  std::string changed = movie;
  changed[3] ^= 1;

  const struct {
    const char* name;
    FetchedBytes movie;
    FetchedBytes signature;
    std::vector<core::ReleaseKey> keys;
    MovieVerdict verdict;
  } cases[] = {
      {"signed", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, good), {signer}, MovieVerdict::kValid},
      {"signed by the second key", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, good), {other, signer},
       MovieVerdict::kValid},
      {"another key's signature", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, sign(movie, otherSecret)),
       {signer}, MovieVerdict::kBadSignature},
      {"a byte changed after signing", Fetched(Outcome::kOk, changed), Fetched(Outcome::kOk, good), {signer},
       MovieVerdict::kBadSignature},
      {"an empty movie, signed for another", Fetched(Outcome::kOk, ""), Fetched(Outcome::kOk, good), {signer},
       MovieVerdict::kBadSignature},
      {"no signature on the server", Fetched(Outcome::kOk, movie), Fetched(Outcome::kMissing), {signer},
       MovieVerdict::kNotSigned},
      {"a signature too short", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, good.substr(0, 63)), {signer},
       MovieVerdict::kNotSigned},
      {"a signature too long", Fetched(Outcome::kOk, movie), Fetched(Outcome::kTooLarge), {signer},
       MovieVerdict::kNotSigned},
      {"an empty signature", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, ""), {signer},
       MovieVerdict::kNotSigned},
      {"the signature unreachable", Fetched(Outcome::kOk, movie), Fetched(Outcome::kTransferFailed), {signer},
       MovieVerdict::kSignatureUnavailable},
      {"the signature's server failing", Fetched(Outcome::kOk, movie), Fetched(Outcome::kFailed), {signer},
       MovieVerdict::kSignatureUnavailable},
      {"the movie missing", Fetched(Outcome::kMissing), Fetched(Outcome::kOk, good), {signer},
       MovieVerdict::kMovieUnavailable},
      {"the movie too large", Fetched(Outcome::kTooLarge), Fetched(Outcome::kOk, good), {signer},
       MovieVerdict::kMovieUnavailable},
      {"the movie unreachable", Fetched(Outcome::kFailed), Fetched(Outcome::kFailed), {signer},
       MovieVerdict::kMovieUnavailable},
      {"no keys at all", Fetched(Outcome::kOk, movie), Fetched(Outcome::kOk, good), {}, MovieVerdict::kBadSignature},
  };
  for (const auto& c : cases) EXPECT_EQ(core::JudgeMovie(c.movie, c.signature, c.keys), c.verdict) << c.name;
}

TEST(MovieVerdictTexts, NameTheReasonAndTheUrl) {
  const std::string url = "http://127.0.0.1:8080/launcher.js?1";
  // The download detail appears in the log for a missing signature and for failed downloads, but
  // not for kValid and kBadSignature, where both files did arrive.
  const struct {
    MovieVerdict verdict;
    const char* log;
    const char* shown;  // a part of the window's text
  } cases[] = {
      {MovieVerdict::kValid, "http://127.0.0.1:8080/launcher.js?1, valid", ""},
      {MovieVerdict::kNotSigned, "http://127.0.0.1:8080/launcher.js?1, not signed (HTTP 404)", "is not signed"},
      {MovieVerdict::kBadSignature, "http://127.0.0.1:8080/launcher.js?1, the signature does not match",
       "does not match"},
      {MovieVerdict::kMovieUnavailable,
       "http://127.0.0.1:8080/launcher.js?1, the movie could not be downloaded (HTTP 404)",
       "movie could not be downloaded"},
      {MovieVerdict::kSignatureUnavailable,
       "http://127.0.0.1:8080/launcher.js?1, its signature could not be downloaded (HTTP 404)",
       "signature of the launcher's movie could not be downloaded"},
  };
  for (const auto& c : cases) {
    // A verdict on bytes that did arrive has no download detail to name.
    EXPECT_EQ(core::MovieVerdictLogText(c.verdict, url, "HTTP 404"), c.log);
    const std::string shown = core::MovieRefusalText(c.verdict, url);
    // Compared exactly, because searching for the empty text of this row would succeed in whatever
    // string came back.
    if (c.verdict == MovieVerdict::kValid) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
      EXPECT_NE(shown.find(url), std::string::npos) << shown;
    }
  }
}

}  // namespace
