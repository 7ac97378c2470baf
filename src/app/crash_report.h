// Crash reports of the launcher: an unhandled exception on any thread writes a
// minidump beside the log (<documents>\vasklog\crash-<date>-<time>-<pid>.dmp),
// logs a line naming it, and ends the process with the exception's code.
// Read with the symbols kept apart from the shipped executable, the dump's
// exception record names the function that failed.
#pragma once

// Loads the system's dbghelp.dll and installs the process's unhandled
// exception filter. Called once, before the application object exists, so
// that nothing at crash time has to load a library or look a folder up.
void InstallCrashReports();
