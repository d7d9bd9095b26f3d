#pragma once
// Runs a program to its end in a given folder, without a display (so the
// launcher takes its console front end), and collects its output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientFixture.h"

extern char** environ;

struct ProgramResult {
  int exitCode = -1;
  std::string out, err;
  long maxRssKiB = 0;  // the most memory the program held, by the system's own accounting
};

// Starts argv[0] in cwd without a display (so that the launcher takes its
// console front end): standard input from /dev/null, standard output to
// outPath, standard error to errPath (the same file when the paths are
// equal). Returns the child's pid; throws when it cannot start.
inline pid_t SpawnWithoutDisplay(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                 const std::string& outPath, const std::string& errPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=")) continue;
    envStore.push_back(v);
  }
  std::vector<char*> env;
  for (auto& v : envStore) env.push_back(v.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errPath == outPath)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  const int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(r));
  return pid;
}

inline ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  const fixture::TempDir outDir;
  const std::string outPath = (outDir / "out").string(), errPath = (outDir / "err").string();
  const pid_t pid = SpawnWithoutDisplay(argv, cwd, outPath, errPath);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  ProgramResult result;
  result.maxRssKiB = usage.ru_maxrss;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = fixture::ReadFile(outPath);
  result.err = fixture::ReadFile(errPath);
  return result;
}
