/*
 * Keeps one lazily opened handle per staged file, guarded by that file's own lock, so threads wait
 * for each other just when they use the same file. Create must finish first, as Write and Read
 * open existing files and do not size them. Done then flushes and closes a file, and no write may
 * follow it. Files are named by their index in the constructor's vectors, which is not
 * range-checked.
 */
#include "update/staged_files.h"

#include "http/directory_path.h"

namespace update {
namespace {

// Splits the offset into 32-bit halves: 5 GiB becomes OffsetHigh 1 and Offset 1073741824. The
// handles here are opened without FILE_FLAG_OVERLAPPED, so the calls still block until done.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Positional reads and writes of at most a chunk (below 4 GiB) each.
bool ReadAt(HANDLE file, uint64_t offset, uint8_t* data, size_t size) {
  OVERLAPPED at = At(offset);
  DWORD read = 0;
  // A range that runs past the end of the file gives a short read, and so false.
  return ::ReadFile(file, data, static_cast<DWORD>(size), &read, &at) && read == size;
}

DWORD WriteAt(HANDLE file, uint64_t offset, const uint8_t* data, size_t size) {
  OVERLAPPED at = At(offset);
  DWORD written = 0;
  if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, &at)) return ::GetLastError();
  // A short write sets no error of its own, so one is named here.
  return written == size ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace

StagedFiles::StagedFiles(std::vector<std::string> paths, std::vector<uint64_t> sizes)
    : paths_(std::move(paths)), sizes_(std::move(sizes)) {
  // Held by pointer because a mutex cannot be moved when the vector grows.
  for (size_t i = 0; i < paths_.size(); ++i) entries_.push_back(std::make_unique<Entry>());
}

DWORD StagedFiles::Create(std::vector<bool>* kept, std::string* failedPath) {
  kept->assign(paths_.size(), false);
  for (size_t i = 0; i < paths_.size(); ++i) {
    CreateDirectoryPath(paths_[i]);
    // OPEN_ALWAYS keeps existing content; CREATE_ALWAYS would throw away the chunks of an
    // interrupted run. The handle closes at the end of each pass.
    const winlib::UniqueFileHandle file(::CreateFileA(paths_[i].c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !::GetFileSizeEx(file.get(), &size)) {
      *failedPath = paths_[i];
      return ::GetLastError();
    }
    // Equal size says nothing about the content: the caller must still check the chunks of a kept
    // file.
    if (static_cast<uint64_t>(size.QuadPart) == sizes_[i]) {
      (*kept)[i] = true;
      continue;
    }
    // Emptied first, so that every byte not written later reads as zero.
    LARGE_INTEGER start = {}, end;
    // Extending alone would keep old bytes: a 300-byte remnant of a 1000-byte file would start
    // with 300 stale bytes.
    end.QuadPart = static_cast<LONGLONG>(sizes_[i]);
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()) ||
        !::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
      *failedPath = paths_[i];
      return ::GetLastError();
    }
  }
  return ERROR_SUCCESS;
}

// The caller holds entry.lock. A failed open stores no handle, so the next call tries again.
HANDLE StagedFiles::Open(Entry& entry, size_t file) {
  if (!entry.handle) {
    entry.handle.reset(::CreateFileA(paths_[file].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  return entry.handle ? entry.handle.get() : nullptr;
}

DWORD StagedFiles::Write(size_t file, uint64_t offset, const uint8_t* data, size_t size) {
  Entry& entry = *entries_[file];
  // Covers the opening too: a second open for writing would fail against the first handle's share
  // mode.
  std::lock_guard<std::mutex> hold(entry.lock);
  HANDLE handle = Open(entry, file);
  if (!handle) return ::GetLastError();
  return WriteAt(handle, offset, data, size);
}

bool StagedFiles::Read(size_t file, uint64_t offset, uint8_t* data, size_t size) {
  Entry& entry = *entries_[file];
  std::lock_guard<std::mutex> hold(entry.lock);
  HANDLE handle = Open(entry, file);
  return handle && ReadAt(handle, offset, data, size);
}

DWORD StagedFiles::Done(size_t file) {
  Entry& entry = *entries_[file];
  std::lock_guard<std::mutex> hold(entry.lock);
  if (entry.done) return ERROR_SUCCESS;
  // A file no chunk was written to this run (left whole by an earlier one,
  // or all zeros) is flushed too: its size may still be in a cache.
  HANDLE handle = Open(entry, file);
  if (!handle || !::FlushFileBuffers(handle)) return ::GetLastError();
  // Closed because the handle does not share deletion and would block the commit's rename. After a
  // failed flush it stays open and the file is not marked done, so Done can be called again.
  entry.handle.reset();
  entry.done = true;
  return ERROR_SUCCESS;
}

bool ReadFileRange(const std::string& path, uint64_t offset, uint8_t* data, size_t size) {
  // Sharing for writing lets the read work while another handle has the file open for writing; the
  // caller checks the bytes by digest.
  const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ReadAt(file.get(), offset, data, size);
}

}  // namespace update
