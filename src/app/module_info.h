// Where the launcher lives and which version a program carries.
#pragma once

#include <string>

// The launcher executable's folder with its trailing backslash, then name.
std::string GetModuleDirPath(const char* name);

// A string of the launcher's string table; empty when it has none by that id.
std::string LoadResourceString(unsigned id);

// The product version of an executable as "a.b.c.d"; the launcher's own when
// path is null. Empty when the file has no version information or the path
// is 260 characters or longer.
std::string GetFileVersionString(const char* path = nullptr);
