// The file a player module is loaded from, held open for as long as the
// module is loaded: the handle shares reading only, so no other process can
// open the file for writing (or delete it) between the kit's checks and the
// loader, nor while the module runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "winlib/handle.h"

namespace flashkit {

class CModuleFile {
 public:
  CModuleFile() = default;
  // Closes the file; a copy made by WriteTempCopy is deleted.
  ~CModuleFile();
  CModuleFile(const CModuleFile&) = delete;
  CModuleFile& operator=(const CModuleFile&) = delete;

  // Writes the bytes to a new, uniquely named file in the user's temporary
  // folder, then holds it and reads it back: false unless the held file has
  // exactly these bytes. The file is deleted on release whatever the result.
  bool WriteTempCopy(const uint8_t* bytes, size_t size);
  // Holds an existing file and reads all of it.
  bool OpenExisting(const std::string& path, std::vector<uint8_t>* content);

  const std::string& Path() const { return path_; }

 private:
  winlib::UniqueFileHandle held_;
  std::string path_;
  bool deleteOnRelease_ = false;
};

// Temporary copies are named "mvplayer-<pid>-<n>-<tick>.dll". A process that
// ends without unloading leaves its copy behind; the next copy made deletes
// such leftovers (a copy still loaded elsewhere cannot be deleted).
constexpr const char* kTempCopyPrefix = "mvplayer-";

}  // namespace flashkit
