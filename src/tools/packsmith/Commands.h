#pragma once
// packsmith's commands. Each returns the exit code; faults throw
// LauncherError, which main prints.
#include <string>
#include <vector>

// make <launcher-in> <launcher-out> --base-url URL --game-exe PATH [--shortcut NAME]
//      [--no-shortcut 0|1] [--spare-flag 0|1] [--spare-text TEXT] [--deployment DIR]
//      [--manifest-key PUBLIC.pem]... [--ca-cert CA.pem]...
int RunMake(const std::vector<std::string>& args, const std::string& defaultDeployment);
// show <launcher>
int RunShow(const std::vector<std::string>& args);
// pack <dir> <pack-file>
int RunPack(const std::vector<std::string>& args);
// unpack <pack-file> <dir>
int RunUnpack(const std::vector<std::string>& args);
