#pragma once
// Real windows for the tests: a private Xvfb on a free display number, an
// optional openbox, programs started on it, and xdotool to drive the mouse.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../integration/ClientFixture.h"

extern char** environ;

namespace xvfb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program started with extra environment variables (and without the
// caller's display or session bus); killed and reaped when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
          const std::string& output = "/dev/null", const std::string& errors = "") {
    std::vector<std::string> store;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
          v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
        continue;
      store.push_back(v);
    }
    store.insert(store.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& v : store) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (errors.empty())
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
      posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const int r = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Process() {
    if (!exitCode_) {
      ::kill(pid_, SIGTERM);
      if (!Wait(std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(3));
      }
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit code (128 + signal), or nothing when it still runs after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!exitCode_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode_;
  }
  bool Running() { return !Wait(std::chrono::milliseconds(0)); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A private X server. Xvfb picks the display number itself (-displayfd) and
// names it only once it accepts connections: choosing a number here raced
// with other servers on the machine, including ones whose abstract sockets
// we cannot see in /tmp.
class Display {
 public:
  explicit Display(bool windowManager = false) {
    const fixture::TempDir dir;
    const std::string out = (dir / "displayfd").string();
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 "-noreset"},
        std::vector<std::string>{}, fs::current_path(), out, "/dev/null");
    WaitFor([&] { return fixture::ReadFile(out).find('\n') != std::string::npos || !server_->Running(); },
            std::chrono::seconds(30));
    std::istringstream number(fixture::ReadFile(out));
    int n = -1;
    if (!(number >> n) || n < 0 || !server_->Running()) throw std::runtime_error("no Xvfb could start");
    name_ = ":" + std::to_string(n);
    if (windowManager) {
      wm_ = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, Env(), fs::current_path());
      // openbox announces itself on the root window once it manages windows.
      if (!WaitFor([&] { return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; }))
        throw std::runtime_error("openbox did not start");
    }
  }
  const std::string& Name() const { return name_; }
  std::vector<std::string> Env() const { return {"DISPLAY=" + name_}; }

  // Runs a command on this display to its end; its standard output.
  std::string Run(const std::vector<std::string>& argv) const {
    const fixture::TempDir dir;
    const std::string out = (dir / "out").string();
    Process p(argv, Env(), dir.path(), out);
    if (!p.Wait(std::chrono::seconds(20))) throw std::runtime_error(argv[0] + " hangs");
    return fixture::ReadFile(out);
  }
  void Xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Run(argv);
  }
  // Visible windows with that exact title.
  std::vector<std::string> Windows(const std::string& title) const {
    std::istringstream in(Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
  }
  // Top-left corner of a window on the screen.
  std::pair<int, int> Position(const std::string& window) const {
    const std::string out = Run({"xdotool", "getwindowgeometry", window});
    const size_t p = out.find("Position: ");
    if (p == std::string::npos) throw std::runtime_error("no geometry for " + window + ": " + out);
    int x = 0, y = 0;
    std::sscanf(out.c_str() + p + 10, "%d,%d", &x, &y);
    return {x, y};
  }
  // Presses the left button at a screen point, moves in steps, releases.
  void Drag(int x, int y, int dx, int dy) const {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", "1", "sleep", "0.1"});
    for (int i = 1; i <= 5; ++i)
      Xdotool({"mousemove", std::to_string(x + dx * i / 5), std::to_string(y + dy * i / 5), "sleep", "0.05"});
    Xdotool({"sleep", "0.1", "mouseup", "1", "sleep", "0.2"});
  }
  void Click(int x, int y) const {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "1", "sleep", "0.1"});
  }

 private:
  std::unique_ptr<Process> server_, wm_;
  std::string name_;
};

}  // namespace xvfb
