/*
 * Keeps one double in a small "data.dat" file as eight little-endian bytes, so the file reads the
 * same on any byte order. Reading treats a missing file as the default value; writing goes through
 * a temporary file that is synced and then renamed over the old one. Other failures are thrown as
 * LauncherError.
 */
#include "update/StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Error.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw LauncherError(std::string(what) + " " + path + ": " + std::strerror(err));
}

}  // namespace

// Takes only the folder of gameExe: "bin\Game.exe" gives launcherFolder + "/bin/data.dat", and a
// bare name puts the file in launcherFolder itself.
std::string StateFilePath(const std::string& launcherFolder, std::u16string_view gameExe) {
  const size_t last = gameExe.find_last_of(u"\\/:");
  std::u16string folder(last == std::u16string_view::npos ? std::u16string_view() : gameExe.substr(0, last + 1));
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  std::string path = launcherFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + Utf16ToUtf8(folder) + "data.dat";
}

double ReadStateFile(const std::string& path, double defaultValue) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return defaultValue;
    Fail("Cannot open the state file", path, errno);
  }
  // Bytes a short file lacks stay zero, so an empty file reads as 0.0 and not as defaultValue.
  uint8_t bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(fd.Get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read the state file", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  uint64_t bits = 0;
  // Starts at the highest byte: six zero bytes, F0 and 3F give 0x3FF0000000000000, which is 1.0.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  return std::bit_cast<double>(bits);
}

void WriteStateFile(const std::string& path, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));

  // One temporary name per process: a stale one left by a crash is simply
  // truncated and reused.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) Fail("Cannot create the state file", path, errno);
  // err is passed by value, so unlink cannot overwrite the errno being reported.
  auto failAndRemove = [&](const char* what, int err) {
    ::unlink(temp.c_str());
    Fail(what, path, err);
  };
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = ::write(fd.Get(), bytes + done, sizeof bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failAndRemove("Cannot write the state file", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, or a power loss could leave the final name on incomplete contents.
  if (::fsync(fd.Get()) != 0) failAndRemove("Cannot write the state file", errno);
  if (!fd.Reset()) failAndRemove("Cannot write the state file", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) failAndRemove("Cannot replace the state file", errno);
}
