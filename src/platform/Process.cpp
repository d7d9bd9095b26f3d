#include "platform/Process.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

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

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void ExitProcessNow(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
