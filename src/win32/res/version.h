#pragma once
// The launcher's version, for the version block and --version alike.
#define LAUNCHER_VERSION_BINARY 2, 1, 0, 3
#define LAUNCHER_VERSION_TEXT "2.1.0.3"
