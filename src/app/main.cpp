// The one application object of the launcher process.
#include "app/launcher_app.h"

CLauncherApp theApp;
