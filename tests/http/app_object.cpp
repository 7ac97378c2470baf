// The process's application object: the launcher's modules reach it (the QQ
// Game Hall channel, through the start-argument readers of the start
// sequence), so every program that links the application object has one.
#include "app/launcher_app.h"

CLauncherApp theApp;
