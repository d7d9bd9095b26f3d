#include "tools/packsmith/FileIo.h"

#include <fstream>
#include <string>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Process.h"

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LauncherError("Cannot open " + file.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw LauncherError("Cannot read " + file.string());
  return bytes;
}

void WriteFileAtomic(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                     std::filesystem::perms mode) {
  std::filesystem::path temp = file;
  temp += "." + std::to_string(CurrentProcessId()) + ".tmp";
  int err = 0;
  UniqueFd fd = CreateFileForWriting(temp, err);
  if (!fd.Valid())
    throw LauncherError("Cannot create a temporary file beside " + file.string() + ": " + ErrorText(err));
  auto fail = [&](const std::string& what) {
    fd.Reset();
    int ignored = 0;
    RemoveFile(temp, ignored);
    throw LauncherError(what + " " + file.string() + ": " + ErrorText(err));
  };
  if (!FileWriteAll(fd, bytes.data(), bytes.size(), err)) fail("Cannot write");
  if (!FileSetPermissions(fd, mode, err)) fail("Cannot set the mode of");
  if (!FileFlush(fd, err)) fail("Cannot flush");
  if (!FileClose(fd, err)) fail("Cannot write");
  if (!RenameOver(temp, file, err)) fail("Cannot replace");
}
