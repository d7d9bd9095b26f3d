#pragma once
// Many console launchers at once, each in its own game folder, as a crowd of
// players meets a server on patch day.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ClientFixture.h"
#include "RunProgram.h"

namespace crowd {

struct Finished {
  std::filesystem::path folder;
  int exitCode = -1;  // -1: still running when the time was up (then killed)
  std::string out;    // standard output and error together
};

// Copies launcher into each folder (made when missing), starts them all with
// --console, the address and args, and waits until every one has ended or
// until the time is up.
inline std::vector<Finished> Run(const std::string& launcher, const std::vector<std::filesystem::path>& folders,
                                 const std::string& url, const std::vector<std::string>& args,
                                 std::chrono::seconds limit = std::chrono::seconds(300)) {
  namespace fs = std::filesystem;
  std::vector<std::pair<pid_t, Finished>> running;
  for (const fs::path& folder : folders) {
    fs::create_directories(folder);
    fs::copy_file(launcher, folder / "launcher", fs::copy_options::overwrite_existing);
    std::vector<std::string> argv{(folder / "launcher").string(), "--console", "--base-url", url};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (folder / "launcher.out").string();
    // A program file just written cannot be started while a child that
    // another thread forked meanwhile still holds it open for writing
    // (ETXTBSY until that child execs): try again a little later.
    pid_t pid = -1;
    for (int tries = 0; pid <= 0 && tries < 100; ++tries) {
      try {
        pid = SpawnWithoutDisplay(argv, folder, out, out);
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    running.push_back({pid, Finished{folder, -1, {}}});
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  size_t left = running.size();
  for (auto& [pid, f] : running) left -= pid <= 0;
  while (left > 0 && std::chrono::steady_clock::now() < until) {
    for (auto& [pid, f] : running) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = 0;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<Finished> done;
  for (auto& [pid, f] : running) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    f.out = fixture::ReadFile(f.folder / "launcher.out");
    done.push_back(std::move(f));
  }
  return done;
}

// How many of files (path -> content) lie in folder with the right content.
inline size_t RightFiles(const std::filesystem::path& folder, const std::map<std::string, std::string>& files) {
  size_t right = 0;
  for (const auto& [path, content] : files)
    right += std::filesystem::exists(folder / path) &&
             fixture::Md5Hex(fixture::ReadFile(folder / path)) == fixture::Md5Hex(content);
  return right;
}

}  // namespace crowd
