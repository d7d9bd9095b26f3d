#pragma once
// The terminal front end of the update run: `launcher --console [--full-check]`.
// Returns the process exit code.
int RunConsoleLauncher(int argc, char** argv);
