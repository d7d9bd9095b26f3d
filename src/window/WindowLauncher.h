#pragma once
// The skinned two-window launcher. Returns the process exit code.
int RunWindowLauncher(int argc, char** argv);
