#include "app/start_args.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "app/launcher_app.h"
#include "app/log.h"
#include "channels/qq_hall.h"
#include "core/start_args.h"

namespace {

bool IsLeadByte(unsigned char c) { return ::IsDBCSLeadByte(c) != FALSE; }

// The platform's argument text behind the executable's path; nothing when the
// command line is not longer than the path (no arguments, or a start by a
// shorter name than the full path).
std::optional<std::string> ArgumentText() {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return core::PlatformArgumentText(::GetCommandLineA(), length, IsLeadByte);
}

[[noreturn]] void Refuse(const char* message) {
  WriteLog("%s", message);
  // Before any window, thread or mutex exists: nothing to shut down.
  ::ExitProcess(static_cast<UINT>(-1));
}

void LogPairs(const core::StartArgs& args) {
  for (const auto& pair : args) WriteLog("    %s = %s ", pair.first.c_str(), "***");
}

const std::string* Find(const core::StartArgs& args, const char* key) {
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &it->second;
}

// Groups the launcher's taskbar buttons as the hall asks. Looked up by name:
// the function does not exist before Windows 7.
void SetAppUserModelId(const std::string& id) {
  using SetIdFunction = HRESULT(WINAPI*)(PCWSTR);
  // Kept loaded for the life of the process.
  static const HMODULE shell = ::LoadLibraryA("Shell32.dll");
  if (!shell) return;
  const auto setId = reinterpret_cast<SetIdFunction>(
      reinterpret_cast<void*>(::GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
  if (!setId) return;
  const int size = ::MultiByteToWideChar(CP_THREAD_ACP, 0, id.c_str(), -1, nullptr, 0);
  if (size <= 0) return;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_THREAD_ACP, 0, id.c_str(), -1, &wide[0], size);
  const HRESULT result = setId(wide.c_str());
  WriteLog("SetCurrentProcessExplicitAppUserModelID: %d", static_cast<int>(result));
}

}  // namespace

void ReadQQSdkArgs(CLauncherApp& app) {
  static constexpr char kRefusal[] = "Launcher is QQSdk, must start by QQGame Hall!!";
  if (app.Config.LauncherType != 1) return;
  WriteLog("Start Cmd: %s", "***");
  std::optional<std::string> text = ArgumentText();
  if (!text) Refuse(kRefusal);
  core::ToUpperInPlace(*text, IsLeadByte);
  // Also passed by a PID pair alone.
  if (text->find("ID=") == std::string::npos) Refuse(kRefusal);
  WriteLog("QQ Sdk Args: %s", "***");

  const core::StartArgs args = core::SplitQQArgs(*text, IsLeadByte);
  LogPairs(args);
  if (const std::string* connection = Find(args, "PROCPARA"))
    QQHallMsgHelper::InitQQHallHelper(connection->c_str());
  if (const std::string* id = Find(args, "ID")) {
    app.AccessToken = *id;
    const std::string* pid = Find(args, "PID");
    app.ReportQQLogin(*id, pid ? *pid : std::string());
  }
  // Every key is upper case by now.
  if (const std::string* model = Find(args, "MODELID")) SetAppUserModelId(*model);
}

void ReadXunLeiSdkArgs(CLauncherApp& app) {
  static constexpr char kRefusal[] = "The platform of Launcher is XunLei, must start by XunLeiBox!!";
  if (app.Config.LauncherType != 10) return;
  WriteLog("Start XunLeiBox Cmd: %s", "***");
  std::optional<std::string> text = ArgumentText();
  if (!text) Refuse(kRefusal);
  core::ToLowerInPlace(*text, IsLeadByte);
  if (text->find("openid=") == std::string::npos) Refuse(kRefusal);
  WriteLog("XunLei Sdk Args: %s", "***");

  const core::StartArgs args = core::SplitXunLeiArgs(*text, IsLeadByte);
  LogPairs(args);
  if (const std::string* openId = Find(args, "openid")) {
    app.AccessToken = *openId;
    app.ReportXunleiLogin(*openId);
  }
}
