// The file work behind the movie's file commands. Paths come from the movie
// and are used as they stand (relative ones against the current directory);
// a path of MAX_PATH characters or more is refused, as the ANSI file calls
// cannot take it.
#pragma once

#include <string>

// The folder's full path, without a trailing separator, when it may be
// emptied; empty when it is empty or names a drive's or share's root (as
// given: "C:" is refused, not taken as drive C's current folder; or as
// resolved: "\\", "..") or cannot be resolved in MAX_PATH characters. The
// deletion then works on the resolved path, which is the path checked.
std::string FolderToEmpty(const std::string& folder);

// A game folder argument as a full path without a trailing separator ("D:"
// for a drive's root, which joins as "D:" + "\name"); empty when there is
// none to resolve.
std::string FullFolderPath(const std::string& folder);

// Searches folder\pattern and deletes every entry found: a file with
// DeleteFile, a folder with everything in it. At a depth other than 0 the
// pattern is "*.*", so only the top level is filtered. Single failures are
// skipped. With removeSelf the folder itself is removed last and the result
// says whether that worked; otherwise the result is true.
bool DeleteDirectoryTree(bool removeSelf, const std::string& folder, int depth,
                         const std::string& pattern);

// The whole file as hexadecimal text ("%02X" per byte); empty when it cannot
// be opened. The text grows with the file, two characters a byte; std::bad_alloc
// reaches the caller when it cannot.
std::string ReadFileHex(const std::string& path);

// Writes the bytes of hexadecimal text to the file, created or truncated
// (folders are not created). A digit that is not hexadecimal counts as 0.
// False, with no file touched, for a text of odd length; false when the
// file cannot be opened. Write errors are not detected.
bool WriteFileHex(const std::string& path, const std::string& text);

// True when a search for the path finds a file or folder; the path may hold
// wildcards.
bool FileExists(const std::string& path);

// True when both paths open as one and the same file: the same volume serial
// number and file index, whatever the spelling (another letter case, a short
// 8.3 name, "." and ".." steps) or the link (a hard link) that names it.
// False when either cannot be opened, as a target not yet made.
bool IsSameFile(const std::string& first, const std::string& second);

// Empties and removes the web player's cache folder in the user's profile
// through the system's own cmd, hidden; the outcome is not awaited. Every
// path is quoted, so a profile path with blanks stays one path. Nothing is
// started, with a log line, when USERPROFILE is not a full path cmd can take
// inside quotes.
void StartWebPlayerCacheClearing();
