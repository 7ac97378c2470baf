/*
 * Turns a release manifest into JSON text and back, and builds the names under which manifests,
 * packed files and chunks lie. Parsing goes from the whole tree down to one chunk: each helper
 * returns an empty string or the reason for refusal, and the first reason ends the parse with the
 * caller's manifest untouched. Two tables live through one parse, the paths and the sizes of each
 * chunk digest, so entries are also checked against those before them. The version hint goes
 * another way: it scans the first bytes by hand, and so depends on the order in which the
 * formatter writes its members.
 */
#include "core/release_manifest.h"

#include <cjson/cJSON.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/quicklz_encode.h"
#include "core/release_path.h"

namespace core {
namespace {

// Frees the whole tree at whichever return ends the parse. Node pointers and their strings die
// with it, so whatever outlives the parse is copied out first.
struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Appends "name": value members, the first after `first`, each other after `rest`.
class JsonMembers {
 public:
  JsonMembers(std::string& out, const char* first, const char* rest) : out_(out), separator_(first), rest_(rest) {}

  JsonMembers& Add(const char* name, const std::string& value) {
    Name(name);
    AppendJsonString(out_, value);
    return *this;
  }

  JsonMembers& Add(const char* name, uint64_t value) {
    Name(name);
    out_ += std::to_string(value);
    return *this;
  }

 private:
  void Name(const char* name) {
    // The first separator serves once, then the other takes over for good. The name is written
    // without escaping, so it must need none.
    out_ += separator_;
    separator_ = rest_;
    out_ += '"';
    out_ += name;
    out_ += "\": ";
  }

  std::string& out_;
  const char* separator_;
  const char* rest_;
};

// Null when the member is absent. cJSON's type checks answer false for null, so callers test the
// type alone and a missing member fails like one of the wrong type.
const cJSON* Member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

bool ReadNumber(const cJSON* item, uint64_t max, uint64_t* value) {
  if (!cJSON_IsNumber(item)) return false;
  const double number = item->valuedouble;
  // Written as !(number >= 0) so that NaN is refused too; floor refuses 1.5. Callers keep max
  // within kMaxManifestNumber or 32-bit sizes, where a double holds each integer exactly, so the
  // cast loses nothing.
  if (!(number >= 0) || number > static_cast<double>(max) || std::floor(number) != number) return false;
  *value = static_cast<uint64_t>(number);
  return true;
}

bool ReadNumber(const cJSON* object, const char* name, uint64_t max, uint64_t* value) {
  return ReadNumber(Member(object, name), max, value);
}

bool ReadText(const cJSON* object, const char* name, std::string* value) {
  const cJSON* item = Member(object, name);
  if (!cJSON_IsString(item)) return false;
  *value = item->valuestring;
  return true;
}

// Upper case is refused because digests are compared as text, in packed names and as keys of the
// chunk table: one digest must have one spelling.
bool IsLowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What the entries of both formats share, after the path.
std::string ParseFileHead(const cJSON* item, uint64_t maxSize, ReleaseFile* file) {
  // The caller has filled in file->path already, so that it can name the file in whatever problem
  // comes back.
  const std::string pathProblem = ReleasePathProblem(file->path);
  if (!pathProblem.empty()) return pathProblem;
  if (!ReadNumber(item, "size", maxSize, &file->size))
    return maxSize == kQuickLzMaxDataSize ? "no size of 32 bits" : "no size";
  if (!ReadText(item, "sha256", &file->sha256) || !IsLowerHex(file->sha256, 64)) return "no SHA-256";
  if (!ReadText(item, "md5", &file->md5) || !IsLowerHex(file->md5, 32)) return "no MD5";
  return {};
}

std::string ParsePackedFile(const cJSON* item, ReleaseFile* file) {
  const std::string problem = ParseFileHead(item, kQuickLzMaxDataSize, file);
  if (!problem.empty()) return problem;
  // The limit lies a little above that of the file's own size, so a copy that packing made
  // slightly larger is still accepted.
  if (!ReadNumber(item, "packedSize", kQuickLzMaxDataSize + 9, &file->packedSize)) return "no packed size of 32 bits";
  if (!ReadText(item, "packedSha256", &file->packedSha256) || !IsLowerHex(file->packedSha256, 64))
    return "no packed SHA-256";
  // The name must be exactly the one derived from the digest just checked, so it can lead nowhere
  // else and needs no path check of its own.
  if (!ReadText(item, "packed", &file->packed) || file->packed != PackedName(file->packedSha256))
    return "a packed name that is not its digest's";
  return {};
}

// The size and packed size each digest was named with, across the manifest.
using ChunkSizesByDigest = std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>;

// One [offset, size, sha256, packedSize] that must begin at `offset`.
std::string ParseChunk(const cJSON* item, uint64_t offset, FileChunk* chunk) {
  const cJSON* member[4] = {};
  int count = 0;
  // Anything but an array gives no members and fails the count below with the same message.
  for (const cJSON* it = cJSON_IsArray(item) ? item->child : nullptr; it != nullptr; it = it->next) {
    // A fifth member ends the walk before it could be written past the array.
    if (count == 4) return "a chunk that is not [offset, size, sha256, packedSize]";
    member[count++] = it;
  }
  // Both are read in 64 bits and narrowed only after their range checks; narrowed first, a size of
  // 4294967297 would pass as 1.
  uint64_t size = 0, packedSize = 0;
  if (count != 4 || !ReadNumber(member[0], kMaxManifestNumber, &chunk->offset) ||
      !ReadNumber(member[1], kMaxManifestNumber, &size) || !cJSON_IsString(member[2]) ||
      !ReadNumber(member[3], kMaxManifestNumber, &packedSize))
    return "a chunk that is not [offset, size, sha256, packedSize]";
  if (chunk->offset != offset) return "chunks not one after the other at " + std::to_string(offset);
  if (size == 0 || size > kMaxChunkSize) return "a chunk of " + std::to_string(size) + " bytes";
  chunk->size = static_cast<uint32_t>(size);
  chunk->sha256 = member[2]->valuestring;
  if (!IsLowerHex(chunk->sha256, 64)) return "a chunk without a SHA-256";
  // The bound depends on chunk->size, so that must be set and within kMaxChunkSize by now.
  if (packedSize == 0 || packedSize > MaxPackedChunkSize(chunk->size))
    return "a chunk of " + std::to_string(size) + " bytes packed in " + std::to_string(packedSize);
  chunk->packedSize = static_cast<uint32_t>(packedSize);
  return {};
}

std::string ParseChunkedFile(const cJSON* item, ChunkSizesByDigest* sizes, ReleaseFile* file) {
  const std::string problem = ParseFileHead(item, kMaxManifestNumber, file);
  if (!problem.empty()) return problem;
  // A file of this format has one description only; leftovers of the other format are refused
  // instead of ignored.
  if (Member(item, "packed") || Member(item, "packedSize") || Member(item, "packedSha256"))
    return "a packed copy in a manifest of format 2";
  const cJSON* chunks = Member(item, "chunks");
  if (!cJSON_IsArray(chunks)) return "no list of chunks";
  uint64_t offset = 0;
  for (const cJSON* it = chunks->child; it != nullptr; it = it->next) {
    FileChunk chunk;
    const std::string chunkProblem = ParseChunk(it, offset, &chunk);
    if (!chunkProblem.empty()) return chunkProblem;
    // offset never exceeds file->size here, so the subtraction cannot wrap. With a size of 100 and
    // chunks of 60 and 50, the second is refused because 50 > 40.
    if (chunk.size > file->size - offset) return "chunks beyond the size";
    offset += chunk.size;
    // emplace leaves an existing entry alone, so a digest met again, in this file or an earlier
    // one, is compared with its first sizes. Repeats that agree are fine: that is how chunks are
    // shared.
    const auto [known, added] = sizes->emplace(chunk.sha256, std::make_pair(chunk.size, chunk.packedSize));
    if (!added && known->second != std::make_pair(chunk.size, chunk.packedSize))
      return "chunk " + chunk.sha256 + " named with two sizes";
    file->chunks.push_back(std::move(chunk));
  }
  // An empty list passes only for an empty file, where both sides are 0.
  if (offset != file->size) return "chunks that end at " + std::to_string(offset) + ", not at the size";
  return {};
}

// A key that one object of the tree holds twice, at any depth; null when
// none. cJSON finds the first of them and a browser's JSON.parse keeps the
// last, so readers of one manifest would see different releases. Keys are
// compared exactly, as JSON.parse does.
const char* DuplicateKey(const cJSON* item) {
  // The views point into the tree's own strings, as does the result, so the tree must outlive
  // both. The recursion goes no deeper than the nesting cJSON accepts when parsing.
  std::set<std::string_view> keys;
  for (const cJSON* it = item->child; it != nullptr; it = it->next) {
    // The type is tested first because members of an array have no key to look at.
    if (cJSON_IsObject(item) && !keys.insert(it->string).second) return it->string;
    if (const char* inner = DuplicateKey(it)) return inner;
  }
  return nullptr;
}

}  // namespace

std::string VersionedManifestName(uint64_t version) {
  return std::string(kVersionsFolder) + "/" + std::to_string(version) + "/" + kManifestName;
}

std::string ManifestDeltaSuffix(uint64_t fromVersion) { return ".from-" + std::to_string(fromVersion) + ".zst"; }

std::string UrlWithPathSuffix(std::string_view url, std::string_view suffix) {
  // The fragment goes first, so a '?' inside it is not taken for a query. "m.json?a=1#top" with
  // ".zst" becomes "m.json.zst?a=1".
  const std::string_view sent = url.substr(0, url.find('#'));
  // Without a query find gives npos, the largest value, and min turns it into the end of the text.
  const size_t pathEnd = std::min(sent.find('?'), sent.size());
  std::string named(sent.substr(0, pathEnd));
  named += suffix;
  named += sent.substr(pathEnd);
  return named;
}

std::string PackedName(const std::string& packedSha256) {
  return std::string(kPackedFolder) + "/" + packedSha256 + ".qlz";
}

std::string ChunkName(const std::string& sha256) { return std::string(kChunkFolder) + "/" + sha256 + ".zst"; }

// For the largest chunk, 4194304 bytes, the bound is 4210688, so the cast to 32 bits cuts nothing
// for sizes up to kMaxChunkSize.
uint32_t MaxPackedChunkSize(uint32_t size) { return static_cast<uint32_t>(ZSTD_COMPRESSBOUND(size)); }

std::string FormatReleaseManifest(const ReleaseManifest& manifest) {
  const bool chunked = manifest.format == kChunkedManifestFormat;
  std::string out = "{";
  // "version" must stay ahead of "files": ManifestVersionHint gives up at the first value that is
  // neither a whole number nor a plain string.
  JsonMembers(out, "\n  ", ",\n  ")
      .Add("format", chunked ? kChunkedManifestFormat : kManifestFormat)
      .Add("version", manifest.version)
      .Add("run", manifest.run);
  out += ",\n  \"files\": [";
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    const ReleaseFile& file = manifest.files[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    JsonMembers members(out, "", ", ");
    members.Add("path", file.path).Add("size", file.size).Add("sha256", file.sha256).Add("md5", file.md5);
    if (!chunked) {
      members.Add("packed", file.packed).Add("packedSize", file.packedSize).Add("packedSha256", file.packedSha256);
      out += "}";
      continue;
    }
    out += ", \"chunks\": [";
    for (size_t c = 0; c < file.chunks.size(); ++c) {
      const FileChunk& chunk = file.chunks[c];
      out += c == 0 ? "\n      [" : ",\n      [";
      // The digest is written as it is, without the escaping the other texts get, so it must be
      // plain hex.
      out += std::to_string(chunk.offset) + ", " + std::to_string(chunk.size) + ", \"" + chunk.sha256 +
             "\", " + std::to_string(chunk.packedSize) + "]";
    }
    out += file.chunks.empty() ? "]}" : "\n    ]}";
  }
  out += manifest.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

namespace {

// Reads the plain JSON that begins a manifest, a character at a time.
class HintReader {
 public:
  explicit HintReader(std::string_view text) : text_(text) {}

  // Skips white space, then steps over c only if it is next; otherwise c's place is kept, so the
  // caller may try something else.
  bool Take(char c) {
    SkipSpace();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool AtDigit() {
    SkipSpace();
    return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';
  }

  // A string without escapes; its text.
  bool PlainString(std::string_view* out) {
    if (!Take('"')) return false;
    // Whichever comes first decides: a backslash before the closing quote means an escape, and the
    // string is refused rather than decoded.
    const size_t end = text_.find_first_of("\"\\", at_);
    if (end == std::string_view::npos || text_[end] != '"') return false;
    *out = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }

  // Digits that end before the text does, with no fraction or exponent
  // after them; at most those of kMaxManifestNumber.
  bool WholeNumber(uint64_t* out) {
    uint64_t value = 0;
    size_t digits = 0;
    for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_, ++digits) {
      // kMaxManifestNumber has 16 digits, so a 17th is refused before value could overflow.
      if (digits == 16) return false;
      value = value * 10 + static_cast<uint64_t>(text_[at_] - '0');
    }
    // A number touching the end of the text may have been cut there: 1234 cut after two digits
    // would read as 12.
    if (at_ == text_.size() || text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E' ||
        value > kMaxManifestNumber)
      return false;
    *out = value;
    return true;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

uint64_t ManifestVersionHint(const std::string& text) {
  HintReader reader(std::string_view(text).substr(0, kVersionHintBytes));
  if (!reader.Take('{')) return 0;
  // Given {"format": 2, "version": 7, the first round reads 2 and passes over it, the comma leads
  // to the second, and 7 is returned.
  do {
    std::string_view name, plain;
    uint64_t number = 0;
    if (!reader.PlainString(&name) || !reader.Take(':')) return 0;
    const bool isNumber = reader.AtDigit();
    if (isNumber ? !reader.WholeNumber(&number) : !reader.PlainString(&plain)) return 0;
    if (name == "version") return isNumber ? number : 0;
  } while (reader.Take(','));
  return 0;
}

std::string ParseReleaseManifest(const std::string& text, ReleaseManifest* manifest) {
  const std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root || !cJSON_IsObject(root.get())) return "not a JSON object";
  // This comes before any lookup by name, since Member sees only the first of two equal keys.
  if (const char* duplicate = DuplicateKey(root.get()))
    return "the key '" + std::string(duplicate) + "' twice in one object";
  uint64_t format = 0;
  if (!ReadNumber(root.get(), "format", kMaxManifestNumber, &format) ||
      (format != kManifestFormat && format != kChunkedManifestFormat))
    return "not a manifest of format 1 or 2";
  ReleaseManifest read;
  read.format = static_cast<int>(format);
  if (!ReadNumber(root.get(), "version", kMaxManifestNumber, &read.version) || read.version == 0)
    return "no version of 1 or more";
  if (!ReadText(root.get(), "run", &read.run)) return "no program to run";
  const cJSON* files = Member(root.get(), "files");
  if (!cJSON_IsArray(files)) return "no list of files";
  ReleasePathSet paths;
  ChunkSizesByDigest chunkSizes;
  for (const cJSON* item = files->child; item != nullptr; item = item->next) {
    ReleaseFile file;
    if (!cJSON_IsObject(item)) return "a file entry is not an object";
    if (!ReadText(item, "path", &file.path)) return "a file without a path";
    const std::string problem = format == kManifestFormat ? ParsePackedFile(item, &file)
                                                          : ParseChunkedFile(item, &chunkSizes, &file);
    if (!problem.empty()) return "file '" + file.path + "': " + problem;
    // Added only once the path is known to be acceptable alone, as ReleasePathSet expects.
    const std::string clash = paths.Add(file.path);
    if (!clash.empty()) return "file '" + file.path + "': " + clash;
    read.files.push_back(std::move(file));
  }
  // Asked after the loop, when all paths are in. Letter case does not matter, so "Game.exe" finds
  // "game.exe"; a manifest without files always fails here.
  if (!paths.Holds(read.run))
    return "the program to run, '" + read.run + "', is none of the files";
  *manifest = std::move(read);
  return {};
}

}  // namespace core
