#pragma once
// The terminal front end of the update run: `launcher --console [--full-check]`.
// Returns the process exit code.
int RunConsoleLauncher(int argc, char** argv);

// The game folder is the launcher's own folder: every entry point makes it
// the working folder first. False after saying on stderr why it could not
// (the caller ends with exit code 1).
bool EnterLauncherFolder();
