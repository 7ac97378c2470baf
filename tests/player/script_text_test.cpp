/*
 * Checks the text conversions around script calls: XML requests become a name and plain argument
 * strings, answers are escaped and copied into a caller's buffer, references are resolved against
 * a base URL, file URLs become Windows paths, and numbers or texts become 32-bit colors. The
 * larger sets of inputs are tables run in a loop, where SCOPED_TRACE puts the failing row into the
 * output. No state is shared between tests.
 */
#include "player/script_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using player::InvokeRequest;

// An argument's element type is not kept: a number gives its digits as text, null and true give
// their tag names, and an empty string element gives an empty argument. Missing or empty arguments
// make a valid call with none.
TEST(InvokeRequestTest, ParsesNameAndUnescapedArguments) {
  struct Case {
    const char* request;
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"(<invoke name="COMPLETE_EVENT" returntype="xml"><arguments><string>OK,1</string></arguments></invoke>)",
       "COMPLETE_EVENT", {"OK,1"}},
      {R"(<invoke name="f" returntype="xml"><arguments><string>a&amp;b&lt;c&gt;&quot;d&apos;</string><string></string></arguments></invoke>)",
       "f", {"a&b<c>\"d'", ""}},
      {R"(<invoke name="f" returntype="xml"><arguments></arguments></invoke>)", "f", {}},
      {R"(<invoke name="f" returntype="xml"><arguments/></invoke>)", "f", {}},
      {R"(<invoke name="f"></invoke>)", "f", {}},
      {R"(  <invoke returntype='xml' name='g&amp;h'> <arguments> <number>5</number> <null/> <true/> <string/> </arguments> </invoke> )",
       "g&h", {"5", "null", "true", ""}},
      // An unknown entity and a lone ampersand stay as they are.
      {R"(<invoke name="f"><arguments><string>&nbsp; & &amp;amp;</string></arguments></invoke>)", "f",
       {"&nbsp; & &amp;"}},
      // Double-byte text in the system code page passes untouched.
      {"<invoke name=\"f\"><arguments><string>\xD6\xD0\xCE\xC4</string></arguments></invoke>", "f",
       {"\xD6\xD0\xCE\xC4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    InvokeRequest request;
    // Leaves the test at the first request that does not parse, since the fields compared below
    // would mean nothing then.
    ASSERT_TRUE(player::ParseInvokeRequest(c.request, request));
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.arguments, c.arguments);
  }
}

TEST(InvokeRequestTest, RefusesBrokenRequests) {
  const char* broken[] = {
      "",
      "<invoke>",
      R"(<invoke returntype="xml"><arguments></arguments></invoke>)",  // no name
      R"(<invoke name=""></invoke>)",
      R"(<invoke name="f"><arguments><string>x</arguments></invoke>)",  // unclosed string
      R"(<invoke name="f"><arguments><string>x</string></invoke>)",     // unclosed arguments
      R"(<invoke name="f"><arguments><string>a<b/>c</string></arguments></invoke>)",
      R"(<invoke name="f"></invoke>trailing)",
      R"(<invokex name="f"></invokex>)",
      R"(<invoke name=f></invoke>)",
  };
  // The whole text has to be a request: blanks around it are accepted in the test above, but other
  // text after the closing tag is refused. What a refused request leaves in the result is not
  // checked.
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    InvokeRequest request;
    EXPECT_FALSE(player::ParseInvokeRequest(text, request));
  }
}

TEST(XmlTextTest, EscapeAndUnescapeRoundTrip) {
  const std::string text = "a&b<c>\"d'e &amp;";
  EXPECT_EQ(player::XmlEscape(text), "a&amp;b&lt;c&gt;&quot;d&apos;e &amp;amp;");
  // The text already holds an entity, which escaping turns into &amp;amp;. Unescaping must make a
  // single pass and stop at &amp;, since a second pass would leave a bare & and break the round
  // trip.
  EXPECT_EQ(player::XmlUnescape(player::XmlEscape(text)), text);
  EXPECT_EQ(player::InvokeResponse("x<y"), "<string>x&lt;y</string>");
}

TEST(XmlTextTest, CopyResponseCutsToTheBufferAndReportsTheSizeNeeded) {
  const std::string text = "<string>abc</string>";  // 20 characters
  char buffer[32];
  // The size returned includes the terminating null, 20 + 1, and stays 21 however small the buffer
  // is, so a caller can learn the size first and then allocate.
  EXPECT_EQ(player::CopyResponse(text, buffer, sizeof buffer), 21u);
  EXPECT_STREQ(buffer, text.c_str());
  EXPECT_EQ(player::CopyResponse(text, buffer, 21), 21u);
  EXPECT_STREQ(buffer, text.c_str());
  // Five bytes hold four characters and the null: a cut text is still terminated.
  EXPECT_EQ(player::CopyResponse(text, buffer, 5), 21u);
  EXPECT_STREQ(buffer, "<str");
  buffer[0] = 'x';
  // With a size of 0 not even the null is written. A null buffer is left alone too, whatever size
  // comes with it.
  EXPECT_EQ(player::CopyResponse(text, buffer, 0), 21u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(player::CopyResponse(text, nullptr, 99), 21u);
}

TEST(UrlTest, SchemeOf) {
  EXPECT_EQ(player::SchemeOf("HTTP://x/"), "http");
  EXPECT_EQ(player::SchemeOf("file:///C:/x"), "file");
  // One letter before the colon is taken as a drive, not as a scheme.
  EXPECT_EQ(player::SchemeOf("C:/x"), "");  // a drive
  EXPECT_EQ(player::SchemeOf("images/a.png"), "");
  EXPECT_EQ(player::SchemeOf("a/b:c"), "");
  EXPECT_EQ(player::SchemeOf(":x"), "");
}

TEST(UrlTest, ResolveUrl) {
  // For a base of /a/b/movie.js the folder is /a/b/, so ../../../x.png climbs two levels to the
  // root and the third step is dropped. A reference of just a query keeps the base's file name and
  // replaces its query. An empty base returns the reference as it is.
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"http://h:8080/a/b/movie.js?kvrnd=1?2", "img/x.png", "http://h:8080/a/b/img/x.png"},
      {"http://h/a/b/movie.js", "../x.png", "http://h/a/x.png"},
      {"http://h/a/b/movie.js", "../../../x.png", "http://h/x.png"},
      {"http://h/a/b/movie.js", "./x.png?v=2#f", "http://h/a/b/x.png?v=2#f"},
      {"http://h/a/b/movie.js", "/root.png", "http://h/root.png"},
      {"http://h/a/b/movie.js", "//other/x.png", "http://other/x.png"},
      {"http://h/a/b/movie.js", "https://e/x.png", "https://e/x.png"},
      {"http://h/a/b/movie.js?q", "?r", "http://h/a/b/movie.js?r"},
      {"http://h", "x.png", "http://h/x.png"},
      {"http://h/a/", "b/../c/./d", "http://h/a/c/d"},
      {"http://h/a/b", "..", "http://h/"},
      {"file:///C:/My%20Games/movie.js", "img/a.png", "file:///C:/My%20Games/img/a.png"},
      {"file:///C:/dir/movie.js", "../a.png", "file:///C:/a.png"},
      {"", "x.png", "x.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    EXPECT_EQ(player::ResolveUrl(c.base, c.reference), c.expected);
  }
}

TEST(UrlTest, FileUrlToPath) {
  // A host other than localhost becomes a network path and needs a share after it. Percent escapes
  // become raw bytes, so %E4%B8%AD gives three. An escaped zero byte is refused, as it would end
  // the path early in a C string.
  struct Case {
    const char* url;
    bool ok;
    const char* path;
  } cases[] = {
      {"file:///C:/dir/movie.js", true, "C:\\dir\\movie.js"},
      {"FILE:///c:/My%20Games/a%26b.js", true, "c:\\My Games\\a&b.js"},
      {"file://localhost/C:/x.js", true, "C:\\x.js"},
      {"file://server/share/x.js", true, "\\\\server\\share\\x.js"},
      {"file:///C:/x.js?kvrnd=5#top", true, "C:\\x.js"},
      {"file:///C:/%E4%B8%AD.js", true, "C:\\\xE4\xB8\xAD.js"},
      {"file:///C:/bad%2", false, ""},
      {"file:///C:/bad%zz", false, ""},
      {"file:///C:/nul%00.js", false, ""},
      {"file://server", false, ""},
      {"http://h/x.js", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string path;
    EXPECT_EQ(player::FileUrlToPath(c.url, path), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(ColorTest, FromNumbersAndTexts) {
  uint32_t color = 0;
  EXPECT_TRUE(player::ColorFromNumber(4278190335.0, color));  // 0xFF0000FF
  EXPECT_EQ(color, 0xFF0000FFu);
  EXPECT_TRUE(player::ColorFromNumber(-1.0, color));  // JavaScript's ~0
  EXPECT_EQ(color, 0xFFFFFFFFu);
  // The fraction is dropped and the rest wraps at 2^32, which leaves 5. A direct cast of a double
  // outside the range of uint32_t is undefined in C++, so the wrapping has to be done first.
  EXPECT_TRUE(player::ColorFromNumber(4294967296.0 + 5.7, color));
  EXPECT_EQ(color, 5u);
  // This is NaN, which is refused although JavaScript's own conversion to 32 bits would make it 0.
  EXPECT_FALSE(player::ColorFromNumber(0.0 / 0.0, color));

  // Three digits are doubled, so f80 becomes FF8800, and the top byte is then set to FF as for six
  // digits. Eight digits give all four bytes themselves, and other lengths are refused.
  struct Case {
    const char* text;
    bool ok;
    uint32_t color;
  } cases[] = {
      {"#f80", true, 0xFFFF8800u},     {"#12aBcD", true, 0xFF12ABCDu}, {"#8012ABCD", true, 0x8012ABCDu},
      {"12ABCD", false, 0},            {"#12ABC", false, 0},           {"#12ABCG", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t parsed = 0;
    EXPECT_EQ(player::ParseColorText(c.text, parsed), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed, c.color);
    }
  }
}

}  // namespace
