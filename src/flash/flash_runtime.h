// Loading the player runtime at start, from one of three sources in the
// order the configuration's FlashMode selects: "flash.ocx" beside the
// launcher, the copy built into the launcher (resource "bin" 134), or the
// player installed on the machine. The loaded runtime's handle is kept in
// theApp.FlashHandle; the application's exit unloads it. UI thread, once.
#pragma once

#include <optional>

#include "core/flash_version.h"

// True when a runtime is loaded and can play transparently.
bool InitFlashInBox();

// Each sets theApp.FlashHandle and returns true when its source loaded.
bool InitFlashInBox_External();
bool InitFlashInBox_Resource();
bool InitFlashInBox_Installed();

// The first entry of the configured VersionBlacklist equal to the installed
// player's version.
std::optional<FlashVersion> FindBlacklistedVersion();
