// Loading and unloading of player modules. A module is accepted only when its
// file is a complete, undamaged DLL for this machine (checked on the bytes
// before the loader runs any of its code) and it then shows itself as a
// player: its information block and its three exports, and a registered
// control class. Several runtimes may be loaded at once; each has its own
// module instance (each copy from bytes is a file of its own).
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pe_image.h"
#include "core/version_text.h"
#include "flashkit/fpc.h"
#include "flashkit/installed_player.h"
#include "flashkit/module_file.h"
#include "winlib/handle.h"

#if defined(__x86_64__) || defined(_M_X64)
constexpr uint16_t kOwnMachine = core::kPeMachineAmd64;
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint16_t kOwnMachine = core::kPeMachineI386;
#else
#error "player modules exist for i386 and AMD64 only"
#endif

// Members in release order from the bottom up: the module goes before its file.
struct FPCRuntime {
  flashkit::CModuleFile file;
  winlib::UniqueModule module;
  PlayerModuleInfo info{};
  ATOM atom = 0;
  PlayerUnregisterClassFn unregisterClass = nullptr;
};

namespace flashkit {
namespace {

// The loaded runtimes in load order; the last one answers
// FPCIsTransparentAvailable.
std::mutex g_lock;
std::vector<FPCRuntime*> g_loaded;

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Loads the checked file that runtime->file holds; null when the module is no
// player. The DLLs it imports come from the system folder only: a copy lies
// in the user's temporary folder, where any program of the user may put a
// DLL named like one of them (one the launcher has not loaded yet), and
// neither that folder nor the current one may supply code.
HFPC LoadPlayer(std::unique_ptr<FPCRuntime> runtime) {
  runtime->module.reset(::LoadLibraryExA(runtime->file.Path().c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!runtime->module) return nullptr;
  const HMODULE module = runtime->module.get();
  const auto getInfo = Export<PlayerGetModuleInfoFn>(module, "PlayerGetModuleInfo");
  const auto registerClass = Export<PlayerRegisterClassFn>(module, "PlayerRegisterClass");
  runtime->unregisterClass = Export<PlayerUnregisterClassFn>(module, "PlayerUnregisterClass");
  if (!getInfo || !registerClass || !runtime->unregisterClass) return nullptr;
  const PlayerModuleInfo* info = getInfo();
  if (info == nullptr || info->magic != kPlayerModuleMagic || info->size != sizeof(PlayerModuleInfo)) {
    return nullptr;
  }
  runtime->info = *info;
  runtime->atom = registerClass();
  if (runtime->atom == 0) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  g_loaded.push_back(runtime.get());
  return runtime.release();
}

// The runtime when it is loaded; callers hold g_lock.
FPCRuntime* Loaded(HFPC runtime) {
  const auto found = std::find(g_loaded.begin(), g_loaded.end(), runtime);
  return found == g_loaded.end() ? nullptr : *found;
}

}  // namespace
}  // namespace flashkit

using namespace flashkit;

extern "C" HFPC WINAPI FPC_LoadOCXCodeFromMemory(LPCVOID code, DWORD size) {
  const auto* bytes = static_cast<const uint8_t*>(code);
  if (bytes == nullptr || size > kMaxPlayerModuleSize ||
      core::CheckPeModule(bytes, size, kOwnMachine) != core::PeCheck::kOk) {
    return nullptr;
  }
  auto runtime = std::make_unique<FPCRuntime>();
  if (!runtime->file.WriteTempCopy(bytes, size)) return nullptr;
  return LoadPlayer(std::move(runtime));
}

extern "C" HFPC WINAPI FPC_LoadRegisteredOCX(void) {
  InstalledPlayer player;
  if (!FindInstalledPlayer(&player) || player.path.empty()) return nullptr;
  auto runtime = std::make_unique<FPCRuntime>();
  std::vector<uint8_t> content;
  if (!runtime->file.OpenExisting(player.path, &content) ||
      core::CheckPeModule(content.data(), content.size(), kOwnMachine) != core::PeCheck::kOk) {
    return nullptr;
  }
  return LoadPlayer(std::move(runtime));
}

extern "C" BOOL WINAPI FPC_GetVersionEx(HFPC runtime, FlashVersion* version) {
  std::lock_guard<std::mutex> guard(g_lock);
  const FPCRuntime* loaded = Loaded(runtime);
  if (loaded == nullptr || version == nullptr) return FALSE;
  std::copy(std::begin(loaded->info.version), std::end(loaded->info.version), version->v);
  return TRUE;
}

extern "C" BOOL WINAPI FPCIsTransparentAvailable(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return !g_loaded.empty() && (g_loaded.back()->info.flags & kPlayerCanPlayTransparent) != 0;
}

extern "C" int WINAPI FPC_CompareVersions(const FlashVersion* first, const FlashVersion* second) {
  // A missing version orders before any version.
  if (first == nullptr || second == nullptr) return (first != nullptr) - (second != nullptr);
  return core::CompareFlashVersions(*first, *second);
}

extern "C" BOOL WINAPI FPC_UnloadCode(HFPC runtime) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Loaded(runtime) == nullptr) return FALSE;
    g_loaded.erase(std::find(g_loaded.begin(), g_loaded.end(), runtime));
  }
  // The class goes before its module, the module before its file.
  const std::unique_ptr<FPCRuntime> owned(runtime);
  owned->unregisterClass();
  return TRUE;
}

extern "C" ATOM WINAPI FPC_GetClassAtomA(HFPC runtime) {
  std::lock_guard<std::mutex> guard(g_lock);
  const FPCRuntime* loaded = Loaded(runtime);
  return loaded == nullptr ? 0 : loaded->atom;
}
