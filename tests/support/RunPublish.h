/*
 * Starts the tool as a child process with its stdout and stderr sent to one file in a temporary
 * folder, waits for it to end, and returns its exit code with all it printed.
 */
#pragma once
// Runs the real publish tool from the build's bin/ folder, as operators do.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/TempFiles.h"

extern char** environ;

struct RunResult {
  // Stays -1 when the tool could not be started, and is also -1 when a signal ended it.
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

inline RunResult RunPublish(const std::vector<std::string>& args) {
  TempDir outDir;
  const std::string outFile = (outDir / "out").string();
  std::vector<std::string> argv{std::string(BIN_DIR) + "/publish"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open above: actions run in order, so 2 becomes a copy of a 1 that already
  // points at the file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  RunResult r;
  const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = ReadWhole(outFile);
  return r;
}
