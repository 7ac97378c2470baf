// The texts of the command bridge: argument splitting, the call request, hex.
#include <gtest/gtest.h>

#include "core/command_args.h"
#include "core/hex_text.h"
#include "core/movie_request.h"

namespace {

TEST(SplitCommandArgs, CountIsCommasPlusOneAndEmptyFieldsGoLast) {
  // "game.exe,,-a,-b,-c" has four commas and so gives five entries: the four non-empty ones in
  // their order, then the empty one. Spaces, backslashes and bytes above 0x7F pass through
  // unchanged.
  const struct {
    const char* text;
    CommandArgs args;
  } cases[] = {
      {"", {""}},
      {"abc", {"abc"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "b", ""}},
      {",x", {"x", ""}},
      {"a,", {"a", ""}},
      {",,", {"", "", ""}},
      {"game.exe,,-a,-b,-c", {"game.exe", "-a", "-b", "-c", ""}},
      {"C:\\\xD3\xCE\xCF\xB7\\a b.exe", {"C:\\\xD3\xCE\xCF\xB7\\a b.exe"}},
  };
  // The quotes keep an empty text visible in the failure message.
  for (const auto& c : cases) EXPECT_EQ(SplitCommandArgs(c.text), c.args) << '"' << c.text << '"';
}

TEST(InvokeRequest, NamesTheFunctionAndCarriesOneString) {
  EXPECT_EQ(BuildInvokeRequest("COMPLETE_EVENT", "READ_FILE,00FF10"),
            "<invoke name=\"COMPLETE_EVENT\" returntype=\"xml\"><arguments><string>READ_FILE,00FF10"
            "</string></arguments></invoke>");
}

TEST(InvokeRequest, MarkupInAValueStaysText) {
  // Unescaped, this value would close its own element and open a second one, giving the call two
  // arguments.
  const std::string value = "a&b <c> \"d\" 'e' </string><string>injected";
  const std::string request = BuildInvokeRequest("F", value);
  EXPECT_EQ(request.find("</string><string>"), std::string::npos);
  // 8 is the length of "<string>". The search for the end runs from the back.
  const size_t begin = request.find("<string>") + 8;
  const size_t end = request.rfind("</string>");
  EXPECT_EQ(XmlUnescape(request.substr(begin, end - begin)), value);
  // Unescaping is a single pass: "&amp;lt;" becomes "&lt;" and not "<". Unknown entities and a
  // lone ampersand stay as they are.
  EXPECT_EQ(XmlUnescape("&amp;lt; &unknown; &"), "&lt; &unknown; &");
}

TEST(HexText, UpperCaseOutAnyCaseInOtherCharactersAreZero) {
  const unsigned char bytes[] = {0x00, 0xFF, 0x10, 0x4A, 0x6B};
  // The leading "x" shows that AppendHex adds to the text and does not replace it.
  std::string text = "x";
  AppendHex(text, bytes, sizeof bytes);
  EXPECT_EQ(text, "x00FF104A6B");
  EXPECT_EQ(HexDigitValue('4') * 16 + HexDigitValue('A'), 0x4Au);
  EXPECT_EQ(HexDigitValue('6') * 16 + HexDigitValue('b'), 0x6Bu);
  // A character that is no hex digit counts as 0, so a caller cannot tell it from '0'.
  EXPECT_EQ(HexDigitValue('z') * 16 + HexDigitValue('z'), 0u);
  EXPECT_EQ(HexDigitValue('G'), 0u);
}

}  // namespace
