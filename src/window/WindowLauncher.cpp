#include "window/WindowLauncher.h"

#include "console/ConsoleLauncher.h"

// Placeholder until the window lands: run the console front end.
int RunWindowLauncher(int argc, char** argv) { return RunConsoleLauncher(argc, argv); }
