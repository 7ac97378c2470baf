#include "publish/store_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace publish {
namespace {

bool IsBucketCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The XML's five named entities and numeric ones below 128; false for any other.
bool DecodeXmlText(const std::string& text, std::string* decoded) {
  decoded->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      decoded->push_back(text[i]);
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string::npos) return false;
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp") decoded->push_back('&');
    else if (name == "lt") decoded->push_back('<');
    else if (name == "gt") decoded->push_back('>');
    else if (name == "quot") decoded->push_back('"');
    else if (name == "apos") decoded->push_back('\'');
    else if (name.size() >= 2 && name.size() <= 4 && name[0] == '#' &&
             name.find_first_not_of("0123456789", 1) == std::string::npos && std::atoi(name.c_str() + 1) < 128)
      decoded->push_back(static_cast<char>(std::atoi(name.c_str() + 1)));
    else
      return false;
    i = end;
  }
  return true;
}

// The decoded text of the first <tag>...</tag> in [from, to); false when there is none.
bool ElementText(const std::string& xml, const std::string& tag, size_t from, size_t to, std::string* text) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t start = xml.find(open, from);
  if (start == std::string::npos || start >= to) return false;
  const size_t end = xml.find(close, start + open.size());
  if (end == std::string::npos || end > to) return false;
  return DecodeXmlText(xml.substr(start + open.size(), end - start - open.size()), text);
}

}  // namespace

bool ParseStoreAddress(const std::string& text, std::string* bucket, std::string* prefix) {
  const std::string scheme = "s3://";
  if (text.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  *bucket = rest.substr(0, slash);
  if (bucket->size() < 3 || bucket->size() > 63) return false;
  for (char c : *bucket)
    if (!IsBucketCharacter(c)) return false;
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  prefix->clear();
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) return false;
    start = end + 1;
  }
  *prefix = path;
  return true;
}

std::string ParseCredentials(const std::string& text, StoreCredentials* credentials) {
  *credentials = StoreCredentials();
  bool haveId = false, haveSecret = false;
  size_t lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    const std::string where = "line " + std::to_string(lineNumber);
    if (equals == std::string::npos) return where + ": not \"name = value\"";
    const std::string name = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    bool* seen = name == "aws_access_key_id" ? &haveId : name == "aws_secret_access_key" ? &haveSecret : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return where + ": " + name + " given twice";
    if (value.empty()) return where + ": " + name + " is empty";
    *seen = true;
    (seen == &haveId ? credentials->accessKeyId : credentials->secretAccessKey) = value;
  }
  if (!haveId) return "no aws_access_key_id";
  if (!haveSecret) return "no aws_secret_access_key";
  return "";
}

std::string UriEncode(const std::string& text, bool keepSlash) {
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

bool ParseObjectListing(const std::string& xml, ObjectListing* listing) {
  *listing = ObjectListing();
  const size_t result = xml.find("<ListBucketResult");
  if (result == std::string::npos) return false;
  const std::string open = "<Contents>", close = "</Contents>";
  size_t contentsEnd = result;
  for (size_t start = xml.find(open, result); start != std::string::npos; start = xml.find(open, contentsEnd)) {
    const size_t end = xml.find(close, start);
    if (end == std::string::npos) return false;
    StoredObject object;
    std::string size;
    if (!ElementText(xml, "Key", start, end, &object.key) || object.key.empty() ||
        !ElementText(xml, "Size", start, end, &size) || size.empty() || size.size() > 19 ||
        size.find_first_not_of("0123456789") != std::string::npos)
      return false;
    object.size = std::strtoull(size.c_str(), nullptr, 10);
    if (ElementText(xml, "ETag", start, end, &object.etag) && object.etag.size() >= 2 && object.etag.front() == '"' &&
        object.etag.back() == '"')
      object.etag = object.etag.substr(1, object.etag.size() - 2);
    listing->objects.push_back(object);
    contentsEnd = end + close.size();
  }
  std::string truncated;
  listing->truncated = ElementText(xml, "IsTruncated", result, xml.size(), &truncated) && truncated == "true";
  if (listing->truncated &&
      (!ElementText(xml, "NextContinuationToken", result, xml.size(), &listing->nextToken) ||
       listing->nextToken.empty()))
    return false;
  return true;
}

}  // namespace publish
