/*
 * Checks the two steps that make a movie's URL unique, so a cached copy is not used: FirstMovieUrl
 * adds the launch tick as a proper query value, and CacheDefeatingUrl appends the seconds.
 */
#include "core/movie_url.h"

#include <gtest/gtest.h>

namespace {

TEST(FirstMovieUrl, JoinsTheLaunchTickAsOneMoreQueryValue) {
  EXPECT_EQ(core::FirstMovieUrl("https://res.example/m.swf", "1451606400000"),
            "https://res.example/m.swf?kvrnd=1451606400000");
  EXPECT_EQ(core::FirstMovieUrl("https://res.example/m.swf?v=3", "17"),
            "https://res.example/m.swf?v=3&kvrnd=17");
}

TEST(CacheDefeatingUrl, AddsTheSecondsExceptForFilesAndType3) {
  // The seconds follow a question mark even when the URL already has a query, giving
  // ?kvrnd=17?1700000000. Blanks are trimmed only from URLs that get the seconds. A file URL needs
  // its colon, so the bare word file is extended.
  const struct {
    const char* url;
    int type;
    const char* loaded;
  } cases[] = {
      {"https://res.example/m.swf?kvrnd=17", 1, "https://res.example/m.swf?kvrnd=17?1700000000"},
      {"  http://res.example/m.swf \t", 10, "http://res.example/m.swf?1700000000"},
      {"file:///C:/game/m.swf", 1, "file:///C:/game/m.swf"},
      {"FiLe:///C:/game/m.swf", 1, "FiLe:///C:/game/m.swf"},
      // Left as given, blanks included.
      {"  FILE:///C:/game/m.swf ", 1, "  FILE:///C:/game/m.swf "},
      {" https://res.example/m.swf?kvrnd=17 ", 3, " https://res.example/m.swf?kvrnd=17 "},
      {"files.example/m.swf", 1, "files.example/m.swf?1700000000"},
      {"file", 1, "file?1700000000"},
      {"", 1, "?1700000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::CacheDefeatingUrl(c.url, c.type, 1700000000), c.loaded) << '"' << c.url << '"';
}

}  // namespace
