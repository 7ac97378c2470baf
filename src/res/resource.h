// Resource identifiers of the launcher executable.
#pragma once

#define IDI_LAUNCHER 128

// The built-in player runtime, of resource type "bin".
#define IDR_PLAYER_RUNTIME 134

// String table: the configuration defaults. There is no entry 138.
#define IDS_LAUNCHER_CAPTION 129
#define IDS_LAUNCHER_TYPE 130
#define IDS_SWF_URL 131
#define IDS_LAUNCHER_SIZE 132
#define IDS_SHOW_BORDER 133
#define IDS_LOGIN_URL 134
#define IDS_FLASH_MODE 135
#define IDS_VERSION_BLACKLIST 136
#define IDS_CLIENT_CAPTION 137
#define IDS_MORE_HTTP_LOG 139

// String table: the analytics hosts of the launch reports, settings of the
// build (base addresses with their scheme).
#define IDS_QQ_ANALYTICS_URL 140
#define IDS_ANALYTICS_URL 141

// String table: the two pages of the publisher that the embedded login
// viewer never shows (settings of the build, whole addresses).
#define IDS_PLAYGAME_URL 142
#define IDS_GATEWAY_LOGIN_URL 143

// Dialog templates of the login dialogs.
#define IDD_HTML_VIEWER 101
#define IDD_LOGIN 137
