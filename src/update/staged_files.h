// The files an update stages, each at its full size from the start, written
// chunk by chunk at any offset from any thread, and read back to check the
// chunks an interrupted run left. A file's handle stays open while chunks
// of it are still to come and is closed when the last one is written, so
// a release of thousands of files never holds thousands of handles; the
// file is flushed then, while other files are still downloading.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winlib/handle.h"

namespace update {

class StagedFiles {
 public:
  // Full paths of the staged files and their sizes.
  StagedFiles(std::vector<std::string> paths, std::vector<uint64_t> sizes);

  // Creates each file (and its folders) at its size; a file that has that
  // size already is kept as it is and marked in *kept, any other is made
  // anew, all zeros. ERROR_SUCCESS or the first error, with *failedPath.
  DWORD Create(std::vector<bool>* kept, std::string* failedPath);

  // Any thread; one call per file at a time is not needed.
  DWORD Write(size_t file, uint64_t offset, const uint8_t* data, size_t size);
  bool Read(size_t file, uint64_t offset, uint8_t* data, size_t size);
  // No more writes to the file: it is flushed to disk (as the commit needs
  // before it renames it) and its handle closed. ERROR_SUCCESS, at once for a
  // file done already, or the error.
  DWORD Done(size_t file);

  const std::string& PathOf(size_t file) const { return paths_[file]; }

 private:
  struct Entry {
    std::mutex lock;
    winlib::UniqueFileHandle handle;
    bool done = false;
  };
  // The file's handle under its lock, opened when needed; null on failure.
  HANDLE Open(Entry& entry, size_t file);

  std::vector<std::string> paths_;
  std::vector<uint64_t> sizes_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// Reads size bytes at offset of a file that is not staged (an installed one).
bool ReadFileRange(const std::string& path, uint64_t offset, uint8_t* data, size_t size);

}  // namespace update
