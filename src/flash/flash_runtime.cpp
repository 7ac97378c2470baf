/*
 * Loads a Flash player runtime and leaves its handle in theApp.FlashHandle. InitFlashInBox picks
 * an order of three loaders by the configured mode and runs them until one succeeds, then logs the
 * version in use and requires support for transparency. Each loader reports success by that handle
 * not being null. The configuration must be filled in beforehand, since both the mode and the
 * version blacklist come from it.
 */
#include "flash/flash_runtime.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "app/launcher_app.h"
#include "app/log.h"
#include "app/module_info.h"
#include "flashkit/fpc.h"

namespace {

constexpr WORD kEmbeddedRuntimeId = 134;
constexpr char kEmbeddedRuntimeType[] = "bin";

// unique_ptr calls this only for a pointer that is not null, so a failed fopen needs no test here.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

using Loader = bool (*)();

// Loaders are tried from left to right; the name goes into the log line written when all three
// fail.
struct ModeOrder {
  const char* name;
  Loader loaders[3];
};

// Indexed by FlashMode, which the configuration keeps within 0..3.
constexpr ModeOrder kModes[] = {
    {"Auto", {InitFlashInBox_External, InitFlashInBox_Resource, InitFlashInBox_Installed}},
    {"External", {InitFlashInBox_External, InitFlashInBox_Resource, InitFlashInBox_Installed}},
    {"Resource", {InitFlashInBox_Resource, InitFlashInBox_External, InitFlashInBox_Installed}},
    {"Installed", {InitFlashInBox_Installed, InitFlashInBox_External, InitFlashInBox_Resource}},
};

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

bool InitFlashInBox() {
  FlashVersion installed;
  // The installed version is only logged here. Having none does not end the start, as a runtime
  // may still come from the file or the resource.
  if (GetInstalledFlashVersionEx(&installed))
    WriteLog("Installed Flash Player Version: %s", installed.ToString().c_str());
  else
    WriteLog("Installed Flash Player Version: FlashPlayer is not installed!");

  const int32_t mode = theApp.Config.FlashMode;
  // A mode outside the table is treated as 0, "Auto", instead of reading past its end.
  const ModeOrder& order = kModes[mode >= 0 && mode <= 3 ? mode : 0];
  bool loaded = false;
  for (Loader loader : order.loaders) {
    // The assignment is intended: it keeps the result for the test below and stops at the first
    // success. Mode 2 tries the resource, then the file, then the installed player.
    if ((loaded = loader())) break;
  }
  if (!loaded) {
    WriteLog("Init FINBOX Failed: %s", order.name);
    return false;
  }

  FlashVersion running;
  // Needs the handle a loader has just set, so it comes after the test for failure. The version
  // may differ from the installed one logged above.
  FPC_GetVersionEx(theApp.FlashHandle, &running);
  WriteLog("GetUsingFlashVersion: %s", running.ToString().c_str());
  // A runtime without transparency fails the whole start; the loop is over by now, so no other
  // loader gets a turn.
  if (!FPCIsTransparentAvailable()) {
    WriteLog("Flash transparent is not available");
    return false;
  }
  return true;
}

bool InitFlashInBox_External() {
  const std::string path = GetModuleDirPath("flash.ocx");
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  if (_fseeki64(file.get(), 0, SEEK_END) != 0) return false;
  const int64_t length = _ftelli64(file.get());
  // A file larger than any player module is not read: it cannot be loaded,
  // and the process might have no room for it.
  if (length < 0 || length > static_cast<int64_t>(kMaxPlayerModuleSize) ||
      _fseeki64(file.get(), 0, SEEK_SET) != 0) {
    return false;
  }
  const size_t size = static_cast<size_t>(length);
  // With nothrow, a lack of memory makes this loader fail and lets the next one try, where an
  // exception would leave the loop.
  const std::unique_ptr<char[]> code(new (std::nothrow) char[size]);
  if (!code) return false;

  // A third of the file per read; a file of one or two bytes reads nothing
  // and is never handed to the kit. No read goes past the buffer, even when
  // the file has grown since its length was taken.
  const size_t piece = size / 3;
  size_t count = 0;
  while (count < size) {
    const size_t want = std::min(piece, size - count);
    const size_t got = want ? std::fread(code.get() + count, 1, want, file.get()) : 0;
    if (got == 0) break;
    count += got;
  }
  file.reset();

  // After a read error, or when the file has shrunk, count stays below size and the partial code
  // is not loaded.
  if (count == size) theApp.FlashHandle = FPC_LoadOCXCodeFromMemory(code.get(), static_cast<DWORD>(size));
  return theApp.FlashHandle != nullptr;
}

bool InitFlashInBox_Resource() {
  // A null name means the executable that started the process, so the resource is looked up there
  // and not in a DLL.
  HMODULE launcher = ::GetModuleHandleA(nullptr);
  HRSRC resource = ::FindResourceA(launcher, MAKEINTRESOURCEA(kEmbeddedRuntimeId), kEmbeddedRuntimeType);
  if (!resource) return false;
  HGLOBAL loaded = ::LoadResource(launcher, resource);
  if (!loaded) return false;
  // The pointer leads into the loaded module's own memory, so there is nothing to free or unlock
  // afterwards.
  const void* code = ::LockResource(loaded);
  if (!code) return false;

  theApp.FlashHandle = FPC_LoadOCXCodeFromMemory(code, ::SizeofResource(launcher, resource));
  WriteLog("InitFlashInBox_Resource: %s", TrueFalse(theApp.FlashHandle != nullptr));
  return theApp.FlashHandle != nullptr;
}

bool InitFlashInBox_Installed() {
  // Asked before the blacklist, which needs an installed version to compare with.
  if (!FPCIsFlashInstalled()) {
    WriteLog("InitFlashInBox_Installed: No Installed");
    return false;
  }
  // The blacklist concerns the registered player alone; the file and resource loaders do not
  // consult it.
  if (const std::optional<FlashVersion> listed = FindBlacklistedVersion()) {
    WriteLog("InitFlashInBox_Installed: InstallIssueFlash, %s", listed->ToString().c_str());
    return false;
  }
  theApp.FlashHandle = FPC_LoadRegisteredOCX();
  WriteLog("InitFlashInBox_Installed: %s", TrueFalse(theApp.FlashHandle != nullptr));
  return theApp.FlashHandle != nullptr;
}

// Returns a copy of the first entry equal to the installed version, or nothing when none is; an
// empty blacklist therefore blocks nothing.
std::optional<FlashVersion> FindBlacklistedVersion() {
  FlashVersion installed;
  GetInstalledFlashVersionEx(&installed);
  for (const FlashVersion& listed : theApp.Config.VersionBlacklist) {
    if (FPC_CompareVersions(&installed, &listed) == 0) return listed;
  }
  return std::nullopt;
}
