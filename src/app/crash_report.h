// Crash reports of the launcher: an unhandled exception on any thread writes a
// minidump beside the log (<documents>\vasklog\crash-<date>-<time>-<pid>.dmp),
// logs a line naming it, and ends the process with the exception's code. A C++
// exception nobody catches is reported the same way, with the code 0xE0435050
// and a line with its what() first.
// Read with the symbols kept apart from the shipped executable, the dump's
// exception record names the function that failed.
#pragma once

// Loads the system's dbghelp.dll and installs the process's unhandled
// exception filter and the C++ runtime's terminate handler. Called once,
// before the application object exists, so that nothing at crash time has to
// load a library or look a folder up.
void InstallCrashReports();
