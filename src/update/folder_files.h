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

// The SHA-256 of the file's bytes as lower-case hex; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// Writes the bytes under a temporary name, flushes them and renames them
// over the file: a reader finds the old text or the new, never a part.
// ERROR_SUCCESS or the error.
DWORD WriteFileAtomically(const std::string& path, const std::string& bytes);

// Removes the folder and what it holds; links are removed, never followed,
// the folder itself included: a folder that is a link loses only the link.
void RemoveTree(const std::string& folder);

// The file's attributes; INVALID_FILE_ATTRIBUTES when it cannot be had.
DWORD AttributesOf(const std::string& path);

bool IsLink(DWORD attributes);

// The first folder of the release path inside the game folder that is a
// link (a junction, a symbolic link), or empty: a removal or a move through
// it would change a file outside the game folder.
std::string LinkOnTheWay(const std::string& folder, const std::string& releasePath);

// Clears the read-only attribute of a file the update replaces or removes,
// which Windows would otherwise refuse to do. ERROR_SUCCESS, also when the
// file is not there.
DWORD AllowReplacing(const std::string& path);

}  // namespace update
