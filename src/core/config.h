// The launcher configuration record: defaults from the executable's string
// table, then single fields overridden by an optional config.txt (JSON).
// Filled once on the UI thread before any other thread exists; read-only after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/flash_version.h"
#include "core/transfer_limits.h"

class CConfig {
 public:
  CConfig() = default;
  virtual ~CConfig() = default;

  int32_t LauncherType = 0;
  std::string LauncherCaption;
  std::string SwfUrl;
  std::string LoginUrl;
  std::string ClientCaption;
  bool ShowBorder = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FlashMode = 0;
  std::vector<FlashVersion> VersionBlacklist;
  bool MoreHttpLog = false;
  int32_t HttpWorkerCount = 1;
  // Transfers the update engine keeps going at once (1 to 64).
  int32_t UpdateConnections = 16;
  // Manifest URLs of the publisher's own mirrors, "url|url": the update
  // engine asks them after those the movie names.
  std::string UpdateMirrors;
  // ConnectTimeout, LowSpeedLimit, LowSpeedTime and the download limits:
  // built-in defaults, not in the string table; config.txt may set them.
  TransferLimits Transfer;
  // The proxy of every transfer, in libcurl's form ("http://host:port",
  // "socks5h://host:port"), or "direct" for none; empty: the system's.
  std::string Proxy;
};

constexpr int32_t kMostUpdateConnections = 64;

// The LauncherType of a publisher's own distribution, started from its own
// shortcut: the movie at once, without a platform's start arguments, game
// hall, login page or launch report.
constexpr int32_t kOwnDistributionLauncherType = 20;

// The default texts, as the string table holds them (resources 129 to 139, 146).
struct ConfigDefaultTexts {
  std::string LauncherCaption;  // 129
  std::string LauncherType;     // 130
  std::string SwfUrl;           // 131
  std::string LauncherSize;     // 132, "width,height"
  std::string ShowBorder;       // 133
  std::string LoginUrl;         // 134
  std::string FlashMode;        // 135
  std::string VersionBlacklist; // 136, "a.b.c.d|a.b.c.d"
  std::string ClientCaption;    // 137
  std::string MoreHttpLog;      // 139
  std::string UpdateMirrors;    // 146, "url|url"
};

// Fills the fields from the default texts. The caption gets the launcher's
// own product version appended as " (version)".
void ApplyConfigDefaults(CConfig& config, const ConfigDefaultTexts& texts,
                         std::string_view ownProductVersion);

// Applies the members of a config.txt text. On a parse error nothing is
// applied, false is returned and errorText gets the text from where the
// parser stopped. A root that is not an object applies nothing.
bool ApplyConfigJson(CConfig& config, const std::string& text, std::string* errorText);

// Sizes below 5 become 5; a FlashMode outside 0..3 becomes 0; UpdateConnections
// below 1 takes its default, above kMostUpdateConnections becomes that; the
// transfer limits as ClampTransferLimits says.
void ClampConfig(CConfig& config);

// Appends the "a.b.c.d|a.b.c.d" entries that are not in the list yet.
// Entries without four numbers are skipped.
void AddVersionBlacklist(CConfig& config, std::string_view text);
