/*
 * Keeps one double in a file of 8 bytes, under a path built from the launcher's folder and the
 * folder part of the game program's path. The value travels as its 64-bit pattern, split and
 * joined by shifts, so the file does not depend on the machine's byte order. Writing makes the
 * folder first. Failures end in LauncherError, except that a missing file on reading gives the
 * caller's default.
 */
#include "manifest/StateFile.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw LauncherError(std::string(what) + " " + path + ": " + ErrorText(err));
}

}  // namespace

void MakeStateFolder(const std::string& filePath) {
  const std::filesystem::path folder = PathFromUtf8(filePath).parent_path();
  std::error_code ec;
  // A bare file name has no parent and needs no folder. An error from is_directory is not final:
  // create_directories sets ec anew.
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw LauncherError("Cannot create the folder " + PathToUtf8(folder) + ": " + ec.message());
}

std::string StateFilePath(const std::string& launcherFolder, std::u16string_view gameExe) {
  const size_t last = gameExe.find_last_of(u"\\/:");
  // "bin\game.exe" gives "bin/", and "game.exe" gives an empty folder part.
  std::u16string folder(last == std::u16string_view::npos ? std::u16string_view() : gameExe.substr(0, last + 1));
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  std::string path = launcherFolder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + Utf16ToUtf8(folder) + "data.dat";
}

double ReadStateFile(const std::string& path, double defaultValue) {
  int err = 0;
  UniqueFd fd = OpenFileForReading(PathFromUtf8(path), err);
  if (!fd.Valid()) {
    if (IsNotFound(err)) return defaultValue;
    Fail("Cannot open the state file", path, err);
  }
  uint8_t bytes[8] = {};
  size_t got = 0;
  // One read may bring fewer bytes than asked for, so it repeats until 8 are in or the file ends.
  while (got < sizeof bytes) {
    const int64_t n = FileRead(fd, bytes + got, sizeof bytes - got, err);
    if (n < 0) Fail("Cannot read the state file", path, err);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  uint64_t bits = 0;
  // Starts at the last byte, so that bytes[0] ends up lowest.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  return std::bit_cast<double>(bits);
}

void WriteStateFile(const std::string& path, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));

  MakeStateFolder(path);
  WriteFileDurablyOrThrow(PathFromUtf8(path), bytes, std::nullopt, "the state file");
}
