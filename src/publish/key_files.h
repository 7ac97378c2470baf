// The publisher's files on the disk, below std::filesystem and stdio: the
// secret key's text never passes through a buffer this program cannot wipe,
// the secret key file is its owner's alone from the moment it exists, and a
// file replaced under a client's eyes is on the disk, whole, before it takes
// its name. POSIX calls on Linux, Win32 calls on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace publish {

// Creates a new file readable and writable by the current user alone (mode
// 0600; on Windows a protected list granting that user alone) and writes
// the text, flushed to the disk. False when the file exists already (a key
// may be its only copy) or cannot be written; a file left behind half
// written is removed.
bool CreateOwnerOnlyFile(const std::string& path, const char* text, size_t size);

// Writes the bytes under a temporary name beside the target, flushes them to
// the disk and renames them into place: the target is either as it was or
// whole. False (and no temporary file left) on any failure.
bool WriteReplacing(const std::string& target, const void* data, size_t size);

// A key file's hex (spaces and line ends around it ignored) into exactly
// `size` bytes; the file's text is read into a buffer of this call, wiped
// before it returns. False for a file that is missing, longer than a key
// file or not such hex.
bool ReadKeyFile(const std::string& path, uint8_t* key, size_t size);

}  // namespace publish
