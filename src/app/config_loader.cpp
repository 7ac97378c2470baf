/*
 * Builds the launcher's settings in layers, each written over the one before: texts from the
 * executable's string table, then the JSON in config.txt, then the clamps. LoadConfig runs the
 * layers in that order on the caller's record, and the helpers above it supply the texts, read the
 * file and log the outcome. No step stops the load, so a missing or rejected file still leads to
 * the clamps and the log.
 */
#include "app/config_loader.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "app/log.h"
#include "app/module_info.h"
#include "core/proxy_choice.h"
#include "res/resource.h"

namespace {

std::string LoadResourceText(UINT id) {
  // LoadStringA cuts a longer string to 2047 characters plus the terminator. For an id that is not
  // in the table the zeroed buffer yields an empty string.
  char text[2048] = {};
  ::LoadStringA(::GetModuleHandleA(nullptr), id, text, sizeof text);
  return text;
}

ConfigDefaultTexts LoadDefaultTexts() {
  ConfigDefaultTexts texts;
  texts.LauncherCaption = LoadResourceText(IDS_LAUNCHER_CAPTION);
  texts.LauncherType = LoadResourceText(IDS_LAUNCHER_TYPE);
  texts.SwfUrl = LoadResourceText(IDS_SWF_URL);
  texts.LauncherSize = LoadResourceText(IDS_LAUNCHER_SIZE);
  texts.ShowBorder = LoadResourceText(IDS_SHOW_BORDER);
  texts.LoginUrl = LoadResourceText(IDS_LOGIN_URL);
  texts.FlashMode = LoadResourceText(IDS_FLASH_MODE);
  texts.VersionBlacklist = LoadResourceText(IDS_VERSION_BLACKLIST);
  texts.ClientCaption = LoadResourceText(IDS_CLIENT_CAPTION);
  texts.MoreHttpLog = LoadResourceText(IDS_MORE_HTTP_LOG);
  texts.UpdateMirrors = LoadResourceText(IDS_UPDATE_MIRRORS);
  return texts;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The whole file, or false when it cannot be opened.
bool ReadConfigFile(const std::string& path, std::string& text) {
  // Text mode turns CR LF into LF on Windows, so the text can be shorter than the file.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rt"));
  if (!file) return false;
  char piece[1024];
  // A text of 2500 characters arrives as pieces of 1024, 1024 and 452; the next count, 0, ends the
  // loop.
  size_t count;
  while ((count = std::fread(piece, 1, sizeof piece, file.get())) > 0) text.append(piece, count);
  return true;
}

void LogConfig(const CConfig& config) {
  WriteLog("Config Loaded");
  WriteLog("LauncherType: %d", config.LauncherType);
  WriteLog("LauncherCaption: %s", config.LauncherCaption.c_str());
  WriteLog("SwfUrl: %s", config.SwfUrl.c_str());
  WriteLog("LoginUrl: %s", config.LoginUrl.c_str());
  WriteLog("ShowBorder: %s", config.ShowBorder ? "true" : "false");
  WriteLog("LauncherSize: { %d, %d }", config.Width, config.Height);
  WriteLog("FlashMode: %d", config.FlashMode);
  WriteLog("ConnectTimeout: %d", config.Transfer.ConnectTimeout);
  WriteLog("LowSpeedLimit: %d", config.Transfer.LowSpeedLimit);
  WriteLog("LowSpeedTime: %d", config.Transfer.LowSpeedTime);
  WriteLog("DownloadDeadline: %d", config.Transfer.DownloadDeadline);
  WriteLog("DownloadMinimumSpeed: %d", config.Transfer.DownloadMinimumSpeed);
  WriteLog("DownloadSpeedWindow: %d", config.Transfer.DownloadSpeedWindow);
  WriteLog("Proxy: %s", core::ProxyForLog(config.Proxy).c_str());
  char workingPath[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH - 1, workingPath);
  WriteLog("WorkingPath: %s", workingPath);
}

}  // namespace

void LoadConfig(CConfig& config) {
  ApplyConfigDefaults(config, LoadDefaultTexts(), GetFileVersionString());

  std::string text;
  if (ReadConfigFile(GetModuleDirPath("config.txt"), text)) {
    std::string errorText;
    if (!ApplyConfigJson(config, text, &errorText))
      WriteLog("Load Config Failed!\n%s", errorText.c_str());
  }
  // Clamped after both sources, so defaults are held to the limits too, and before logging, so the
  // log shows the values in force.
  ClampConfig(config);
  LogConfig(config);
}
