// The string table of a program file, read and rewritten by the tests: a
// copy of a program is pointed elsewhere (a loopback analytics host) by
// rewriting its settings.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace testing_support {

// Rewrites strings of the program's string table; all ids in one block of 16.
bool RewriteStrings(const std::string& exe, const std::map<UINT, std::string>& strings);

// The string as the program file holds it; empty when it has none.
std::string LoadedString(const std::string& exe, UINT id);

}  // namespace testing_support
