#pragma once

#include <string>

// Creates the folders of a path, walking it from the left by characters of
// the system code page (core/code_page_path.h): at each '\' or '/'
// the part before it is made when it is not a folder yet. What follows the
// last separator is left alone, so a file's path gets its folders and a path
// ending in a separator is made whole. Failures are ignored: opening the file
// afterwards is the test that counts.
void CreateDirectoryPath(const std::string& path);
