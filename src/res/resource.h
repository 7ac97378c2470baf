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
#define IDS_UPDATE_MIRRORS 146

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

// String table: the launcher dialog's exit question (GBK).
#define IDS_EXIT_CAPTION 144
#define IDS_EXIT_TEXT 145

// The launcher dialog of launcher types 3, 4 and 11 and its companion.
#define IDD_LAUNCHER 103
#define IDD_LAUNCHER_CONTAINER 138
#define IDC_CLEAR_CACHE 1004
#define IDC_CLOSE 1005
#define IDC_MINIMISE 1006
#define IDC_LOADING_PLATE 1009
#define IDC_ENTERING_PLATE 1010

// The launcher dialog's artwork (PNG with per-pixel alpha, scripts/make-artwork.sh).
#define IDB_LAUNCHER_BACKGROUND 153
#define IDB_CLEAR_CACHE 154
#define IDB_CLEAR_CACHE_HOVER 155
#define IDB_MINIMISE 156
#define IDB_MINIMISE_HOVER 157
#define IDB_CLOSE 158
#define IDB_CLOSE_HOVER 159
#define IDB_ENTERING_PLATE 163
#define IDB_LOADING_PLATE 164
