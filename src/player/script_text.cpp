/*
 * Turns requests, URLs and colours given as text into values the player can use. A request is read
 * by one cursor that small helpers push forward through a fixed order of elements, with no general
 * XML parser, and the first mismatch refuses it. URL resolution splits the base into prefix and
 * path, joins the reference to them and then drops dot segments; a file URL becomes a Windows
 * path. The functions share no state, and the parsers report bad input by returning false.
 */
#include "player/script_text.h"

#include <cmath>

namespace player {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipSpace(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
}

// On a mismatch pos stays where it was, so a caller can try another token at the same place.
bool Take(std::string_view text, size_t& pos, std::string_view token) {
  if (text.substr(pos, token.size()) != token) return false;
  pos += token.size();
  return true;
}

// name="value" or name='value'; the value unescaped.
bool TakeAttribute(std::string_view text, size_t& pos, std::string& name, std::string& value) {
  size_t start = pos;
  // A slash ends the name too, so a self-closed invoke tag yields an empty name here and the
  // request is refused.
  while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' &&
         text[pos] != '/')
    ++pos;
  if (pos == start) return false;
  name.assign(text.substr(start, pos - start));
  SkipSpace(text, pos);
  if (!Take(text, pos, "=")) return false;
  SkipSpace(text, pos);
  if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
  char quote = text[pos++];
  size_t end = text.find(quote, pos);
  if (end == std::string_view::npos) return false;
  value = XmlUnescape(text.substr(pos, end - pos));
  pos = end + 1;
  return true;
}

// One argument element at pos: <tag>text</tag> or <tag/>.
bool TakeArgument(std::string_view text, size_t& pos, std::string& value) {
  if (!Take(text, pos, "<")) return false;
  size_t start = pos;
  while (pos < text.size() && text[pos] != '>' && text[pos] != '/' && !IsSpace(text[pos])) ++pos;
  std::string tag(text.substr(start, pos - start));
  if (tag.empty()) return false;
  SkipSpace(text, pos);
  if (Take(text, pos, "/>")) {
    // Empty elements other than these three, such as an empty string element, give an empty
    // argument.
    value = tag == "null" || tag == "true" || tag == "false" ? tag : std::string();
    return true;
  }
  if (!Take(text, pos, ">")) return false;
  std::string close = "</" + tag + ">";
  size_t end = text.find(close, pos);
  if (end == std::string_view::npos) return false;
  std::string_view inner = text.substr(pos, end - pos);
  if (inner.find('<') != std::string_view::npos) return false;  // nested elements are not arguments
  // Unescaping comes after the nesting check, so an escaped less-than sign in the text is
  // accepted.
  value = XmlUnescape(inner);
  pos = end + close.size();
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "/a/./b/../c" -> "/a/c"; a trailing "." or ".." keeps the final slash.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailingSlash = false;
  size_t pos = 0;
  bool absolute = !path.empty() && path[0] == '/';
  if (absolute) pos = 1;
  // The bound includes path.size(), so a path ending in a slash yields one last empty segment:
  // "/a/" gives "a" and "", joined again as "/a/".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // With no segments left, an absolute result is already "/", and a second slash would make it
  // "//".
  if (trailingSlash && !out.empty()) result += '/';
  return result;
}

}  // namespace

bool ParseInvokeRequest(std::string_view text, InvokeRequest& out) {
  // The result is cleared first and filled while parsing, so after a false return it may hold part
  // of a request.
  out = InvokeRequest{};
  size_t pos = 0;
  SkipSpace(text, pos);
  if (!Take(text, pos, "<invoke")) return false;
  if (pos >= text.size() || !IsSpace(text[pos])) return false;
  bool haveName = false;
  for (;;) {
    SkipSpace(text, pos);
    if (Take(text, pos, ">")) break;
    std::string name, value;
    if (!TakeAttribute(text, pos, name, value)) return false;
    // Other attributes must be well formed but are ignored; of repeated names the last one counts.
    if (name == "name") {
      out.name = value;
      haveName = true;
    }
  }
  if (!haveName || out.name.empty()) return false;
  SkipSpace(text, pos);
  if (Take(text, pos, "<arguments/>")) {
    // no arguments
  } else if (Take(text, pos, "<arguments>")) {
    for (;;) {
      SkipSpace(text, pos);
      if (Take(text, pos, "</arguments>")) break;
      std::string value;
      if (!TakeArgument(text, pos, value)) return false;
      out.arguments.push_back(std::move(value));
    }
  }
  SkipSpace(text, pos);
  if (!Take(text, pos, "</invoke>")) return false;
  SkipSpace(text, pos);
  return pos == text.size();
}

std::string InvokeResponse(std::string_view result) {
  return "<string>" + XmlEscape(result) + "</string>";
}

uint32_t CopyResponse(const std::string& text, char* buffer, uint32_t size) {
  uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (buffer && size > 0) {
    // A text of 3 bytes needs 4; with size 3 only 2 are copied before the zero, and the returned 4
    // tells the caller it was cut.
    uint32_t count = needed <= size ? needed - 1 : size - 1;
    text.copy(buffer, count);
    buffer[count] = '\0';
  }
  return needed;
}

bool HasScheme(std::string_view url) { return !SchemeOf(url).empty(); }

std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A slash or question mark ahead of the colon ends up here, so "a/b:c" counts as relative.
    if (!letter && !(i > 0 && other)) return {};
    scheme += Lower(c);
  }
  // "C:/x" is a drive, not a scheme.
  if (scheme.size() == 1) return {};
  return scheme;
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  if (HasScheme(reference) || base.empty()) return std::string(reference);
  std::string scheme = SchemeOf(base);
  size_t rest = scheme.size() + 1;  // after "scheme:"
  // The authority ("//host:port") and the path of the base, without query or fragment.
  size_t authorityEnd = rest;
  if (base.substr(rest, 2) == "//") {
    authorityEnd = base.find_first_of("/?#", rest + 2);
    if (authorityEnd == std::string_view::npos) authorityEnd = base.size();
  }
  std::string_view prefix = base.substr(0, authorityEnd);
  size_t pathEnd = base.find_first_of("?#", authorityEnd);
  if (pathEnd == std::string_view::npos) pathEnd = base.size();
  std::string_view basePath = base.substr(authorityEnd, pathEnd - authorityEnd);

  // Tested before the single-slash case, which would take the host for a path.
  if (reference.substr(0, 2) == "//") return std::string(base.substr(0, rest)) + std::string(reference);
  if (reference.empty()) return std::string(base.substr(0, pathEnd));
  if (reference[0] == '#' || reference[0] == '?')
    return std::string(base.substr(0, pathEnd)) + std::string(reference);

  size_t suffixStart = reference.find_first_of("?#");
  if (suffixStart == std::string_view::npos) suffixStart = reference.size();
  // The query or fragment is set aside so that dots and slashes in it are not treated as path
  // segments.
  std::string_view refPath = reference.substr(0, suffixStart);
  std::string_view suffix = reference.substr(suffixStart);
  std::string merged;
  if (refPath[0] == '/') {
    merged = std::string(refPath);
  } else {
    // The last segment of the base is replaced: base path "/a/b" and reference "../x?y" merge to
    // "/a/../x", which becomes "/x", and "?y" is put back.
    size_t slash = basePath.rfind('/');
    merged = slash == std::string_view::npos ? "/" : std::string(basePath.substr(0, slash + 1));
    merged += refPath;
  }
  return std::string(prefix) + RemoveDotSegments(merged) + std::string(suffix);
}

bool FileUrlToPath(std::string_view url, std::string& path) {
  if (SchemeOf(url) != "file") return false;
  std::string_view rest = url.substr(5);
  size_t end = rest.find_first_of("?#");
  // Cut before decoding, so an escaped %23 stays in the path as a literal #.
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  std::string host;
  if (rest.substr(0, 2) == "//") {
    size_t slash = rest.find('/', 2);
    if (slash == std::string_view::npos) return false;
    host.assign(rest.substr(2, slash - 2));
    if (host == "localhost") host.clear();
    rest = rest.substr(slash);
  }
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size()) return false;
      int high = HexValue(rest[i + 1]), low = HexValue(rest[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return false;
    // Runs after decoding, so %2F becomes a backslash too.
    decoded += c == '/' ? '\\' : c;
  }
  // "\C:\dir" -> "C:\dir"
  if (decoded.size() >= 3 && decoded[0] == '\\' && decoded[2] == ':') decoded.erase(0, 1);
  if (!host.empty()) decoded = "\\\\" + host + decoded;
  if (decoded.empty()) return false;
  path = std::move(decoded);
  return true;
}

bool ColorFromNumber(double value, uint32_t& color) {
  if (!std::isfinite(value)) return false;
  double whole = std::trunc(value);
  // fmod keeps the sign of its first operand, so -1 stays -1 and the next line lifts it to
  // 4294967295, which is 0xFFFFFFFF. The cast needs a value in range, as it would be undefined
  // otherwise.
  double wrapped = std::fmod(whole, 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  color = static_cast<uint32_t>(wrapped);
  return true;
}

bool ParseColorText(std::string_view text, uint32_t& color) {
  if (text.empty() || text[0] != '#') return false;
  std::string_view digits = text.substr(1);
  uint32_t value = 0;
  for (char c : digits) {
    int v = HexValue(c);
    if (v < 0) return false;
    // More than eight digits wrap around here without harm, since the switch refuses that length.
    value = value * 16 + static_cast<uint32_t>(v);
  }
  switch (digits.size()) {
    case 3: {
      uint32_t r = (value >> 8) & 0xF, g = (value >> 4) & 0xF, b = value & 0xF;
      // Multiplying by 0x11 doubles a hex digit: "#F80" has r 0xF, g 0x8 and b 0, giving 0xFF,
      // 0x88 and 0x00, so the colour is 0xFFFF8800.
      color = 0xFF000000u | (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
      return true;
    }
    case 6: color = 0xFF000000u | value; return true;
    case 8: color = value; return true;
    default: return false;
  }
}

}  // namespace player
