#include "core/release_manifest.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "core/quicklz_encode.h"
#include "core/release_path.h"

namespace core {
namespace {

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

const cJSON* Member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

bool ReadNumber(const cJSON* object, const char* name, uint64_t max, uint64_t* value) {
  const cJSON* item = Member(object, name);
  if (!cJSON_IsNumber(item)) return false;
  const double number = item->valuedouble;
  if (!(number >= 0) || number > static_cast<double>(max) || std::floor(number) != number) return false;
  *value = static_cast<uint64_t>(number);
  return true;
}

bool ReadText(const cJSON* object, const char* name, std::string* value) {
  const cJSON* item = Member(object, name);
  if (!cJSON_IsString(item)) return false;
  *value = item->valuestring;
  return true;
}

bool IsLowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ParseFile(const cJSON* item, ReleaseFile* file) {
  if (!cJSON_IsObject(item)) return "a file entry is not an object";
  if (!ReadText(item, "path", &file->path)) return "a file without a path";
  const std::string where = "file '" + file->path + "': ";
  const std::string pathProblem = ReleasePathProblem(file->path);
  if (!pathProblem.empty()) return where + pathProblem;
  if (!ReadNumber(item, "size", kQuickLzMaxDataSize, &file->size)) return where + "no size of 32 bits";
  if (!ReadText(item, "sha256", &file->sha256) || !IsLowerHex(file->sha256, 64)) return where + "no SHA-256";
  if (!ReadText(item, "md5", &file->md5) || !IsLowerHex(file->md5, 32)) return where + "no MD5";
  if (!ReadNumber(item, "packedSize", kQuickLzMaxDataSize + 9, &file->packedSize))
    return where + "no packed size of 32 bits";
  if (!ReadText(item, "packedSha256", &file->packedSha256) || !IsLowerHex(file->packedSha256, 64))
    return where + "no packed SHA-256";
  if (!ReadText(item, "packed", &file->packed) || file->packed != PackedName(file->packedSha256))
    return where + "a packed name that is not its digest's";
  return {};
}

}  // namespace

std::string VersionedManifestName(uint64_t version) {
  return std::string(kVersionsFolder) + "/" + std::to_string(version) + "/" + kManifestName;
}

std::string PackedName(const std::string& packedSha256) {
  return std::string(kPackedFolder) + "/" + packedSha256 + ".qlz";
}

std::string FormatReleaseManifest(const ReleaseManifest& manifest) {
  std::string out = "{";
  JsonMembers(out, "\n  ", ",\n  ")
      .Add("format", kManifestFormat)
      .Add("version", manifest.version)
      .Add("run", manifest.run);
  out += ",\n  \"files\": [";
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    const ReleaseFile& file = manifest.files[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    JsonMembers(out, "", ", ")
        .Add("path", file.path)
        .Add("size", file.size)
        .Add("sha256", file.sha256)
        .Add("md5", file.md5)
        .Add("packed", file.packed)
        .Add("packedSize", file.packedSize)
        .Add("packedSha256", file.packedSha256);
    out += "}";
  }
  out += manifest.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string ParseReleaseManifest(const std::string& text, ReleaseManifest* manifest) {
  const std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root || !cJSON_IsObject(root.get())) return "not a JSON object";
  uint64_t format = 0;
  if (!ReadNumber(root.get(), "format", kMaxManifestNumber, &format) || format != kManifestFormat)
    return "not a manifest of format 1";
  ReleaseManifest read;
  if (!ReadNumber(root.get(), "version", kMaxManifestNumber, &read.version) || read.version == 0)
    return "no version of 1 or more";
  if (!ReadText(root.get(), "run", &read.run)) return "no program to run";
  const cJSON* files = Member(root.get(), "files");
  if (!cJSON_IsArray(files)) return "no list of files";
  std::set<std::string> seen;
  for (const cJSON* item = files->child; item != nullptr; item = item->next) {
    ReleaseFile file;
    const std::string problem = ParseFile(item, &file);
    if (!problem.empty()) return problem;
    if (!seen.insert(FoldedReleasePath(file.path)).second) return "file '" + file.path + "' named twice";
    read.files.push_back(std::move(file));
  }
  if (seen.count(FoldedReleasePath(read.run)) == 0)
    return "the program to run, '" + read.run + "', is none of the files";
  *manifest = std::move(read);
  return {};
}

}  // namespace core
