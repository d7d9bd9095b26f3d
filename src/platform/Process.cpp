#include "platform/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/Utf.h"

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::string ExecutableFolder() {
  std::string folder = ExecutablePath().parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool EnterExecutableFolder(int& err) {
  const std::filesystem::path folder = ExecutablePath().parent_path();
  if (folder.empty() || ::chdir(folder.c_str()) != 0) {
    err = folder.empty() ? ENOENT : errno;
    return false;
  }
  return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string AnsiFromUtf16(std::u16string_view text) { return Utf16ToUtf8(text); }

bool HandOverByBatchFile() { return false; }

bool StartScriptDetached(const std::filesystem::path& script, int& err) {
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls are allowed in a threaded process.
  std::string sh = "/bin/sh", path = script.string();
  char* argv[] = {sh.data(), path.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    err = errno;
    return false;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  err = ECHILD;
  return false;
}

bool ReplaceProcessWithScript(const std::filesystem::path& script, int& err) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::string sh = "/bin/sh", path = script.string();
  char* argv[] = {sh.data(), path.data(), nullptr};
  ::execv(argv[0], argv);
  err = errno;
  return false;
}

void ExitProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
