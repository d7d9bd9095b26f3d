/*
 * Converts between a folder of PNG images and one pack file, in both directions, with
 * LauncherError for bad arguments or input. Packing hands the folder's images to BuildPngPack;
 * unpacking loads and checks the pack, then writes each image under its number, so image 7 becomes
 * 7.png.
 */
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/Error.h"
#include "resources/PngPack.h"
#include "tools/packsmith/Commands.h"
#include "tools/packsmith/DeploymentFolder.h"
#include "tools/packsmith/FileIo.h"

namespace fs = std::filesystem;

int RunPack(const std::vector<std::string>& args) {
  if (args.size() != 2) throw LauncherError("pack: expected <dir> <pack-file>");
  const auto images = ReadSkinFolder(args[0]);
  WriteFileAtomic(args[1], BuildPngPack(images),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::printf("%s: %zu images\n", args[1].c_str(), images.size());
  return 0;
}

int RunUnpack(const std::vector<std::string>& args) {
  if (args.size() != 2) throw LauncherError("unpack: expected <pack-file> <dir>");
  TPngPack pack;
  if (!pack.LoadFromBytes(ReadWholeFile(args[0])))
    throw LauncherError(args[0] + ": not an image pack (the SHA-1 trailer does not match or the table is malformed)");
  std::error_code ec;
  fs::create_directories(args[1], ec);
  if (ec) throw LauncherError("Cannot create " + args[1] + ": " + ec.message());
  std::set<int32_t> written;
  // Files are written as the loop goes, so an incomplete image stops it with the earlier ones
  // already on disk.
  for (const TEntry& e : pack.Index()) {
    if (!written.insert(e.Number).second) continue;  // the launcher sees only the later entry
    const auto data = pack.GetImage(e.Number);
    // The stored data can be longer than the PNG stream in it; only the stream itself is written,
    // and a length of 0 marks an incomplete one.
    const size_t length = PngStreamLength(data);
    if (length == 0) throw LauncherError(args[0] + ": image " + std::to_string(e.Number) + " is not a complete PNG stream");
    const fs::path file = fs::path(args[1]) / (std::to_string(e.Number) + ".png");
    WriteFileAtomic(file, data.first(length),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  std::printf("%s: %zu images\n", args[1].c_str(), written.size());
  return 0;
}
