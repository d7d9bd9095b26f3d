// packsmith: writes a deployment (settings record, skin pack, strings, fonts,
// window design, links, icon) into a copy of the launcher, and shows it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Process.h"
#include "tools/packsmith/Commands.h"

namespace {

void Usage() {
  std::fputs(
      "usage:\n"
      "  packsmith make <launcher-in> <launcher-out> --base-url URL --game-exe PATH [--shortcut NAME]\n"
      "                 [--no-shortcut 0|1] [--spare-flag 0|1] [--spare-text TEXT] [--deployment DIR]\n"
      "                 [--manifest-key PUBLIC.pem]... [--ca-cert CA.pem]... [--mirror URL/]...\n"
      "  packsmith show <launcher>\n"
      "  packsmith pack <dir> <pack-file>\n"
      "  packsmith unpack <pack-file> <dir>\n",
      stderr);
}

// The repository's demo deployment, found from a build tree's bin/ folder.
std::string DefaultDeployment() {
  return (ExecutablePath().parent_path() / ".." / ".." / "deploy" / "demo").lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "make") return RunMake(args, DefaultDeployment());
    if (command == "show") return RunShow(args);
    if (command == "pack") return RunPack(args);
    if (command == "unpack") return RunUnpack(args);
  } catch (const LauncherError& e) {
    std::fprintf(stderr, "packsmith: %s\n", e.what());
    return 1;
  }
  Usage();
  return 2;
}
