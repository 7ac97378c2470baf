// One update of a game folder at a time, across processes and sessions: a
// file in the folder (core::kUpdateLockName) held open without sharing for
// the whole run, and removed when it is closed. The system closes it when
// the process ends, however it ends, so a killed launcher never leaves the
// folder locked. Any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "winlib/handle.h"

namespace update {

class FolderLock {
 public:
  // Takes the lock, trying again for up to waitMs while another run holds
  // it; creates the folder when it is missing.
  static FolderLock Take(const std::string& folder, uint32_t waitMs);

  bool held() const { return static_cast<bool>(file_); }
  // Not held because another run holds it (rather than for an error).
  bool busy() const { return error_ == ERROR_SHARING_VIOLATION; }
  DWORD error() const { return error_; }

 private:
  winlib::UniqueFileHandle file_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace update
