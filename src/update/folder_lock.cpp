#include "update/folder_lock.h"

#include <chrono>
#include <thread>

#include "core/update_journal.h"
#include "http/directory_path.h"
#include "update/folder_files.h"

namespace update {
namespace {

constexpr uint32_t kRetryMs = 100;

}  // namespace

FolderLock FolderLock::Take(const std::string& folder, uint32_t waitMs) {
  const std::string path = InFolder(folder, core::kUpdateLockName);
  FolderLock lock;
  bool folderMade = false;
  for (uint32_t waited = 0;; waited += kRetryMs) {
    // No sharing at all: a second open, from this process or any other,
    // fails with a sharing violation while this handle is open. The file
    // goes with the handle, so a folder keeps no trace of its updates.
    lock.file_.reset(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (lock.file_) {
      lock.error_ = ERROR_SUCCESS;
      return lock;
    }
    lock.error_ = ::GetLastError();
    if (IsMissing(lock.error_) && !folderMade) {
      CreateDirectoryPath(folder + "\\");
      folderMade = true;
      continue;
    }
    // A lock file just closed may still be on its way out (access denied
    // until it is gone): that too is another run's, briefly.
    const bool releasing = lock.error_ == ERROR_ACCESS_DENIED;
    if ((!lock.busy() && !releasing) || waited >= waitMs) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

}  // namespace update
