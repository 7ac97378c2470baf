// The one application object of the launcher process.
#include "app/crash_report.h"
#include "app/launcher_app.h"
#ifdef MORVANE_CRASH_TEST_SWITCH
#include "app/crash_test_switch.h"
#endif

namespace {

// Before the application object is made: a crash anywhere in the launcher,
// its start included, leaves a report.
const bool g_crashReports = (InstallCrashReports(), true);
#ifdef MORVANE_CRASH_TEST_SWITCH
const bool g_crashTest = (CrashIfAskedForTest(), KillInCommitIfAskedForTest(), true);
#endif

}  // namespace

CLauncherApp theApp;
