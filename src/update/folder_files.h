// Small file operations of the update path on 8-bit paths in the system
// code page: reading a small record, replacing one atomically, removing a
// folder tree. Any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace update {

// A release path (see core/release_path.h) inside a folder.
std::string InFolder(const std::string& folder, const std::string& releasePath);

// "what path: error N", for the log.
std::string ErrorText(const char* what, const std::string& path, DWORD error);

bool IsMissing(DWORD error);

// The whole file when it holds at most maxSize bytes; false otherwise.
bool ReadSmallFile(const std::string& path, uint64_t maxSize, std::string* bytes);

// Writes the bytes under a temporary name, flushes them and renames them
// over the file: a reader finds the old text or the new, never a part.
// ERROR_SUCCESS or the error.
DWORD WriteFileAtomically(const std::string& path, const std::string& bytes);

// Removes the folder and what it holds; links are removed, never followed.
void RemoveTree(const std::string& folder);

}  // namespace update
