// The player's text work that needs no window: the host's <invoke> requests
// and their responses, URLs of movies and images, and colours. No Windows
// headers, so it builds and is tested natively too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_text.h"

namespace player {

// <invoke name="F" returntype="xml"><arguments><string>A</string>...</arguments></invoke>
struct InvokeRequest {
  std::string name;
  std::vector<std::string> arguments;  // unescaped
};

// False for text that is not such a request. Arguments other than <string>
// (as <number>5</number>) are taken as their text; <null/>, <true/>,
// <false/> as "null", "true", "false"; <arguments/> or none: no arguments.
bool ParseInvokeRequest(std::string_view request, InvokeRequest& out);

// & < > " ' as entities, and back, as the launcher writes them.
using ::XmlEscape;
using ::XmlUnescape;

// The response to a call: <string>escaped result</string>.
std::string InvokeResponse(std::string_view result);

// Copies `text` with its terminating zero into buffer (size bytes), cut to
// fit and always terminated when size > 0; returns the size needed.
uint32_t CopyResponse(const std::string& text, char* buffer, uint32_t size);

// True when the URL starts with a scheme ("http:", "file:", ...).
bool HasScheme(std::string_view url);
// The URL's scheme in lower case; empty when it has none.
std::string SchemeOf(std::string_view url);

// `reference` resolved against `base`: absolute URLs unchanged; "//host/x",
// "/x", "x", "../x", "?q" as a browser resolves them (dot segments removed).
std::string ResolveUrl(std::string_view base, std::string_view reference);

// The local path of a file: URL with %XX decoded and backslashes:
// "file:///C:/a%20b/m.js" -> "C:\a b\m.js", "file://server/share/m.js" ->
// "\\server\share\m.js". False for other URLs, undecodable escapes, a NUL.
bool FileUrlToPath(std::string_view url, std::string& path);

// A script colour 0xAARRGGBB from a number (fractional parts dropped, values
// outside 32 bits taken modulo 2^32) or a text "#RGB", "#RRGGBB" (opaque) or
// "#AARRGGBB". False for anything else.
bool ColorFromNumber(double value, uint32_t& color);
bool ParseColorText(std::string_view text, uint32_t& color);

}  // namespace player
