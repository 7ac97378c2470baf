#include "core/config.h"

#include <cjson/cJSON.h>

#include <memory>

#include "core/text.h"

void ApplyConfigDefaults(CConfig& config, const ConfigDefaultTexts& texts,
                         std::string_view ownProductVersion) {
  config.SwfUrl = texts.SwfUrl;
  config.LauncherCaption = texts.LauncherCaption;
  config.LauncherCaption += " (";
  config.LauncherCaption += ownProductVersion;
  config.LauncherCaption += ")";

  const auto size = core::SplitTokens(texts.LauncherSize, "\t ,\n\r|");
  if (size.size() >= 2) {
    config.Width = core::DecimalValue(size[0]);
    config.Height = core::DecimalValue(size[1]);
  }
  config.ShowBorder = core::FlagValue(texts.ShowBorder);
  config.LauncherType = core::DecimalValue(texts.LauncherType);
  config.LoginUrl = texts.LoginUrl;
  config.FlashMode = core::DecimalValue(texts.FlashMode);
  AddVersionBlacklist(config, texts.VersionBlacklist);
  config.MoreHttpLog = core::FlagValue(texts.MoreHttpLog);
  config.ClientCaption = texts.ClientCaption;
  config.UpdateMirrors = texts.UpdateMirrors;
}

namespace {

// Deleting the root frees the whole tree, so item pointers got from Member are borrowed and must
// not outlive the root.
struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};

// Member lookup is case-insensitive and the first member of a name decides,
// even when its type is wrong: cJSON_GetObjectItem does exactly that.
const cJSON* Member(const cJSON* object, const char* name) {
  return cJSON_GetObjectItem(object, name);
}

// A missing member or one of another type leaves the field alone, which is how the earlier value
// survives; cJSON's type tests accept the null that a failed lookup returns.
void ReadInt(const cJSON* object, const char* name, int32_t& field) {
  const cJSON* item = Member(object, name);
  if (cJSON_IsNumber(item)) field = item->valueint;  // truncated toward zero, saturated
}

// The assignment copies the characters, so the field stays valid after the tree is freed.
void ReadText(const cJSON* object, const char* name, std::string& field) {
  const cJSON* item = Member(object, name);
  if (cJSON_IsString(item)) field = item->valuestring;
}

void ReadBool(const cJSON* object, const char* name, bool& field) {
  const cJSON* item = Member(object, name);
  if (cJSON_IsBool(item)) field = cJSON_IsTrue(item);
}

// Reads "%d.%d.%d.%d" as scanf would, without its overflow behaviour:
// white space and a sign may lead each number, anything may follow the fourth.
bool ReadDottedNumbers(std::string_view text, int (&parts)[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // The dot is required directly after the digits before it, so "1.2.3" fails here on the
      // fourth round, and so does "1 .2.3.4".
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    // The number's text begins at its sign, while the digits are counted from behind it: "-5" is
    // passed on whole, and a lone "-" fails.
    size_t start = pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits) return false;
    parts[i] = core::DecimalValue(text.substr(start, pos - start));
  }
  return true;
}

}  // namespace

bool ApplyConfigJson(CConfig& config, const std::string& text, std::string* errorText) {
  // A UTF-8 byte-order mark is not JSON; the file must be saved without one.
  static constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (std::string_view(text).substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    if (errorText) *errorText = text;
    return false;
  }

  const char* parseEnd = nullptr;
  std::unique_ptr<cJSON, JsonDeleter> root(
      cJSON_ParseWithOpts(text.c_str(), &parseEnd, /*require_null_terminated=*/0));
  if (!root) {
    if (errorText) *errorText = parseEnd ? std::string(parseEnd) : text;
    return false;
  }
  if (!cJSON_IsObject(root.get())) return true;

  const cJSON* object = root.get();
  ReadInt(object, "LauncherType", config.LauncherType);
  ReadText(object, "LauncherCaption", config.LauncherCaption);
  ReadText(object, "SwfUrl", config.SwfUrl);
  ReadText(object, "LoginUrl", config.LoginUrl);
  ReadText(object, "ClientCaption", config.ClientCaption);
  ReadBool(object, "ShowBorder", config.ShowBorder);
  ReadInt(object, "FlashMode", config.FlashMode);
  const cJSON* size = Member(object, "LauncherSize");
  if (cJSON_IsObject(size)) {
    ReadInt(size, "Width", config.Width);
    ReadInt(size, "Height", config.Height);
  }
  const cJSON* blacklist = Member(object, "VersionBlacklist");
  if (cJSON_IsString(blacklist)) AddVersionBlacklist(config, blacklist->valuestring);
  ReadBool(object, "MoreHttpLog", config.MoreHttpLog);
  ReadInt(object, "ConnectTimeout", config.Transfer.ConnectTimeout);
  ReadInt(object, "LowSpeedLimit", config.Transfer.LowSpeedLimit);
  ReadInt(object, "LowSpeedTime", config.Transfer.LowSpeedTime);
  ReadInt(object, "DownloadDeadline", config.Transfer.DownloadDeadline);
  ReadInt(object, "DownloadMinimumSpeed", config.Transfer.DownloadMinimumSpeed);
  ReadInt(object, "DownloadSpeedWindow", config.Transfer.DownloadSpeedWindow);
  ReadText(object, "Proxy", config.Proxy);
  ReadInt(object, "UpdateConnections", config.UpdateConnections);
  ReadText(object, "UpdateMirrors", config.UpdateMirrors);
  return true;
}

// A Width or Height that no layer set is still 0 and becomes 5 here.
void ClampConfig(CConfig& config) {
  if (config.Width < 5) config.Width = 5;
  if (config.Height < 5) config.Height = 5;
  if (config.FlashMode < 0 || config.FlashMode > 3) config.FlashMode = 0;
  // The default is read from a fresh record, so it is stated only in the class: 0 gives 16, while
  // 100 is cut to 64 by the next line.
  if (config.UpdateConnections < 1) config.UpdateConnections = CConfig().UpdateConnections;
  if (config.UpdateConnections > kMostUpdateConnections) config.UpdateConnections = kMostUpdateConnections;
  ClampTransferLimits(config.Transfer);
}

void AddVersionBlacklist(CConfig& config, std::string_view text) {
  for (std::string_view entry : core::SplitTokens(text, "|")) {
    int parts[4];
    // A malformed entry is passed over by itself; those after it are still read.
    if (!ReadDottedNumbers(entry, parts)) continue;
    const FlashVersion version = FlashVersion::FromParts(
        static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
        static_cast<uint16_t>(parts[2]), static_cast<uint16_t>(parts[3]));
    bool known = false;
    for (const FlashVersion& listed : config.VersionBlacklist) known = known || listed == version;
    if (!known) config.VersionBlacklist.push_back(version);
  }
}
